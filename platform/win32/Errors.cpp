/*
 * Passes the calling thread's last-error code straight to and from the system.
 */
#include "platform/win32/Internal.h"

namespace platform {

DWORD GetLastError() {
    return ::GetLastError();
}

void SetLastError(DWORD error) {
    ::SetLastError(error);
}

} // namespace platform
