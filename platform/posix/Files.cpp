#include "platform/Files.h"

#include "platform/Seam.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

// Our own errno for a name that exists but is not a regular file.
constexpr int NOT_REGULAR = -1;

// Finer than the port functions' mapping: a file can be on a full disk or a read-only
// medium, which the messages name.
DWORD FileError(int error) {
    switch (error) {
    case 0:
        return ERROR_SUCCESS;
    case NOT_REGULAR:
        return ERROR_NOT_REGULAR_FILE;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case ETXTBSY:
    case EBUSY:
        return ERROR_SHARING_VIOLATION;
    case EISDIR:
        return ERROR_NAME_IS_FOLDER;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL:
        return ERROR_INVALID_NAME;
    case ELOOP:
        return ERROR_CANT_RESOLVE_FILENAME;
    case EIO:
        return ERROR_IO_DEVICE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_POSIX_BASE + static_cast<DWORD>(error);
    }
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

// ENOENT covers both a missing file and a missing folder on the way; the messages differ.
int RefineNotFound(const std::string& path) {
    struct stat folder {};
    if (::stat(FolderOf(path).c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
        return ENOTDIR;
    }
    return ENOENT;
}

int KindError(mode_t mode) {
    if (S_ISDIR(mode)) {
        return EISDIR;
    }
    return S_ISREG(mode) ? 0 : NOT_REGULAR;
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

int WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

// Writes, flushes and closes; the first failure of the three.
int WriteAndClose(TDescriptor& file, const std::string& bytes) {
    int error = WriteAll(file.Get(), bytes.data(), bytes.size());
    if (error == 0 && ::fsync(file.Get()) != 0) {
        error = errno;
    }
    if (const int closed = file.Close(); error == 0) {
        error = closed;
    }
    return error;
}

// Where the bytes really go: through a symbolic link rather than over it.
std::string ResolveTarget(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) {
        return resolved;
    }
    return path;
}

// Created with mode 0666 so that the umask gives a new file the usual bits.
int CreateTemporary(const std::string& target, std::string& temporaryName) {
    if (seam::Refused(seam::Refusal::NewTemporaryFile)) {
        errno = EACCES;
        return -1;
    }
    static std::atomic<unsigned> counter{0};
    const std::string folder = FolderOf(target);
    // Shortened so that a name near the length limit still leaves room for the suffix.
    const std::string base = target.substr(target.rfind('/') + 1).substr(0, 200);
    const auto stamp = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporaryName = folder + "/." + base + "." + std::to_string(::getpid()) + "." +
                        std::to_string(stamp + counter.fetch_add(1)) + ".tmp";
        const int fd =
            ::open(temporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

// Gives the new file every extended attribute the target has: its POSIX ACL
// (system.posix_acl_access), the user's own (user.*) and any other the process may read.
// False when one cannot be carried over: then only writing in place keeps it.
bool CopyExtendedAttributes(const std::string& target, int to) {
    std::vector<char> names;
    for (;;) {
        const ssize_t size = ::listxattr(target.c_str(), nullptr, 0);
        if (size < 0) {
            // A file system without them has none to lose.
            return errno == ENOTSUP;
        }
        names.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::listxattr(target.c_str(), names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE) {
            return false;
        }
    }
    std::vector<char> value;
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        ssize_t got = 0;
        for (;;) {
            got = ::getxattr(target.c_str(), name, nullptr, 0);
            if (got < 0) {
                return false;
            }
            value.resize(static_cast<std::size_t>(got));
            got = ::getxattr(target.c_str(), name, value.data(), value.size());
            if (got >= 0 || errno != ERANGE) {
                break;
            }
        }
        if (got < 0 || ::fsetxattr(to, name, value.data(), static_cast<std::size_t>(got), 0) != 0) {
            return false;
        }
    }
    return true;
}

// The safe replace. Gives 0, the failure of writing the new content (the old file is
// then whole), or nothing where only writing in place can keep what the target is: no
// temporary file can be made (a folder the user may not write), it cannot take the
// target's owner or mode, or it may not be renamed over the target (a sticky folder).
std::optional<int> ReplaceThroughTemporary(const std::string& target, const struct stat* existing,
                                           const std::string& bytes) {
    std::string temporaryName;
    TDescriptor temporary(CreateTemporary(target, temporaryName));
    if (temporary.Get() < 0) {
        return std::nullopt;
    }
    if (existing != nullptr) {
        // Owner first: a change of owner clears the set-id bits that the mode then restores.
        [[maybe_unused]] const int owned =
            ::fchown(temporary.Get(), existing->st_uid, existing->st_gid);
        [[maybe_unused]] const int moded = ::fchmod(temporary.Get(), existing->st_mode & 07777);
        if (!CopyExtendedAttributes(target, temporary.Get())) {
            temporary.Close();
            ::unlink(temporaryName.c_str());
            return std::nullopt;
        }
        struct stat made {};
        if (::fstat(temporary.Get(), &made) != 0 || made.st_uid != existing->st_uid ||
            made.st_gid != existing->st_gid ||
            (made.st_mode & 07777) != (existing->st_mode & 07777)) {
            temporary.Close();
            ::unlink(temporaryName.c_str());
            return std::nullopt;
        }
    }
    if (const int error = WriteAndClose(temporary, bytes)) {
        ::unlink(temporaryName.c_str());
        return error;
    }
    if (::rename(temporaryName.c_str(), target.c_str()) != 0) {
        ::unlink(temporaryName.c_str());
        return std::nullopt;
    }
    return 0;
}

// Where no room can be taken ahead: the new content must pass the process's file size limit
// and fit in the space free on the disk beside the blocks the file already holds.
int CheckRoom(int fd, const struct stat& before, off_t size) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(size) > limit.rlim_cur) {
        return EFBIG;
    }
    struct statvfs disk {};
    // A file system that tells nothing is written all the same.
    if (::fstatvfs(fd, &disk) != 0 || disk.f_frsize == 0) {
        return 0;
    }
    const auto block = static_cast<std::uint64_t>(disk.f_frsize);
    const std::uint64_t wanted = (static_cast<std::uint64_t>(size) + block - 1) / block;
    const std::uint64_t held = static_cast<std::uint64_t>(before.st_blocks) * 512 / block;
    // Root may also use the blocks kept back for it.
    const std::uint64_t free = ::geteuid() == 0 ? disk.f_bfree : disk.f_bavail;
    return wanted > held && wanted - held > free ? ENOSPC : 0;
}

// Takes the room for the new content before a byte of the old changes. The C library
// reserves it where the file system can, or writes the new blocks itself (it reads them
// first, so the file is open for reading too where it may be); where neither can be done
// (EOPNOTSUPP, EINVAL, or EBADF on a file we may only write) the room is checked instead.
int ReserveRoom(int fd, bool writeOnly, const struct stat& before, off_t size) {
    if (size <= before.st_size) {
        return 0;
    }
    const int reserved = ::posix_fallocate(fd, 0, size);
    if (reserved == 0) {
        return 0;
    }
    // The C library's own writing may have stopped part-way past the old end.
    [[maybe_unused]] const int kept = ::ftruncate(fd, before.st_size);
    if (reserved == EOPNOTSUPP || reserved == EINVAL || (reserved == EBADF && writeOnly)) {
        return CheckRoom(fd, before, size);
    }
    return reserved;
}

// The plain way: the file keeps its identity, links, owner and attributes. Room for the
// new content is taken first, so that a disk that cannot hold it fails the save before a
// byte of the old content changes; a failure after that leaves the file cut short.
int WriteInPlace(const std::string& target, const std::string& bytes) {
    constexpr int flags = O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    bool writeOnly = false;
    int fd = ::open(target.c_str(), O_RDWR | flags, 0666);
    if (fd < 0 && errno == EACCES) {
        writeOnly = true;
        fd = ::open(target.c_str(), O_WRONLY | flags, 0666);
    }
    TDescriptor file(fd);
    if (file.Get() < 0) {
        const int error = errno;
        return error == ENOENT ? RefineNotFound(target) : error;
    }
    struct stat before {};
    if (::fstat(file.Get(), &before) != 0) {
        return errno;
    }
    const auto size = static_cast<off_t>(bytes.size());
    if (const int reserved = ReserveRoom(file.Get(), writeOnly, before, size)) {
        return reserved;
    }
    if (size < before.st_size && ::ftruncate(file.Get(), size) != 0) {
        return errno;
    }
    return WriteAndClose(file, bytes);
}

int Replace(const std::string& path, const std::string& bytes) {
    const std::string target = ResolveTarget(path);
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    bool inPlace = false;
    if (!exists) {
        if (errno != ENOENT) {
            return errno;
        }
        if (const int missing = RefineNotFound(target); missing != ENOENT) {
            return missing;
        }
        // A link to a file yet to be made: renaming over it would replace the link.
        struct stat link {};
        inPlace = ::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    } else {
        if (const int kind = KindError(existing.st_mode)) {
            return kind;
        }
        // Root may write anything; a file whose mode says read-only stays so all the same.
        if (::access(target.c_str(), W_OK) != 0) {
            return errno;
        }
        if ((existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
            return EACCES;
        }
        // A rename would part this name from the file's other names.
        inPlace = existing.st_nlink > 1;
    }
    if (!inPlace) {
        if (const std::optional<int> replaced =
                ReplaceThroughTemporary(target, exists ? &existing : nullptr, bytes)) {
            return *replaced;
        }
    }
    return WriteInPlace(target, bytes);
}

} // namespace

DWORD ReadFileBytes(const std::string& fileName, std::int64_t maxBytes, std::string& bytes) {
    bytes.clear();
    if (fileName.find('\0') != std::string::npos) {
        return ERROR_INVALID_NAME;
    }
    TDescriptor file(::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.Get() < 0) {
        const int error = errno;
        return FileError(error == ENOENT ? RefineNotFound(fileName) : error);
    }
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0) {
        return FileError(errno);
    }
    if (const int kind = KindError(status.st_mode)) {
        return FileError(kind);
    }
    // The size is only a hint: files under /proc report 0 and still have content.
    const std::int64_t limit = maxBytes < 0 ? std::numeric_limits<std::int64_t>::max() : maxBytes;
    std::string content;
    content.reserve(static_cast<std::size_t>(std::min<std::int64_t>(limit, status.st_size) + 1));
    char chunk[65536];
    while (static_cast<std::int64_t>(content.size()) < limit) {
        const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(
            sizeof chunk, limit - static_cast<std::int64_t>(content.size())));
        const ssize_t got = ::read(file.Get(), chunk, wanted);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return FileError(errno);
        }
        if (got == 0) {
            break;
        }
        content.append(chunk, static_cast<std::size_t>(got));
    }
    bytes = std::move(content);
    return ERROR_SUCCESS;
}

DWORD ReplaceFileContents(const std::string& fileName, const std::string& bytes) {
    if (fileName.find('\0') != std::string::npos) {
        return ERROR_INVALID_NAME;
    }
    return FileError(Replace(fileName, bytes));
}

std::string SystemErrorText(DWORD error) {
    if (error >= ERROR_POSIX_BASE && error < ERROR_POSIX_BASE + 0x10000) {
        return std::strerror(static_cast<int>(error - ERROR_POSIX_BASE));
    }
    return "Error " + std::to_string(error);
}

} // namespace platform
