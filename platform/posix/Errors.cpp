/*
 * Keeps the last error of each thread in two forms, a portable code and the errno behind it, and
 * turns them into text for the operator. Setting the portable code clears the errno, so code that
 * has both must store the errno second. A zero errno therefore means that the program itself
 * refused, and DescribeOpenFailure relies on this to choose its wording.
 */
#include "platform/posix/Internal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {
thread_local DWORD lastError = ERROR_SUCCESS;
thread_local int lastSystemError = 0;
} // namespace

DWORD GetLastError() {
    return lastError;
}
void SetLastError(DWORD error) {
    lastError = error;
    lastSystemError = 0;
}
int GetLastSystemError() {
    return lastSystemError;
}

namespace posix {

DWORD ErrorFromErrno(int error) {
    switch (error) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EBUSY:
    // This is what a non-blocking flock gives when another holder has the lock, hence a sharing
    // violation.
    case EWOULDBLOCK:
        return ERROR_SHARING_VIOLATION;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EINVAL:
    case ERANGE:
        return ERROR_INVALID_PARAMETER;
    case ENOTTY:
        return ERROR_INVALID_FUNCTION;
    case EOPNOTSUPP:
    case ENOSYS:
        return ERROR_NOT_SUPPORTED;
    case ENXIO:
    case ENODEV:
        return ERROR_DEV_NOT_EXIST;
    case EPIPE:
        return ERROR_BROKEN_PIPE;
    case ETIMEDOUT:
        return ERROR_COUNTER_TIMEOUT;
    case EIO:
    default:
        return ERROR_GEN_FAILURE;
    }
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Fail goes through SetLastError, which zeroes the system error, so the errno is stored after it.
BOOL FailWithErrno(int error) {
    Fail(ErrorFromErrno(error));
    SetLastSystemError(error);
    return FALSE;
}

void SetLastSystemError(int error) {
    lastSystemError = error;
}

} // namespace posix
} // namespace platform

namespace platform {

namespace {

// The group that may use the device, where joining it is what the operator lacks.
std::string GroupToJoin(const std::string& path) {
    // No group is suggested when it is root's, when it lacks either read or write permission, or
    // when the process is already in it.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_gid == 0 ||
        (st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
        return {};
    // The first getgroups call only asks for the number of groups; max turns its -1 on failure
    // into an empty list.
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
    // count is tested first because begin() + count would be invalid for -1.
    if (count >= 0 &&
        std::find(groups.begin(), groups.begin() + count, st.st_gid) != groups.begin() + count)
        return {};
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    // gr_name points into buffer, so it is copied into the returned string before the buffer goes
    // away.
    return found->gr_name;
}

} // namespace

// For COM1 refused with EACCES, where the group is dialout, the text is "/dev/ttyS0: permission
// denied: add yourself to the dialout group".
std::string DescribeOpenFailure(const std::string& name, DWORD error, int systemError) {
    if (IsRemoteName(name))
        return name + ": " + RemoteFailureReason(name, error);
    // An empty name stays empty, as DevicePath would make "/dev/" of it; the reason is then
    // returned without a prefix.
    const std::string path = name.empty() ? name : posix::DevicePath(name);
    std::string why;
    switch (systemError) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        why = "no such device";
        break;
    case EACCES:
    case EPERM:
        why = "permission denied";
        if (const std::string group = GroupToJoin(path); !group.empty())
            why += ": add yourself to the " + group + " group";
        break;
    case EBUSY:
    case EWOULDBLOCK:
        why = "busy, held by another program";
        break;
    case 0:
        switch (error) {
        case ERROR_SHARING_VIOLATION:
            why = "busy, already open in this program";
            break;
        // Without an errno this code comes from the console check in CreateFileA, not from file
        // permissions.
        case ERROR_ACCESS_DENIED:
            why = "refused: it is the machine's console";
            break;
        case ERROR_BAD_DEVICE:
            why = "not a terminal device";
            break;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            why = "no such device";
            break;
        default:
            why = "error " + std::to_string(error);
            break;
        }
        break;
    default:
        why = std::strerror(systemError);
        break;
    }
    return path.empty() ? why : path + ": " + why;
}

} // namespace platform
