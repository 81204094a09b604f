/*
 * Plays a serial port with three operation slots, one each for the read, the event wait and the
 * write, which share one mutex with the scripted answers and the call log. An overlapped call logs
 * itself, uses up a failure scripted for it, and then either completes at once or leaves its slot
 * outstanding. The test's completing and failing methods later end that operation from any thread,
 * and Finish publishes the outcome through the OVERLAPPED record and its event.
 * GetOverlappedResult finds the slot again by the record's address.
 */
#include "tests/support/ScriptedPortDevice.h"

#include "platform/Sync.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#ifndef _WIN32
#include <sys/eventfd.h>
#include <unistd.h>
#endif

namespace serialtest {

using namespace platform;

namespace {

// Pads to two digits and prints longer values in full: 0xA gives "0x0A", 0x1F9 gives "0x1F9".
// CountCalls compares whole texts, so a test must spell flags this way.
std::string Hex(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(value));
    return text;
}

} // namespace

DCB ScriptedPortDevice::InitialState() {
    DCB dcb;
    dcb.BaudRate = 1200;
    dcb.Flags = 0xFFFFFFFF;
    dcb.wReserved = 0x1234;
    dcb.XonLim = 1;
    dcb.XoffLim = 2;
    dcb.ByteSize = 7;
    dcb.Parity = 4;
    dcb.StopBits = 2;
    dcb.XonChar = 'a';
    dcb.XoffChar = 'b';
    dcb.ErrorChar = 'c';
    dcb.EofChar = 0x1A;
    dcb.EvtChar = 0x7E;
    dcb.wReserved1 = 0x5678;
    return dcb;
}

// One failure is kept per operation: a second call before the first is used replaces its error,
// and TakeFailure erases it once given.
void ScriptedPortDevice::FailNext(Op op, DWORD error) {
    std::lock_guard lock(mutex_);
    failures_[op] = error;
}

void ScriptedPortDevice::QueueImmediateRead(std::string bytes) {
    std::lock_guard lock(mutex_);
    immediateReads_.push_back(std::move(bytes));
}

void ScriptedPortDevice::QueueImmediateEvent(DWORD mask) {
    std::lock_guard lock(mutex_);
    immediateEvents_.push_back(mask);
}

void ScriptedPortDevice::SetPendingErrors(DWORD errors) {
    std::lock_guard lock(mutex_);
    pendingErrors_ = errors;
}

void ScriptedPortDevice::SetWriteChunk(DWORD bytes) {
    std::lock_guard lock(mutex_);
    writeChunk_ = bytes;
}

void ScriptedPortDevice::SetWritesPend(bool pend) {
    std::lock_guard lock(mutex_);
    writesPend_ = pend;
}

bool ScriptedPortDevice::CompleteRead(const std::string& bytes) {
    std::lock_guard lock(mutex_);
    if (!read_.Outstanding)
        return false;
    // Clipped to the reader's buffer: "abcdef" for a read of 4 copies 4 bytes, and the other 2 are
    // dropped, not kept for the next read.
    const DWORD count = std::min<DWORD>(static_cast<DWORD>(bytes.size()), read_.Size);
    std::memcpy(read_.Buffer, bytes.data(), count);
    Finish(read_, TRUE, 0, count);
    return true;
}

bool ScriptedPortDevice::FailRead(DWORD error) {
    std::lock_guard lock(mutex_);
    if (!read_.Outstanding)
        return false;
    Finish(read_, FALSE, error, 0);
    return true;
}

bool ScriptedPortDevice::CompleteEventWait(DWORD mask) {
    std::lock_guard lock(mutex_);
    if (!event_.Outstanding)
        return false;
    *event_.Mask = mask;
    // The mask is stored before Finish signals the event, so a woken waiter finds it in place.
    Finish(event_, TRUE, 0, 0);
    return true;
}

bool ScriptedPortDevice::FailEventWait(DWORD error, const std::string& readBytes) {
    std::lock_guard lock(mutex_);
    // Both slots are checked before either changes, so a false result leaves them as they were.
    if (!event_.Outstanding || (!readBytes.empty() && !read_.Outstanding))
        return false;
    if (!readBytes.empty()) {
        const DWORD count = std::min<DWORD>(static_cast<DWORD>(readBytes.size()), read_.Size);
        std::memcpy(read_.Buffer, readBytes.data(), count);
        Finish(read_, TRUE, 0, count);
    }
    // The mutex is held across both completions, so no observer sees the failed wait with the read
    // still outstanding.
    Finish(event_, FALSE, error, 0);
    return true;
}

