/*
 * Opens a serial port, runs a reader and a writer thread on it and passes their messages to the
 * owner's event handlers. OpenPort makes the handle, settings, close event and threads in that
 * order; ClosePort and a failed open stop the threads before closing the handles they were given.
 * Received blocks come as window messages through HandleNotification, while sends go to the
 * writer's thread queue as heap blocks. The setters here store a value and re-apply line settings
 * or time-outs only if it changed and a port is open.
 */
#include "serial/TComm.h"

#include "platform/Comm.h"
#include "platform/Exception.h"
#include "platform/Memory.h"
#include "platform/Sync.h"
#include "serial/PortMessages.h"
#include "serial/TReadThread.h"
#include "serial/TWriteThread.h"

#include <array>
#include <cstring>

using namespace platform;

namespace {

constexpr DWORD DriverQueueSize = 4096;
constexpr DWORD ThreadStopTimeout = 10000;
static_assert(TComm::MAX_RECEIVED_BLOCK == READ_BUFFER_SIZE);

// Values given to the port for the two enumerations whose ordinals are not the port's.
constexpr std::array<DWORD, 3> DtrControlValues = {DTR_CONTROL_ENABLE, DTR_CONTROL_DISABLE,
                                                   DTR_CONTROL_HANDSHAKE};
constexpr std::array<DWORD, 4> RtsControlValues = {RTS_CONTROL_ENABLE, RTS_CONTROL_DISABLE,
                                                   RTS_CONTROL_HANDSHAKE, RTS_CONTROL_TOGGLE};

} // namespace

// Gives an empty string for Queued and NothingToSend, which are no refusals. The port's name
// appears only in the lost-port text, where an empty name reads "the port".
std::string SendRefusal(TSendResult result, std::string_view port) {
    switch (result) {
    case TSendResult::PortClosed:
        return "no port is open";
    case TSendResult::PortLost:
        return (port.empty() ? std::string("the port") : "port " + std::string(port)) +
               " has been lost (the device has gone away)";
    case TSendResult::NotQueued:
        return "the port could not take the command";
    case TSendResult::Queued:
    case TSendResult::NothingToSend:
        break;
    }
    return {};
}

TComm::TComm(TComponent* owner, bool designing) : TComponent(owner, designing) {
    PublishProperties();
    // At design time there is no window, so the destructor and TakeQueuedData skip their work on
    // it.
    if (!Designing()) {
        NotifyWindow = AllocateHWnd([this](TMessage& message) { HandleNotification(message); });
        if (!NotifyWindow)
            throw Exception("Cannot create the serial port's notification window");
    }
}

TComm::~TComm() {
    // The threads must end before the queue is drained, or a block posted after the drain would be
    // lost together with its memory.
    ClosePort();
    if (!Designing()) {
        // Received blocks still queued for the window would be dropped with it.
        TakeQueuedData(nullptr);
        DeallocateHWnd(NotifyWindow);
    }
}

// Delivers the queued blocks at once instead of through the message loop. A null handler just
// frees them and gives their room back.
void TComm::TakeQueuedData(const TReceiveDataEvent& handler) {
    if (Designing())
        return;
    MSG msg;
    while (PeekMessageA(&msg, NotifyWindow, UM_PORTDATA, UM_PORTDATA, PM_REMOVE))
        DeliverBlock(handler, msg.wParam, msg.lParam);
}

