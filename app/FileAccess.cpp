#include "app/FileAccess.h"

#include "app/FileErrors.h"
#include "app/TextCodec.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <limits.h>
#include <limits>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The name as the OS takes it: the same bytes the grid text stands for, so a name read
// from a file reaches the disk unchanged. A NUL inside cannot be passed on.
bool NativeName(const QString& fileName, QByteArray& native) {
    native = GridTextToBytes(fileName);
    return !native.contains('\0');
}

QByteArray FolderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return path.left(slash);
}

// ENOENT covers both a missing file and a missing folder on the way; the messages differ.
int RefineNotFound(const QByteArray& path) {
    struct stat folder {};
    if (::stat(FolderOf(path).constData(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
        return ENOTDIR;
    }
    return ENOENT;
}

int KindError(mode_t mode) {
    if (S_ISDIR(mode)) {
        return EISDIR;
    }
    return S_ISREG(mode) ? 0 : ERROR_NOT_REGULAR_FILE;
}

class TDescriptor {
public:
    explicit TDescriptor(int fd) : fd_(fd) {}
    ~TDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;
    int Get() const { return fd_; }
    // close() can be the first to report a failed write (NFS, quotas).
    int Close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result == 0 ? 0 : errno;
    }

private:
    int fd_;
};

int WriteAll(int fd, const char* data, qint64 size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        data += written;
        size -= written;
    }
    return 0;
}

// Where the bytes really go: through a symbolic link rather than over it.
QByteArray ResolveTarget(const QByteArray& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.constData(), resolved) != nullptr) {
        return QByteArray(resolved);
    }
    return path;
}

// Created with mode 0666 so that the umask gives a new file the usual bits.
int CreateTemporary(const QByteArray& target, QByteArray& temporaryName) {
    static std::atomic<unsigned> counter{0};
    const QByteArray folder = FolderOf(target);
    // Shortened so that a name near the length limit still leaves room for the suffix.
    const QByteArray base = target.mid(target.lastIndexOf('/') + 1).left(200);
    const auto stamp = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporaryName = folder + "/." + base + "." + QByteArray::number(::getpid()) + "." +
                        QByteArray::number(stamp + counter.fetch_add(1), 36) + ".tmp";
        const int fd = ::open(temporaryName.constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

} // namespace

int ReadFileBytes(const QString& fileName, qint64 maxBytes, QByteArray& bytes) {
    bytes.clear();
    QByteArray path;
    if (!NativeName(fileName, path)) {
        return EINVAL;
    }
    TDescriptor file(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.Get() < 0) {
        const int error = errno;
        return error == ENOENT ? RefineNotFound(path) : error;
    }
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0) {
        return errno;
    }
    if (const int kind = KindError(status.st_mode)) {
        return kind;
    }
    // The size is only a hint: files under /proc report 0 and still have content.
    qint64 limit = maxBytes < 0 ? std::numeric_limits<qint64>::max() : maxBytes;
    QByteArray content;
    content.reserve(static_cast<qsizetype>(std::min<qint64>(limit, status.st_size) + 1));
    char chunk[65536];
    while (content.size() < limit) {
        const auto wanted =
            static_cast<size_t>(std::min<qint64>(sizeof chunk, limit - content.size()));
        const ssize_t got = ::read(file.Get(), chunk, wanted);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (got == 0) {
            break;
        }
        content.append(chunk, static_cast<qsizetype>(got));
    }
    bytes = std::move(content);
    return 0;
}

int ReplaceFileContents(const QString& fileName, const QByteArray& bytes) {
    QByteArray path;
    if (!NativeName(fileName, path)) {
        return EINVAL;
    }
    const QByteArray target = ResolveTarget(path);
    struct stat existing {};
    const bool exists = ::stat(target.constData(), &existing) == 0;
    if (!exists) {
        if (errno != ENOENT) {
            return errno;
        }
        if (const int missing = RefineNotFound(target); missing != ENOENT) {
            return missing;
        }
    } else {
        if (const int kind = KindError(existing.st_mode)) {
            return kind;
        }
        // Root may write anything; a file whose mode says read-only stays so all the same.
        if (::access(target.constData(), W_OK) != 0) {
            return errno;
        }
        if ((existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
            return EACCES;
        }
    }

    QByteArray temporaryName;
    TDescriptor temporary(CreateTemporary(target, temporaryName));
    if (temporary.Get() < 0) {
        return errno;
    }
    int error = 0;
    if (exists) {
        // Ownership is kept where we may; the mode always.
        [[maybe_unused]] const int owned =
            ::fchown(temporary.Get(), existing.st_uid, existing.st_gid);
        if (::fchmod(temporary.Get(), existing.st_mode & 07777) != 0) {
            error = errno;
        }
    }
    if (error == 0) {
        error = WriteAll(temporary.Get(), bytes.constData(), bytes.size());
    }
    if (error == 0 && ::fsync(temporary.Get()) != 0) {
        error = errno;
    }
    if (const int closed = temporary.Close(); error == 0) {
        error = closed;
    }
    if (error == 0 && ::rename(temporaryName.constData(), target.constData()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporaryName.constData());
    }
    return error;
}
