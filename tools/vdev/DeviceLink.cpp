/*
 * Keeps a fixed symlink to a device path while the object lives. The constructor checks what
 * already stands at the path, then puts the new link in place; the destructor removes it only
 * while it still leads to the same target.
 */
#include "tools/vdev/DeviceLink.h"

#include "tools/vdev/VdevError.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vdev {
namespace {

bool PointsAt(const std::string& path, const std::string& target) {
    // The spare byte exposes a longer link: readlink cuts its result to the buffer, so an
    // exact-sized one would take /dev/pts/41 for /dev/pts/4.
    std::string buffer(target.size() + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    return n >= 0 && static_cast<std::size_t>(n) == target.size() &&
           buffer.compare(0, target.size(), target) == 0;
}

} // namespace

DeviceLink::DeviceLink(std::string path, std::string target)
    : path_(std::move(path)), target_(std::move(target)) {
    struct stat st {};
    // lstat looks at the link itself, so one whose target is gone still counts as present.
    if (::lstat(path_.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode))
            throw VdevError("will not replace '" + path_ + "': it is not a symlink");
    } else if (errno != ENOENT) {
        ThrowSystemError("cannot look at '" + path_ + "'");
    }
    // Made beside the final name and renamed over it, so the path never names nothing
    // and never names a half-made link.
    const std::string temporary = path_ + ".new-" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    if (::symlink(target_.c_str(), temporary.c_str()) != 0)
        ThrowSystemError("cannot make the link '" + path_ + "'");
    if (::rename(temporary.c_str(), path_.c_str()) != 0) {
        // unlink may overwrite errno, and the message must tell why rename failed.
        const int error = errno;
        ::unlink(temporary.c_str());
        errno = error;
        ThrowSystemError("cannot make the link '" + path_ + "'");
    }
}

DeviceLink::~DeviceLink() {
    if (PointsAt(path_, target_))
        ::unlink(path_.c_str());
}

} // namespace vdev