void TComm::OpenPort() {
    if (PortHandle)
        throw ECommsError("This serial port already opened");

    HANDLE port = CreateFileA(FCommName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE || port == nullptr) {
        // Both error values are read before any other call can overwrite them.
        const DWORD error = GetLastError();
        const int systemError = GetLastSystemError();
        // Refused before it was opened: the name leads to something that is no port.
        if (error == ERROR_BAD_DEVICE)
            throw ECommsError(FCommName + " is not a serial port", error, systemError, {});
        throw ECommsError("Error opening serial port", error, systemError,
                          DescribeOpenFailure(FCommName, error, systemError));
    }
    // Set before the checks below because fail and the Apply methods work on the member.
    PortHandle = port;
    // Whatever has been made so far goes again on every failure from here on.
    const auto fail = [this](const char* message) {
        // Both stops return at once if their thread was not made, so fail can be called at any
        // stage. It always throws, so nothing after a call to it runs.
        StopReader();
        StopWriter();
        if (CloseEvent) {
            CloseHandle(CloseEvent);
            CloseEvent = nullptr;
        }
        CloseHandle(PortHandle);
        PortHandle = nullptr;
        throw ECommsError(message);
    };
    if (GetFileType(PortHandle) != FILE_TYPE_CHAR)
        fail("File handle is not a comm handle ");
    if (!SetupComm(PortHandle, DriverQueueSize, DriverQueueSize))
        fail("Cannot setup comm buffer");
    PurgeComm(PortHandle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    // Nothing has been queued on this open yet, so the writer counts as idle.
    WriterIdle.store(true);
    ApplyTimeouts();
    ApplyLineSettings();

    // Manual-reset, so a single SetEvent stays visible to both threads, also to a wait that begins
    // later.
    CloseEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!CloseEvent)
        fail("Unable to create event");

    try {
        // Created suspended, so the hand-over and the pointers below are in place before the
        // thread's work begins.
        Reader = std::make_unique<TReadThread>(true);
    } catch (...) {
        fail("Unable to create read thread");
    }
    // The new number tells this open from earlier ones. If a hang-up request from open 4 is still
    // queued when open 5 is made, HandleNotification sees 4 against 5 and drops it.
    const TPortHandOver handOver{PortHandle, CloseEvent, NotifyWindow, ++OpenSerial};
    static_cast<TPortHandOver&>(*Reader) = handOver;
    Reader->Backlog = &Backlog;
    Reader->SetPriority(THREAD_PRIORITY_HIGHEST);

    try {
        Writer = std::make_unique<TWriteThread>(true);
    } catch (...) {
        fail("Unable to create write thread");
    }
    static_cast<TPortHandOver&>(*Writer) = handOver;
    Writer->SendIdleFlag = &WriterIdle;
    Writer->SetPriority(THREAD_PRIORITY_ABOVE_NORMAL);

    // Started only once both threads exist, so a failure above never leaves one of them working on
    // the port.
    Reader->Start();
    Writer->Start();
    ThreadsStarted = true;
}

bool TComm::LineSettingsSetByServer() const {
    // The qualifier is needed: inside the class the bare name finds this member, not the
    // platform's function.
    return PortHandle != nullptr && platform::LineSettingsSetByServer(PortHandle);
}

bool TComm::LineSettingsInEffect(DCB* dcb) const {
    // With no port open the result is false and dcb is left as it was.
    return PortHandle != nullptr && GetCommStateInEffect(PortHandle, dcb);
}

bool TComm::ModemStatus(DWORD* modemStat) const {
    return PortHandle != nullptr && GetCommModemStatus(PortHandle, modemStat);
}

int TComm::ModemChangeDescriptor() const {
    return PortHandle != nullptr ? platform::ModemChangeDescriptor(PortHandle) : -1;
}

void TComm::TakeModemChange() const {
    if (PortHandle != nullptr)
        platform::TakeModemChange(PortHandle);
}

void TComm::ClosePort() {
    // Cleared even when no port is open, so the next open begins with the ordinary time-outs. A
    // TRunReads that outlives the close then finds the flag false and changes nothing.
    FRunReads = false;
    if (!PortHandle)
        return;
    StopReader();
    StopWriter();
    ThreadsStarted = false;
    CloseHandle(CloseEvent);
    CloseEvent = nullptr;
    CloseHandle(PortHandle);
    PortHandle = nullptr;
}

// Unlike Send it does not look for a lost port first, so an ended writer shows only as a failed
// post, and every refusal is the same false.
bool TComm::SendData(const void* data, std::uint16_t count) {
    if (!Writer || count == 0 || data == nullptr)
        return false;
    return Queue(data, count) == TSendResult::Queued;
}

TSendResult TComm::Send(const void* data, std::uint16_t count) {
    if (!Writer)
        return TSendResult::PortClosed;
    // Checked before the data, so a lost port is reported even for an empty send.
    if (PortLost())
        return TSendResult::PortLost;
    if (count == 0 || data == nullptr)
        return TSendResult::NothingToSend;
    return Queue(data, count);
}

