// The Windows backend's internals: the one place that includes <windows.h>, after our
// own declarations (whose constants share the Windows macro names and values), and the
// conversions between our records and the real ones.
#pragma once

#include "platform/Comm.h"
#include "platform/Memory.h"
#include "platform/Messages.h"
#include "platform/Ports.h"
#include "platform/RemoteName.h"
#include "platform/Seam.h"
#include "platform/Sync.h"
#include "platform/TThread.h"
#include "platform/Types.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <cstddef>
#include <windows.h>

namespace platform::win32 {

// Our records are laid out as the real ones, so pointers to them go straight through;
// an overlapped record must, since the system writes into it after the call returns.
static_assert(sizeof(platform::OVERLAPPED) == sizeof(::OVERLAPPED));
static_assert(offsetof(platform::OVERLAPPED, Internal) == offsetof(::OVERLAPPED, Internal));
static_assert(offsetof(platform::OVERLAPPED, InternalHigh) == offsetof(::OVERLAPPED, InternalHigh));
static_assert(offsetof(platform::OVERLAPPED, hEvent) == offsetof(::OVERLAPPED, hEvent));
static_assert(sizeof(platform::COMMTIMEOUTS) == sizeof(::COMMTIMEOUTS));
static_assert(offsetof(platform::COMMTIMEOUTS, WriteTotalTimeoutConstant) ==
              offsetof(::COMMTIMEOUTS, WriteTotalTimeoutConstant));
static_assert(sizeof(platform::DCB) == sizeof(::DCB));
static_assert(offsetof(platform::DCB, BaudRate) == offsetof(::DCB, BaudRate));
static_assert(offsetof(platform::DCB, wReserved) == offsetof(::DCB, wReserved));
static_assert(offsetof(platform::DCB, XonLim) == offsetof(::DCB, XonLim));
static_assert(offsetof(platform::DCB, ByteSize) == offsetof(::DCB, ByteSize));
static_assert(offsetof(platform::DCB, XonChar) == offsetof(::DCB, XonChar));
static_assert(offsetof(platform::DCB, EvtChar) == offsetof(::DCB, EvtChar));
static_assert(offsetof(platform::DCB, wReserved1) == offsetof(::DCB, wReserved1));
static_assert(sizeof(platform::COMSTAT) == sizeof(::COMSTAT));
static_assert(sizeof(platform::DWORD) == sizeof(::DWORD));
static_assert(sizeof(platform::HANDLE) == sizeof(::HANDLE));
static_assert(sizeof(platform::WPARAM) == sizeof(::WPARAM));
static_assert(sizeof(platform::LPARAM) == sizeof(::LPARAM));

inline ::HANDLE Native(platform::HANDLE handle) {
    return static_cast<::HANDLE>(handle);
}
inline ::HWND Native(platform::HWND window) {
    return reinterpret_cast<::HWND>(window);
}
inline platform::HWND Ours(::HWND window) {
    return reinterpret_cast<platform::HWND>(window);
}
inline ::OVERLAPPED* Native(platform::OVERLAPPED* overlapped) {
    return reinterpret_cast<::OVERLAPPED*>(overlapped);
}
inline ::DWORD* Native(platform::DWORD* value) {
    return reinterpret_cast<::DWORD*>(value);
}

::MSG Native(const platform::MSG& msg);
platform::MSG Ours(const ::MSG& msg);

// Port operations still in flight, kept where Wine falls short of what Windows' serial
// driver does (docs/windows.md): Wine's PurgeComm aborts no pending read or write, and
// its WaitCommEvent refuses a device that has no line-event counters (a pseudo-terminal).
enum class PendingKind { Read, Write };
void TrackPending(platform::HANDLE port, platform::OVERLAPPED* overlapped, PendingKind kind);
void Untrack(platform::OVERLAPPED* overlapped);
// Cancels the tracked operations of this kind on the port; they complete as aborted.
void CancelPending(platform::HANDLE port, PendingKind kind);
// A line-event wait on a device that can report none: it stays pending, as it would on
// Windows for a line that never changes, until the mask changes (mask 0) or the port
// closes (aborted).
void StartQuietEventWait(platform::HANDLE port, platform::DWORD* mask,
                         platform::OVERLAPPED* overlapped);
void EndQuietEventWaits(platform::HANDLE port, bool aborted);
// The port is being closed: completes its quiet waits as aborted and forgets the rest.
void ForgetPort(platform::HANDLE port);

} // namespace platform::win32