bool ScriptedPortDevice::HoldInRead(const std::string& bytes) {
    std::lock_guard lock(mutex_);
    if (!read_.Outstanding)
        return false;
    // The bytes go to the start of the buffer and replace any count held before, and the read
    // stays outstanding. With "abc" held, PurgeComm with PURGE_RXABORT ends the read as aborted
    // with a count of 3.
    read_.Count = std::min<DWORD>(static_cast<DWORD>(bytes.size()), read_.Size);
    std::memcpy(read_.Buffer, bytes.data(), read_.Count);
    return true;
}

bool ScriptedPortDevice::CompleteWrite(DWORD count) {
    std::lock_guard lock(mutex_);
    if (!write_.Outstanding)
        return false;
    count = std::min(count, write_.Size);
    // The bytes are taken from the writer's buffer now, not when WriteFile began, so that buffer
    // must stay alive until the write ends.
    written_.append(static_cast<const char*>(write_.Buffer), count);
    Finish(write_, TRUE, 0, count);
    return true;
}

bool ScriptedPortDevice::FailWrite(DWORD error) {
    std::lock_guard lock(mutex_);
    if (!write_.Outstanding)
        return false;
    Finish(write_, FALSE, error, 0);
    return true;
}

bool ScriptedPortDevice::ReadOutstanding() const {
    std::lock_guard lock(mutex_);
    return read_.Outstanding;
}

bool ScriptedPortDevice::EventWaitOutstanding() const {
    std::lock_guard lock(mutex_);
    return event_.Outstanding;
}

bool ScriptedPortDevice::WriteOutstanding() const {
    std::lock_guard lock(mutex_);
    return write_.Outstanding;
}

std::string ScriptedPortDevice::Written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

std::vector<ScriptedPortDevice::Call> ScriptedPortDevice::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::size_t ScriptedPortDevice::CountCalls(const std::string& text) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        calls_.begin(), calls_.end(), [&](const Call& call) { return call.Text == text; }));
}

DCB ScriptedPortDevice::State() const {
    std::lock_guard lock(mutex_);
    return state_;
}

COMMTIMEOUTS ScriptedPortDevice::Timeouts() const {
    std::lock_guard lock(mutex_);
    return timeouts_;
}

bool ScriptedPortDevice::WaitUntil(const std::function<bool()>& condition,
                                   std::chrono::milliseconds bound) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        // Called without mutex_, because the observers a condition uses lock it themselves and
        // std::mutex is not recursive. The check comes before the deadline test, so even a zero
        // bound evaluates the condition once.
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // The short slice also covers a change that came before the wait began.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
}

BOOL ScriptedPortDevice::SetupComm(DWORD inQueue, DWORD outQueue) {
    std::lock_guard lock(mutex_);
    Log("SetupComm " + std::to_string(inQueue) + " " + std::to_string(outQueue));
    return !TakeFailure(Op::SetupComm);
}

BOOL ScriptedPortDevice::PurgeComm(DWORD flags) {
    std::lock_guard lock(mutex_);
    Log("PurgeComm " + Hex(flags));
    if ((flags & PURGE_RXABORT) && read_.Outstanding)
        Finish(read_, FALSE, ERROR_OPERATION_ABORTED, read_.Count);
    // An aborted write reports 0 bytes and adds nothing to written_.
    if ((flags & PURGE_TXABORT) && write_.Outstanding)
        Finish(write_, FALSE, ERROR_OPERATION_ABORTED, 0);
    return TRUE;
}

BOOL ScriptedPortDevice::GetCommState(DCB* dcb) {
    std::lock_guard lock(mutex_);
    Log("GetCommState");
    *dcb = state_;
    return TRUE;
}

BOOL ScriptedPortDevice::SetCommState(const DCB& dcb) {
    std::lock_guard lock(mutex_);
    Log("SetCommState");
    state_ = dcb;
    return TRUE;
}

BOOL ScriptedPortDevice::SetCommTimeouts(const COMMTIMEOUTS& timeouts) {
    std::lock_guard lock(mutex_);
    Log("SetCommTimeouts");
    timeouts_ = timeouts;
    return TRUE;
}

BOOL ScriptedPortDevice::SetCommMask(DWORD mask) {
    std::lock_guard lock(mutex_);
    Log("SetCommMask " + Hex(mask));
    // Checked first, so a refused mask leaves an outstanding wait untouched.
    if (TakeFailure(Op::SetCommMask))
        return FALSE;
    // As the Windows driver does: a new mask completes the outstanding wait with 0.
    if (event_.Outstanding) {
        *event_.Mask = 0;
        Finish(event_, TRUE, 0, 0);
    }
    return TRUE;
}

