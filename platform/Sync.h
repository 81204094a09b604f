// Events, waits and sleeping. Waits on several handles answer with the first signalled
// handle in list order.
#pragma once

#include "platform/Types.h"

namespace platform {

inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED = 0x80;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Wake mask of MsgWaitForMultipleObjects: any new input in the thread's queue.
inline constexpr DWORD QS_ALLINPUT = 0x04FF;

// Gives 0 on failure.
HANDLE CreateEventA(void* securityAttributes, BOOL manualReset, BOOL initialState,
                    const char* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Closes any handle: event, port, file or thread. Pending operations of a port
// complete as aborted and their waiters wake.
BOOL CloseHandle(HANDLE object);

// Events and threads can be waited on (a thread is signalled once it has ended).
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
// As WaitForMultipleObjects, also answering WAIT_OBJECT_0 + count when a message
// arrives in the calling thread's queue (any wake mask bit counts as "any message").
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                DWORD milliseconds, DWORD wakeMask);

void Sleep(DWORD milliseconds);
DWORD GetCurrentThreadId();

} // namespace platform
