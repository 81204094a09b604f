// A port whose answers a test scripts, for what a real device cannot be made to show:
// short writes, reads that complete empty or fail, line events, invalid handles. Every
// operation is logged; an outstanding one completes when the test says so.
#pragma once

#include "platform/Comm.h"
#include "platform/FaultInjection.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace serialtest {

class ScriptedPortDevice : public platform::testing::PortDevice {
public:
    enum class Op { SetupComm, SetCommMask, WaitCommEvent, ReadFile, WriteFile, ClearCommError };
    struct Call {
        std::string Text; // e.g. "PurgeComm 0x0A", "WriteFile 10"
        platform::DWORD Thread;
    };

    // What GetCommState gives before any SetCommState: every field set, so that a test
    // sees which ones the component keeps and which it rewrites.
    static platform::DCB InitialState();

    // Scripting; callable from any thread.
    void FailNext(Op op, platform::DWORD error);
    void QueueImmediateRead(std::string bytes); // empty: completes with 0 bytes
    void QueueImmediateEvent(platform::DWORD mask);
    void SetPendingErrors(platform::DWORD errors); // given by the next ClearCommError
    void SetWriteChunk(platform::DWORD bytes);     // writes complete at once with at most this
    void SetWritesPend(bool pend);                 // writes stay outstanding until completed
    void SetModemStatus(platform::DWORD status);   // MS_* lines on; none: no modem lines
    // Whether a change of the modem lines rings ModemChangeDescriptor, as a UART's driver
    // that can wait for them does (Linux only); yes at first.
    void SetTellsModemChanges(bool tells);
    // Complete the outstanding operation; false when none is outstanding.
    bool CompleteRead(const std::string& bytes);
    bool FailRead(platform::DWORD error);
    bool CompleteEventWait(platform::DWORD mask);
    // The line goes: the event wait fails with `error` and, at the same moment, the read
    // completes with `readBytes` (none: the read stays outstanding).
    bool FailEventWait(platform::DWORD error, const std::string& readBytes = "");
    // Bytes the outstanding read has taken while it waits for more; an abort gives them.
    bool HoldInRead(const std::string& bytes);
    bool CompleteWrite(platform::DWORD count);
    bool FailWrite(platform::DWORD error);

    // Observing.
    bool ReadOutstanding() const;
    bool EventWaitOutstanding() const;
    bool WriteOutstanding() const;
    std::string Written() const;
    std::vector<Call> Calls() const;
    std::size_t CountCalls(const std::string& text) const;
    platform::DCB State() const;
    platform::COMMTIMEOUTS Timeouts() const;
    // Waits for condition (which may call the observers) up to bound; gives its value.
    bool WaitUntil(const std::function<bool()>& condition,
                   std::chrono::milliseconds bound = std::chrono::seconds(10)) const;

    // PortDevice.
    platform::BOOL SetupComm(platform::DWORD inQueue, platform::DWORD outQueue) override;
    platform::BOOL PurgeComm(platform::DWORD flags) override;
    platform::BOOL GetCommState(platform::DCB* dcb) override;
    platform::BOOL SetCommState(const platform::DCB& dcb) override;
    platform::BOOL SetCommTimeouts(const platform::COMMTIMEOUTS& timeouts) override;
    platform::BOOL SetCommMask(platform::DWORD mask) override;
    platform::BOOL WaitCommEvent(platform::DWORD* eventMask,
                                 platform::OVERLAPPED* overlapped) override;
    platform::BOOL ReadFile(void* buffer, platform::DWORD bytesToRead, platform::DWORD* bytesRead,
                            platform::OVERLAPPED* overlapped) override;
    platform::BOOL WriteFile(const void* buffer, platform::DWORD bytesToWrite,
                             platform::DWORD* bytesWritten,
                             platform::OVERLAPPED* overlapped) override;
    platform::BOOL GetOverlappedResult(platform::OVERLAPPED* overlapped,
                                       platform::DWORD* bytesTransferred,
                                       platform::BOOL wait) override;
    platform::BOOL ClearCommError(platform::DWORD* errors, platform::COMSTAT* stat) override;
    platform::BOOL GetCommModemStatus(platform::DWORD* modemStat) override;
    int ModemChangeDescriptor() override;
    bool TakeModemChange() override;
    void Close() override;

    ScriptedPortDevice();
    ~ScriptedPortDevice() override;
    ScriptedPortDevice(const ScriptedPortDevice&) = delete;
    ScriptedPortDevice& operator=(const ScriptedPortDevice&) = delete;

private:
    struct Operation {
        platform::OVERLAPPED* Record = nullptr;
        bool Outstanding = false;
        platform::BOOL Ok = platform::FALSE;
        platform::DWORD Error = 0;
        platform::DWORD Count = 0;
        void* Buffer = nullptr; // read into / write from
        platform::DWORD Size = 0;
        platform::DWORD* Mask = nullptr;
    };

    void Log(std::string text);
    bool TakeFailure(Op op);
    void Begin(Operation& op, platform::OVERLAPPED* record);
    void Finish(Operation& op, platform::BOOL ok, platform::DWORD error, platform::DWORD count);
    Operation* Find(platform::OVERLAPPED* record);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Call> calls_;
    std::map<Op, platform::DWORD> failures_;
    std::deque<std::string> immediateReads_;
    std::deque<platform::DWORD> immediateEvents_;
    platform::DWORD pendingErrors_ = 0;
    platform::DWORD writeChunk_ = 0;
    bool writesPend_ = false;
    std::optional<platform::DWORD> modemStatus_;
    bool tellsModemChanges_ = true;
    int modemBell_ = -1; // an eventfd
    std::string written_;
    platform::DCB state_ = InitialState();
    platform::COMMTIMEOUTS timeouts_;
    Operation read_, event_, write_;
};

// Registers a fresh scripted device under a name of its own for a test's lifetime.
class RegisteredDevice {
public:
    RegisteredDevice();
    ~RegisteredDevice();
    RegisteredDevice(const RegisteredDevice&) = delete;
    RegisteredDevice& operator=(const RegisteredDevice&) = delete;

    const std::string& Name() const { return name_; }
    ScriptedPortDevice& Device() { return *device_; }

private:
    std::string name_;
    std::shared_ptr<ScriptedPortDevice> device_;
};

} // namespace serialtest
