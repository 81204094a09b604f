// Faults at the operating-system boundary, for what a real device or a healthy machine
// cannot be made to show: a library of its own that only the tests link, standing in for
// the system through the seam of platform/Seam.h.
#pragma once

#include "platform/Comm.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::testing {

// The next CreateEventA call, on any thread, fails.
void FailNextCreateEvent();
// The TThread construction after the next `skip` ones raises (0: the very next).
void FailThreadCreation(int skip);
// The next temporary file that ReplaceFileContents tries to make cannot be made, as in a
// folder the user may not add files to.
void FailNextTemporaryFile();
// Cancels all of the above.
void ClearInjectedFaults();

// A port whose operations are answered by test code. Every method runs on the caller's
// thread, sets the last error itself on failure, and may complete an operation later by
// signalling overlapped->hEvent (a real event from CreateEventA).
class PortDevice {
public:
    virtual ~PortDevice() = default;
    virtual BOOL SetupComm(DWORD /*inQueue*/, DWORD /*outQueue*/) { return TRUE; }
    virtual BOOL PurgeComm(DWORD /*flags*/) { return TRUE; }
    virtual BOOL GetCommState(DCB* dcb) {
        *dcb = DCB{};
        return TRUE;
    }
    virtual BOOL SetCommState(const DCB& /*dcb*/) { return TRUE; }
    virtual BOOL SetCommTimeouts(const COMMTIMEOUTS& /*timeouts*/) { return TRUE; }
    virtual BOOL SetCommMask(DWORD /*mask*/) { return TRUE; }
    virtual BOOL WaitCommEvent(DWORD* eventMask, OVERLAPPED* overlapped) = 0;
    virtual BOOL ReadFile(void* buffer, DWORD bytesToRead, DWORD* bytesRead,
                          OVERLAPPED* overlapped) = 0;
    virtual BOOL WriteFile(const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten,
                           OVERLAPPED* overlapped) = 0;
    virtual BOOL GetOverlappedResult(OVERLAPPED* overlapped, DWORD* bytesTransferred,
                                     BOOL wait) = 0;
    virtual BOOL ClearCommError(DWORD* errors, COMSTAT* /*stat*/) {
        *errors = 0;
        return TRUE;
    }
    // No modem lines unless the device says otherwise.
    virtual BOOL GetCommModemStatus(DWORD* /*modemStat*/);
    // As platform::ModemChangeDescriptor: none unless the device says otherwise.
    virtual int ModemChangeDescriptor() { return -1; }
    virtual bool TakeModemChange() { return false; }
    // The handle is being closed.
    virtual void Close() {}
};

// CreateFileA(name) then gives a port handle served by a fresh device from make().
void RegisterPortDevice(const std::string& name, std::function<std::shared_ptr<PortDevice>()> make);
void UnregisterPortDevice(const std::string& name);

// Counts, from construction, the times the backend woke up for the pending operations of
// the port behind the handle: on Linux its waits, on Windows the thread-pool callbacks of a
// port on a serial server (a local port's waits there are the system's, and not counted).
class PortWakeups {
public:
    explicit PortWakeups(HANDLE port);
    ~PortWakeups();
    PortWakeups(const PortWakeups&) = delete;
    PortWakeups& operator=(const PortWakeups&) = delete;

    std::uint64_t Count() const;

    struct Watch;

private:
    // The backend's own key for the port, as it tells the seam; throws for a handle whose
    // wake-ups it does not tell.
    static const void* WatchedPort(HANDLE port);

    std::shared_ptr<Watch> watch_;
};

} // namespace platform::testing
