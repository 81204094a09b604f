/*
 * Holds a last-error code for each thread and turns errno values into the ERROR_* codes kept
 * there. Fail and FailWithErrno store a code and give FALSE in one expression. Neither clears
 * anything on success.
 */
#include "platform/posix/Internal.h"

#include <cerrno>

namespace platform {

namespace {
thread_local DWORD lastError = ERROR_SUCCESS;
}

DWORD GetLastError() {
    return lastError;
}
void SetLastError(DWORD error) {
    lastError = error;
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
    // On Linux this is the same number as EAGAIN, so a separate EAGAIN case would not compile.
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
    // Any errno not listed lands here too: ENOSPC, for one, gives ERROR_GEN_FAILURE.
    default:
        return ERROR_GEN_FAILURE;
    }
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Takes errno as an argument, so read it before another call can overwrite it.
BOOL FailWithErrno(int error) {
    return Fail(ErrorFromErrno(error));
}

} // namespace posix
} // namespace platform
