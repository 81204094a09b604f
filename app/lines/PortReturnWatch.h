// Notices that a lost port's device is there again. The folders on the device's path are
// watched through the file system's change notices (inotify), so nothing runs while the
// device stays away; a device counts as returned once its path has been seen missing and
// then names a file again, or names another file than the one it named when the port was
// lost. Whether that is the device that went is the owner's to judge. A reopen
// that fails just after the return (the device manager may still be setting its
// permissions) is tried again a few times, shortly after.
#pragma once

#include <QObject>
#include <QString>

class QFileSystemWatcher;
class QTimer;

class TPortReturnWatch : public QObject {
    Q_OBJECT

public:
    explicit TPortReturnWatch(QObject* parent = nullptr);

    // Starts watching for `path`, the file of the port just lost; an empty path (a port that
    // is no file) is not watched.
    void Watch(const QString& path);
    // For a port whose return no file shows (a serial server): Returned comes after a
    // pause that doubles with each failed reopen, up to half a minute.
    void WatchByReopening();
    void Stop();
    bool Watching() const { return watching_; }
    const QString& Path() const { return path_; }
    // The reopen after Returned failed: look again shortly, a few times, then wait for the
    // next change.
    void RetrySoon();

signals:
    void Returned();

private:
    void FoldersChanged();
    void WatchFolders();
    void Check();
    // What the path leads to: the file's own name and when its node was made or last
    // changed. A terminal's number taken again by another terminal is another file.
    QString Identity() const;

    QFileSystemWatcher* watcher_;
    QTimer* retry_;
    QString path_;
    bool watching_ = false;
    bool goneSeen_ = false;
    QString lost_; // the Identity() of what the path named when the port was lost
    int retriesLeft_ = 0;
    bool reopening_ = false;
    int pauseMs_ = 0;
};
