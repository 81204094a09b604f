/*
 * Forwards event, wait and sleep calls to the Win32 functions of the same names. Calls on a single
 * object put the handle through win32::Native first, while the two multi-object waits hand their
 * arrays on as they are.
 */
#include "platform/win32/Internal.h"

namespace platform {

HANDLE CreateEventA(void* securityAttributes, BOOL manualReset, BOOL initialState,
                    const char* name) {
    // An injected refusal looks like a real failure, null with the last error set, so callers take
    // their ordinary error path.
    if (seam::Refused(seam::Refusal::NewEvent)) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return ::CreateEventA(static_cast<LPSECURITY_ATTRIBUTES>(securityAttributes), manualReset,
                          initialState, name);
}

BOOL SetEvent(HANDLE event) {
    return ::SetEvent(win32::Native(event));
}

BOOL ResetEvent(HANDLE event) {
    return ::ResetEvent(win32::Native(event));
}

BOOL CloseHandle(HANDLE object) {
    if (win32::CloseRemotePort(object))
        return TRUE;
    // Forgotten before the close, because Windows may give the same handle value to a new object
    // once this one is closed.
    win32::ForgetPort(object);
    return ::CloseHandle(win32::Native(object));
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    return ::WaitForSingleObject(win32::Native(object), milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    return ::WaitForMultipleObjects(count, handles, waitAll, milliseconds);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                DWORD milliseconds, DWORD wakeMask) {
    return ::MsgWaitForMultipleObjects(count, handles, waitAll, milliseconds, wakeMask);
}

void Sleep(DWORD milliseconds) {
    ::Sleep(milliseconds);
}

DWORD GetCurrentThreadId() {
    return ::GetCurrentThreadId();
}

} // namespace platform