bool TComm::PortLost() const {
    // A thread's handle is signalled once the thread has ended, and a time-out of 0 only looks
    // without waiting. While the port is open, a worker that has ended by itself means the port is
    // lost.
    const auto ended = [](const auto& worker) {
        return worker && WaitForSingleObject(worker->Handle(), 0) == WAIT_OBJECT_0;
    };
    // ThreadsStarted is false during an open and after a close, when a missing or ended worker
    // says nothing about the device.
    return ThreadsStarted && (ended(Reader) || ended(Writer));
}

TSendResult TComm::Queue(const void* data, std::uint16_t count) {
    // Not zeroed: the bytes cover all of it but the terminating zero.
    HLOCAL block = LocalAlloc(LMEM_FIXED, std::size_t{count} + 1);
    if (!block)
        return TSendResult::NotQueued;
    std::memcpy(block, data, count);
    static_cast<BYTE*>(block)[count] = 0;
    // Posting hands the block to the writer; after a failed post it is still owned here and must
    // be freed. Pack puts the block's number above the count: number 3 with 5 bytes gives 3 *
    // 65536 + 5 = 196613.
    if (!PostThreadMessageA(Writer->ThreadID(), UM_PORTWRITE,
                            PortStamp::Pack(count, FSendNumber + 1),
                            reinterpret_cast<LPARAM>(block))) {
        LocalFree(block);
        // A writer that has ended has no queue left to post to.
        return PortLost() ? TSendResult::PortLost : TSendResult::NotQueued;
    }
    WriterIdle.store(false);
    // Counted only after a successful post, so a refused block uses up no number and the next one
    // takes it.
    ++FSendNumber;
    return TSendResult::Queued;
}

void TComm::StopReader() {
    if (!Reader)
        return;
    // The reader is made after CloseEvent, so the event exists here. The purge ends a read still
    // outstanding, which could otherwise hold the thread until its time-out.
    SetEvent(CloseEvent);
    PurgeComm(PortHandle, PURGE_RXABORT | PURGE_RXCLEAR);
    // The thread must be gone before its object is: the object's fields die first.
    if (ThreadsStarted && WaitForSingleObject(Reader->Handle(), ThreadStopTimeout) != WAIT_OBJECT_0)
        WaitForSingleObject(Reader->Handle(), INFINITE);
    // After a failed open the thread was never started and is still held at its gate, so a wait
    // here would not end. Destroying the object releases and joins it.
    Reader.reset();
}

void TComm::StopWriter() {
    if (!Writer)
        return;
    SetEvent(CloseEvent);
    // Output not yet sent is thrown away, not drained, so closing does not wait for a line held by
    // flow control.
    PurgeComm(PortHandle, PURGE_TXABORT | PURGE_TXCLEAR);
    WriterIdle.store(true);
    if (ThreadsStarted && WaitForSingleObject(Writer->Handle(), ThreadStopTimeout) != WAIT_OBJECT_0)
        WaitForSingleObject(Writer->Handle(), INFINITE);
    Writer.reset();
}

void TComm::ApplyLineSettings() {
    // Starts from the port's present state, so DCB fields not set below keep their values. Flags
    // is the exception: it is rebuilt whole, and a flag not added here ends up off.
    DCB dcb;
    GetCommState(PortHandle, &dcb);
    dcb.BaudRate = FBaudRate;
    DWORD flags = DCB::fBinary;
    if (FParityCheck)
        flags |= DCB::fParity;
    if (FOutx_CtsFlow)
        flags |= DCB::fOutxCtsFlow;
    if (FOutx_DsrFlow)
        flags |= DCB::fOutxDsrFlow;
    flags |= DtrControlValues.at(static_cast<std::size_t>(FDtrControl)) << DCB::fDtrControlShift;
    if (FDsrSensitivity)
        flags |= DCB::fDsrSensitivity;
    if (FTxContinueOnXoff)
        flags |= DCB::fTXContinueOnXoff;
    if (FOutx_XonXoffFlow)
        flags |= DCB::fOutX;
    if (FInx_XonXoffFlow)
        flags |= DCB::fInX;
    if (FReplaceWhenParityError)
        flags |= DCB::fErrorChar;
    if (FIgnoreNullChar)
        flags |= DCB::fNull;
    flags |= RtsControlValues.at(static_cast<std::size_t>(FRtsControl)) << DCB::fRtsControlShift;
    dcb.Flags = flags;
    dcb.XonLim = FXonLimit;
    dcb.XoffLim = FXoffLimit;
    // Ordinal 2, _7, gives 7. Parity and stop bits are cast directly because their ordinals are
    // the port's own values.
    dcb.ByteSize = static_cast<BYTE>(static_cast<BYTE>(FByteSize) + 5);
    dcb.Parity = static_cast<BYTE>(FParity);
    dcb.StopBits = static_cast<BYTE>(FStopBits);
    dcb.XonChar = FXonChar;
    dcb.XoffChar = FXoffChar;
    dcb.ErrorChar = FReplacedChar;
    SetCommState(PortHandle, &dcb);
}

