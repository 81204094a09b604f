// Shared by the file tests: a temporary folder with byte-exact file helpers, and a way to
// run a check as an ordinary user, since root ignores the permission bits under test.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace filetest {

class TempFolder {
public:
    TempFolder() {
        if (!dir_.isValid()) {
            throw std::runtime_error("no temporary folder");
        }
        // Open to all, so that a check run as an ordinary user can reach it.
        ::chmod(QFile::encodeName(dir_.path()).constData(), 0777);
    }
    ~TempFolder() {
        // A test may leave a folder read-only; make sure cleaning up can remove it.
        Restore(dir_.path());
    }
    QString Path(const QString& name) const { return dir_.path() + "/" + name; }
    QString Root() const { return dir_.path(); }

    QString Write(const QString& name, const QByteArray& bytes, mode_t mode = 0644) const {
        const QString path = Path(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(bytes) != bytes.size()) {
            throw std::runtime_error("cannot write test file");
        }
        file.close();
        ::chmod(QFile::encodeName(path).constData(), mode);
        return path;
    }
    QStringList Entries(const QString& folder = {}) const {
        return QDir(folder.isEmpty() ? dir_.path() : folder)
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDir::Name);
    }

private:
    static void Restore(const QString& folder) {
        ::chmod(QFile::encodeName(folder).constData(), 0777);
        for (const QString& entry :
             QDir(folder).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
            Restore(folder + "/" + entry);
        }
    }
    QTemporaryDir dir_;
};

inline QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return "<unreadable>";
    }
    return file.readAll();
}

inline mode_t ModeOf(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return 0;
    }
    return status.st_mode & 07777;
}

// Runs check in a child process, killed after 20 s so that a hang shows as a failure and
// not as a stuck suite; the child's verdict (true = passed) comes back as its exit status.
// With asOrdinaryUser, a root child first becomes the user "nobody": root ignores the
// permission bits under test.
inline bool RunInChild(const std::function<bool()>& check, bool asOrdinaryUser = false) {
    const pid_t child = ::fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        ::alarm(20);
        if (asOrdinaryUser && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(3);
        }
        bool passed = false;
        try {
            passed = check();
        } catch (...) {
        }
        ::_exit(passed ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool RunAsOrdinaryUser(const std::function<bool()>& check) {
    return RunInChild(check, true);
}

} // namespace filetest