BOOL ScriptedPortDevice::WaitCommEvent(DWORD* eventMask, OVERLAPPED* overlapped) {
    std::lock_guard lock(mutex_);
    Log("WaitCommEvent");
    if (TakeFailure(Op::WaitCommEvent))
        return FALSE;
    if (!immediateEvents_.empty()) {
        *eventMask = immediateEvents_.front();
        immediateEvents_.pop_front();
        // The slot needs its record even for an immediate completion: Finish signals through it,
        // and GetOverlappedResult looks it up afterwards.
        event_.Record = overlapped;
        Finish(event_, TRUE, 0, 0);
        return TRUE;
    }
    // Begin clears the whole slot, so the mask pointer has to be stored after it; the lock keeps
    // CompleteEventWait out until both are done.
    Begin(event_, overlapped);
    event_.Mask = eventMask;
    return FALSE;
}

BOOL ScriptedPortDevice::ReadFile(void* buffer, DWORD bytesToRead, DWORD* bytesRead,
                                  OVERLAPPED* overlapped) {
    std::lock_guard lock(mutex_);
    Log("ReadFile");
    if (TakeFailure(Op::ReadFile))
        return FALSE;
    if (!immediateReads_.empty()) {
        const std::string bytes = std::move(immediateReads_.front());
        immediateReads_.pop_front();
        const DWORD count = std::min<DWORD>(static_cast<DWORD>(bytes.size()), bytesToRead);
        std::memcpy(buffer, bytes.data(), count);
        *bytesRead = count;
        read_.Record = overlapped;
        Finish(read_, TRUE, 0, count);
        return TRUE;
    }
    Begin(read_, overlapped);
    read_.Buffer = buffer;
    read_.Size = bytesToRead;
    return FALSE;
}

BOOL ScriptedPortDevice::WriteFile(const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten,
                                   OVERLAPPED* overlapped) {
    std::lock_guard lock(mutex_);
    Log("WriteFile " + std::to_string(bytesToWrite));
    if (TakeFailure(Op::WriteFile))
        return FALSE;
    if (!writesPend_) {
        // A chunk of 0 means no limit. With a chunk of 4, a write of 10 reports 4 bytes and
        // records only those, so the caller has to send the rest.
        const DWORD count = writeChunk_ ? std::min(writeChunk_, bytesToWrite) : bytesToWrite;
        written_.append(static_cast<const char*>(buffer), count);
        *bytesWritten = count;
        write_.Record = overlapped;
        Finish(write_, TRUE, 0, count);
        return TRUE;
    }
    Begin(write_, overlapped);
    write_.Buffer = const_cast<void*>(buffer);
    write_.Size = bytesToWrite;
    return FALSE;
}

BOOL ScriptedPortDevice::GetOverlappedResult(OVERLAPPED* overlapped, DWORD* bytesTransferred,
                                             BOOL wait) {
    std::unique_lock lock(mutex_);
    Log("GetOverlappedResult");
    Operation* op = Find(overlapped);
    if (!op) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (op->Outstanding) {
        if (!wait) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        // Finish runs under mutex_, so waiting with it held would keep the operation from ever
        // completing. The slot is a member, so op stays valid meanwhile.
        lock.unlock();
        WaitForSingleObject(overlapped->hEvent, INFINITE);
        lock.lock();
    }
    *bytesTransferred = op->Count;
    // The count has been handed over by now even for a failure, which lets a caller collect what
    // an aborted read had taken.
    if (op->Ok)
        return TRUE;
    SetLastError(op->Error);
    return FALSE;
}

BOOL ScriptedPortDevice::ClearCommError(DWORD* errors, COMSTAT* /*stat*/) {
    std::lock_guard lock(mutex_);
    Log("ClearCommError");
    if (TakeFailure(Op::ClearCommError))
        return FALSE;
    *errors = pendingErrors_;
    pendingErrors_ = 0;
    return TRUE;
}

void ScriptedPortDevice::Close() {
    std::lock_guard lock(mutex_);
    Log("Close");
    // Ends each outstanding operation as aborted so that its waiters wake. Unlike PurgeComm, it
    // reports 0 bytes even for a read holding some.
    for (Operation* op : {&read_, &event_, &write_})
        if (op->Outstanding)
            Finish(*op, FALSE, ERROR_OPERATION_ABORTED, 0);
}

