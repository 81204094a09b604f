// The Windows backend's internals: the one place that includes <windows.h>, after our
// own declarations (whose constants share the Windows macro names and values), and the
// conversions between our records and the real ones.
#pragma once

#include "platform/ComPortControl.h"
#include "platform/Comm.h"
#include "platform/CommTimeouts.h"
#include "platform/Memory.h"
#include "platform/Messages.h"
#include "platform/Ports.h"
#include "platform/RemoteName.h"
#include "platform/Rfc2217.h"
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
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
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

// ---- ports on a serial server (RemotePort.cpp)

// A connection to a serial server that answers the comm functions as a port does: the
// socket's network event is waited for by the system's thread pool, whose callback moves
// the bytes through the telnet session and completes the pending operations, and a
// thread-pool timer ends reads and writes on their time-outs. No thread of its own, and
// nothing runs while the line is quiet. The handle is a real one of its own, so that it
// stands for nothing else while the port is open.
class RemotePort final {
public:
    using Clock = std::chrono::steady_clock;

    // Connects within the bound and agrees the options; null with *error set.
    static std::shared_ptr<RemotePort> Connect(const RemoteName& name, DWORD* error);
    ~RemotePort();
    RemotePort(const RemotePort&) = delete;
    RemotePort& operator=(const RemotePort&) = delete;

    // Aborts the pending operations, waits out the thread pool's callbacks and closes the
    // connection.
    void Close();
    BOOL Purge(DWORD flags);
    BOOL GetState(DCB* dcb);
    BOOL SetState(const DCB& dcb);
    BOOL StateInEffect(DCB* dcb);
    bool SettingsByServer();
    BOOL GetTimeouts(COMMTIMEOUTS* timeouts);
    BOOL SetTimeouts(const COMMTIMEOUTS& timeouts);
    BOOL SetMask(DWORD mask);
    BOOL GetMask(DWORD* mask);
    BOOL WaitEvent(DWORD* eventMask, OVERLAPPED* overlapped);
    BOOL Read(void* buffer, DWORD bytesToRead, DWORD* bytesRead, OVERLAPPED* overlapped);
    BOOL Write(const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten, OVERLAPPED* overlapped);
    BOOL OverlappedResult(OVERLAPPED* overlapped, DWORD* bytesTransferred, BOOL wait);
    BOOL ClearError(DWORD* errors, COMSTAT* stat);
    BOOL ModemStatus(DWORD* modemStat);

private:
    struct Pending {
        OVERLAPPED* overlapped = nullptr; // null while none is pending
    };
    struct ReadOp : Pending {
        BYTE* buffer = nullptr;
        DWORD want = 0;
        DWORD got = 0;
        Clock::time_point lastByte;
        std::optional<Clock::time_point> totalDeadline;
        std::optional<Clock::duration> interval;
        bool immediate = false; // take what is there, even nothing
        bool anyByte = false;   // complete as soon as one byte is in
    };
    struct WriteOp : Pending {
        const BYTE* buffer = nullptr;
        DWORD want = 0;
        DWORD done = 0;
        std::optional<Clock::time_point> totalDeadline;
    };
    struct WaitOp : Pending {
        DWORD* mask = nullptr;
    };

    RemotePort(std::uintptr_t socket, bool comPort);
    // Registers the socket's network event with the thread pool; false with the error.
    bool Arm(DWORD* error);
    static void CALLBACK OnNetwork(PTP_CALLBACK_INSTANCE, void* context, PTP_WAIT, TP_WAIT_RESULT);
    static void CALLBACK OnTimer(PTP_CALLBACK_INSTANCE, void* context, PTP_TIMER);

    // All below under mutex_.
    // Reads what the socket has (up to the input limit) through the session; notes a
    // connection that has gone.
    void Pump();
    // Sends the replies and requests that go ahead of data; false while some still wait.
    bool FlushControl();
    // How many data bytes of `size` the socket took; 0 while it takes none or once gone.
    std::size_t Send(const BYTE* data, std::size_t size);
    // Moves the pending operations on and sets the timer for the next time one needs.
    void Progress();
    void StepRead(Clock::time_point now);
    void StepWrite(Clock::time_point now);
    void StepWait();
    void Complete(Pending& op, ULONG_PTR status, ULONG_PTR count);
    void NoteData(const BYTE* data, std::size_t size);
    std::size_t InputSize() const { return input_.size() - inputStart_; }
    // Moves queued input into the pending read.
    void TakeInput();
    void Schedule(Clock::time_point now);
    BOOL Synchronously(bool read, void* buffer, DWORD count, DWORD* done);

    std::mutex mutex_;
    std::condition_variable changed_; // answers came, or the connection went
    std::uintptr_t socket_;
    ::HANDLE network_ = nullptr; // the socket's network event
    PTP_WAIT wait_ = nullptr;
    PTP_TIMER timer_ = nullptr;
    std::optional<Clock::time_point> timerAt_;
    bool closed_ = false;
    bool gone_ = false; // the connection has gone: what follows fails as on a lost line
    std::optional<rfc2217::Session> session_;
    rfc2217::Bytes control_; // replies and requests not yet sent
    bool owe_ = false;       // the second half of a doubled 0xFF not yet sent
    // Received, not yet read: the driver's input queue.
    std::vector<BYTE> input_;
    std::size_t inputStart_ = 0;
    bool pumpHeld_ = false; // the queue was full, so the socket was left unread
    std::unique_ptr<BYTE[]> raw_;
    std::unique_ptr<BYTE[]> decoded_;
    DWORD inQueue_ = 0, outQueue_ = 0;
    DCB kept_{};
    DCB inEffect_{};
    bool unanswered_ = false; // the last round of settings got no answer at all
    COMMTIMEOUTS timeouts_{};
    DWORD mask_ = 0;
    DWORD history_ = 0;
    DWORD errors_ = 0;
    ReadOp read_;
    WriteOp write_;
    WaitOp commWait_;
};

// Connects to a remote name within the bound and agrees the options; the port's handle,
// or INVALID_HANDLE_VALUE with the reason as the last error.
platform::HANDLE OpenRemotePort(const std::string& name);
// The remote port behind a handle; null for every other handle.
std::shared_ptr<RemotePort> FindRemotePort(platform::HANDLE handle);
// CloseHandle of a remote port; false, doing nothing, for every other handle.
bool CloseRemotePort(platform::HANDLE handle);

} // namespace platform::win32