void TComm::BeginRunReads() {
    // The flag is no count: a second begin does nothing and the first end switches back, so of two
    // nested TRunReads the inner one ends the mode for both.
    if (FRunReads)
        return;
    FRunReads = true;
    TakeUpTimeouts();
}

void TComm::EndRunReads() {
    if (!FRunReads)
        return;
    FRunReads = false;
    TakeUpTimeouts();
}

void TComm::TakeUpTimeouts() {
    // Without a port only the flag changes; OpenPort takes it up through ApplyTimeouts.
    if (!PortHandle)
        return;
    ApplyTimeouts();
    // The read under way keeps the time-outs it began with until it ends.
    if (Reader && ThreadsStarted)
        Reader->TakeUpTimeouts();
}

TRunReads::TRunReads(TComm& comm) : comm_(comm) {
    comm_.BeginRunReads();
}

TRunReads::~TRunReads() {
    comm_.EndRunReads();
}

void TComm::ApplyTimeouts() {
    COMMTIMEOUTS timeouts;
    // Returns as soon as a byte is there; never both totals 0, which would return at once
    // with nothing and keep the reader reading.
    timeouts.ReadIntervalTimeout = FRunReads ? MAXDWORD : FReadIntervalTimeout;
    // With interval and multiplier both MAXDWORD, Win32 returns the bytes already there, or else
    // waits for the first one up to the total constant.
    timeouts.ReadTotalTimeoutMultiplier = FRunReads ? MAXDWORD : FReadTotalTimeoutMultiplier;
    timeouts.ReadTotalTimeoutConstant =
        FRunReads ? RUN_READ_TOTAL_TIMEOUT : FReadTotalTimeoutConstant;
    timeouts.WriteTotalTimeoutMultiplier = FWriteTotalTimeoutMultiplier;
    timeouts.WriteTotalTimeoutConstant = FWriteTotalTimeoutConstant;
    SetCommTimeouts(PortHandle, &timeouts);
}

void TComm::DeliverBlock(const TReceiveDataEvent& handler, WPARAM wParam, LPARAM lParam) {
    // Released, and its room given back to the reader, when the handler returns, also
    // when it raises.
    struct Release {
        TComm* comm;
        HLOCAL block;
        DWORD n;
        // Remove must get the same count the reader added, or the backlog would drift and the
        // reader would stall or overrun the limit.
        ~Release() {
            LocalFree(block);
            comm->Backlog.Remove(n);
        }
    } const release{this, reinterpret_cast<HLOCAL>(lParam), PortStamp::Count(wParam)};
    // The message carries only 48 bits of the stamp, and the present time supplies the rest. A
    // stamp of 0 leaves the time unset.
    FReceivedAt = PortStamp::Near(PortStamp::Above(wParam), PortStamp::Clock::now());
    // Without a handler the block is still released on return. The block is valid only during the
    // call, so a handler that needs the bytes later must copy them.
    if (handler)
        handler(this, release.block, static_cast<std::uint16_t>(release.n));
    FReceivedAt.reset();
}

void TComm::HandleNotification(TMessage& message) {
    message.Result = 0;
    switch (message.Msg) {
    case UM_PORTDATA: {
        // Called through a copy, so a handler may replace or clear the event while it runs. The
        // other cases do the same.
        const auto handler = OnReceiveData;
        DeliverBlock(handler, message.WParam, message.LParam);
        break;
    }
    case UM_PORTERROR:
        if (const auto handler = OnReceiveError)
            handler(this, static_cast<DWORD>(message.LParam));
        break;
    case UM_PORTHANGUP:
        // Drops a request that arrives after the close, or that belongs to an earlier open, so it
        // cannot close the present one.
        if (!PortHandle || message.LParam != OpenSerial)
            break;
        if (const auto handler = OnRequestHangup)
            handler(this);
        break;
    case UM_PORTMODEM:
        if (const auto handler = OnModemStateChange)
            handler(this, static_cast<DWORD>(message.LParam));
        break;
    case UM_PORTSENDIDLE:
        if (const auto handler = OnSendDataEmpty)
            handler(this);
        break;
    case UM_PORTWRITTEN:
        if (const auto handler = OnBlockWritten) {
            // A stamp of 0 means the time is not known, and then the event is not raised.
            if (const auto at = PortStamp::At(static_cast<std::uint64_t>(message.LParam)))
                handler(this, static_cast<std::uint64_t>(message.WParam), *at);
        }
        break;
    default:
        break;
    }
}