// Call with mutex_ held. Records the calling thread beside the text and wakes WaitUntil.
void ScriptedPortDevice::Log(std::string text) {
    calls_.push_back({std::move(text), GetCurrentThreadId()});
    changed_.notify_all();
}

bool ScriptedPortDevice::TakeFailure(Op op) {
    const auto failure = failures_.find(op);
    if (failure == failures_.end())
        return false;
    SetLastError(failure->second);
    failures_.erase(failure);
    return true;
}

// Call with mutex_ held. The event is reset so that a signal left from earlier use cannot pass for
// completion, and the last error is set at the end, ready for the caller to return FALSE.
void ScriptedPortDevice::Begin(Operation& op, OVERLAPPED* record) {
    op = Operation{};
    op.Record = record;
    op.Outstanding = true;
    ResetEvent(record->hEvent);
    SetLastError(ERROR_IO_PENDING);
}

// Call with mutex_ held and the slot's record set. The results are stored before the event is
// signalled, and the record stays in the slot so that they can still be collected.
void ScriptedPortDevice::Finish(Operation& op, BOOL ok, DWORD error, DWORD count) {
    op.Outstanding = false;
    op.Ok = ok;
    op.Error = error;
    op.Count = count;
    op.Record->Internal = ok ? 0 : error;
    op.Record->InternalHigh = count;
    SetEvent(op.Record->hEvent);
    changed_.notify_all();
}

// Matches by address, so a finished operation is found until its slot is given another record.
ScriptedPortDevice::Operation* ScriptedPortDevice::Find(OVERLAPPED* record) {
    for (Operation* op : {&read_, &event_, &write_})
        if (op->Record == record)
            return op;
    return nullptr;
}

RegisteredDevice::RegisteredDevice() : device_(std::make_shared<ScriptedPortDevice>()) {
    // Shared by all instances, so each gets a different name within the process:
    // "scripted-port-1", then "scripted-port-2".
    static std::atomic<int> serial{0};
    name_ = "scripted-port-" + std::to_string(++serial);
    // The factory captures its own shared_ptr, not this, and hands out the same device on each
    // call, so the test scripts the very device that is opened.
    auto device = device_;
    testing::RegisterPortDevice(name_, [device] { return device; });
}

RegisteredDevice::~RegisteredDevice() {
    testing::UnregisterPortDevice(name_);
}

} // namespace serialtest

namespace serialtest {

ScriptedPortDevice::ScriptedPortDevice() {
#ifndef _WIN32
    // Non-blocking, so that TakeModemChange returns at once when no change is waiting.
    modemBell_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
#endif
}

ScriptedPortDevice::~ScriptedPortDevice() {
#ifndef _WIN32
    if (modemBell_ >= 0)
        ::close(modemBell_);
#endif
}

void ScriptedPortDevice::SetModemStatus(platform::DWORD status) {
    std::lock_guard lock(mutex_);
    // The first status is no change, as there was none to differ from. Setting 0x10, 0x30 and 0x30
    // again rings once, at the second call.
    const bool changed = modemStatus_ && *modemStatus_ != status;
    modemStatus_ = status;
#ifndef _WIN32
    if (changed && tellsModemChanges_ && modemBell_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(modemBell_, &one, sizeof one);
    }
#else
    (void)changed;
#endif
}

void ScriptedPortDevice::SetTellsModemChanges(bool tells) {
    std::lock_guard lock(mutex_);
    tellsModemChanges_ = tells;
}

int ScriptedPortDevice::ModemChangeDescriptor() {
    std::lock_guard lock(mutex_);
    // Gives -1 until a status has been set, or while changes are not to be told.
    return modemStatus_ && tellsModemChanges_ ? modemBell_ : -1;
}

bool ScriptedPortDevice::TakeModemChange() {
#ifndef _WIN32
    std::uint64_t count = 0;
    // A read takes the eventfd's whole count and resets it to 0, so two changes since the last
    // call give true once, then false.
    return modemBell_ >= 0 && ::read(modemBell_, &count, sizeof count) == sizeof count;
#else
    return false;
#endif
}

platform::BOOL ScriptedPortDevice::GetCommModemStatus(platform::DWORD* modemStat) {
    std::lock_guard lock(mutex_);
    if (!modemStatus_)
        return PortDevice::GetCommModemStatus(modemStat);
    *modemStat = *modemStatus_;
    return platform::TRUE;
}

} // namespace serialtest
