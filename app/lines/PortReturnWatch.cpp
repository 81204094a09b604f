#include "app/lines/PortReturnWatch.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>
#include <algorithm>

namespace {

constexpr int RETRY_MS = 500;
constexpr int RETRIES = 4;
constexpr int FIRST_PAUSE_MS = 1000;
constexpr int LONGEST_PAUSE_MS = 30000;

} // namespace

TPortReturnWatch::TPortReturnWatch(QObject* parent)
    : QObject(parent), watcher_(new QFileSystemWatcher(this)), retry_(new QTimer(this)) {
    retry_->setSingleShot(true);
    retry_->setInterval(RETRY_MS);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this,
            &TPortReturnWatch::FoldersChanged);
    connect(retry_, &QTimer::timeout, this, [this] {
        if (watching_ && (reopening_ || QFileInfo::exists(path_)))
            emit Returned();
    });
}

void TPortReturnWatch::Watch(const QString& path) {
    Stop();
    if (path.isEmpty())
        return;
    path_ = path;
    watching_ = true;
    // A device still listed when its line hung up is on its way out: it returns only
    // after it has gone.
    goneSeen_ = !QFileInfo::exists(path_);
    lost_ = Identity();
    WatchFolders();
}

void TPortReturnWatch::WatchByReopening() {
    Stop();
    watching_ = true;
    reopening_ = true;
    pauseMs_ = FIRST_PAUSE_MS;
    retry_->start(pauseMs_);
}

void TPortReturnWatch::Stop() {
    watching_ = false;
    reopening_ = false;
    retry_->stop();
    retriesLeft_ = 0;
    if (const QStringList folders = watcher_->directories(); !folders.isEmpty())
        watcher_->removePaths(folders);
}

void TPortReturnWatch::RetrySoon() {
    if (!watching_)
        return;
    if (reopening_) {
        pauseMs_ = std::min(pauseMs_ * 2, LONGEST_PAUSE_MS);
        retry_->start(pauseMs_);
        return;
    }
    if (retriesLeft_ == 0)
        retriesLeft_ = RETRIES;
    if (--retriesLeft_ > 0)
        retry_->start();
}

void TPortReturnWatch::FoldersChanged() {
    if (!watching_)
        return;
    // A folder on the path may have been made (/dev/serial/by-id comes with the first
    // adapter), so the watched set is brought up to date before looking.
    WatchFolders();
    Check();
}

void TPortReturnWatch::WatchFolders() {
    QStringList folders;
    // Every existing folder from the link's own up to (not including) the root: the link
    // itself, or a folder that holds it, may be what comes back.
    for (QString folder = QFileInfo(path_).absolutePath(); folder.size() > 1;
         folder = QFileInfo(folder).absolutePath())
        if (QFileInfo(folder).isDir())
            folders << folder;
    // A link may name a device that comes back under its own name.
    const QFileInfo target(QFileInfo(path_).symLinkTarget());
    if (!target.filePath().isEmpty() && target.dir().exists())
        folders << target.dir().absolutePath();
    QStringList missing;
    const QStringList watched = watcher_->directories();
    for (const QString& folder : folders)
        if (!watched.contains(folder) && !missing.contains(folder))
            missing << folder;
    if (!missing.isEmpty())
        watcher_->addPaths(missing);
}

void TPortReturnWatch::Check() {
    if (!QFileInfo::exists(path_)) {
        goneSeen_ = true;
        return;
    }
    if (goneSeen_ || Identity() != lost_)
        emit Returned();
}

QString TPortReturnWatch::Identity() const {
    const QFileInfo file(path_);
    if (!file.exists())
        return {};
    return file.canonicalFilePath() + QLatin1Char('\n') +
           file.fileTime(QFileDevice::FileMetadataChangeTime).toString(Qt::ISODateWithMs);
}