void TComm::SetBaudRate(DWORD value) {
    ChangeLine(FBaudRate, value);
}
void TComm::SetParityCheck(bool value) {
    ChangeLine(FParityCheck, value);
}
void TComm::SetOutx_CtsFlow(bool value) {
    ChangeLine(FOutx_CtsFlow, value);
}
void TComm::SetOutx_DsrFlow(bool value) {
    ChangeLine(FOutx_DsrFlow, value);
}
void TComm::SetDtrControl(TDtrControl value) {
    ChangeLine(FDtrControl, value);
}
void TComm::SetDsrSensitivity(bool value) {
    ChangeLine(FDsrSensitivity, value);
}
void TComm::SetTxContinueOnXoff(bool value) {
    ChangeLine(FTxContinueOnXoff, value);
}
void TComm::SetOutx_XonXoffFlow(bool value) {
    ChangeLine(FOutx_XonXoffFlow, value);
}
void TComm::SetInx_XonXoffFlow(bool value) {
    ChangeLine(FInx_XonXoffFlow, value);
}
void TComm::SetReplaceWhenParityError(bool value) {
    ChangeLine(FReplaceWhenParityError, value);
}
void TComm::SetIgnoreNullChar(bool value) {
    ChangeLine(FIgnoreNullChar, value);
}
void TComm::SetRtsControl(TRtsControl value) {
    ChangeLine(FRtsControl, value);
}
void TComm::SetXonLimit(WORD value) {
    ChangeLine(FXonLimit, value);
}
void TComm::SetXoffLimit(WORD value) {
    ChangeLine(FXoffLimit, value);
}
void TComm::SetByteSize(TByteSize value) {
    ChangeLine(FByteSize, value);
}
void TComm::SetStopBits(TStopBits value) {
    ChangeLine(FStopBits, value);
}
void TComm::SetXonChar(char value) {
    ChangeLine(FXonChar, value);
}
void TComm::SetXoffChar(char value) {
    ChangeLine(FXoffChar, value);
}
void TComm::SetReplacedChar(char value) {
    ChangeLine(FReplacedChar, value);
}
// While run reads are on, ApplyTimeouts puts its own values in place of the three read time-outs,
// so a new one is only stored and takes hold when they end.
void TComm::SetReadIntervalTimeout(DWORD value) {
    ChangeTimeout(FReadIntervalTimeout, value);
}
void TComm::SetReadTotalTimeoutMultiplier(DWORD value) {
    ChangeTimeout(FReadTotalTimeoutMultiplier, value);
}
void TComm::SetReadTotalTimeoutConstant(DWORD value) {
    ChangeTimeout(FReadTotalTimeoutConstant, value);
}
void TComm::SetWriteTotalTimeoutMultiplier(DWORD value) {
    ChangeTimeout(FWriteTotalTimeoutMultiplier, value);
}
void TComm::SetWriteTotalTimeoutConstant(DWORD value) {
    ChangeTimeout(FWriteTotalTimeoutConstant, value);
}

template <class T>
void TComm::ChangeLine(T& field, T value) {
    // Setting an equal value does not touch the device. To send unchanged settings again, some
    // property has to change first, as TLineSettings::ApplyTo does with the parity check.
    if (field == value)
        return;
    // Stored before applying, because ApplyLineSettings builds the whole DCB from the fields. Each
    // changed property on an open port is therefore one full update of the line.
    field = value;
    if (PortHandle)
        ApplyLineSettings();
}

template <class T>
void TComm::ChangeTimeout(T& field, T value) {
    if (field == value)
        return;
    field = value;
    // The reader is not told, unlike in TakeUpTimeouts, so a read already under way finishes with
    // its old time-outs.
    if (PortHandle)
        ApplyTimeouts();
}
