// TComm: a non-visual component that owns one serial port. The owner sets the name, line
// settings and time-outs, opens the port, queues blocks with SendData, and receives every
// block and line event as an event raised on its own thread.
#pragma once

#include "platform/Messages.h"
#include "platform/TComponent.h"
#include "platform/Types.h"
#include "serial/ECommsError.h"
#include "serial/LineEnums.h"
#include "serial/ReceiveBacklog.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

using TNotifyEvent = std::function<void(platform::TObject* Sender)>;
// Buffer is valid only while the handler runs; one zero byte follows its BufferLength bytes.
using TReceiveDataEvent =
    std::function<void(platform::TObject* Sender, void* Buffer, std::uint16_t BufferLength)>;
using TReceiveErrorEvent =
    std::function<void(platform::TObject* Sender, platform::DWORD EventMask)>;
using TModemStateChangeEvent =
    std::function<void(platform::TObject* Sender, platform::DWORD ModemEvent)>;
using TSendDataEmptyEvent = std::function<void(platform::TObject* Sender)>;
// Number: the block's, as SendNumber gave it when it was queued; At: when its write completed.
using TBlockWrittenEvent = std::function<void(platform::TObject* Sender, std::uint64_t Number,
                                              std::chrono::steady_clock::time_point At)>;

namespace platform {
struct DCB;
}

// What became of a block handed to Send.
enum class TSendResult : std::uint8_t {
    Queued,        // handed to the writer
    PortClosed,    // no port is open
    NothingToSend, // no bytes
    PortLost,      // a worker has ended on a fault, as when the device has gone away
    NotQueued      // no memory for the copy, or the writer's queue is full
};

// Why a send went nowhere, for the window and the runner alike: "no port is open", "port
// NAME has been lost (the device has gone away)" ("the port ..." without a name), "the port
// could not take the command"; empty for a send that was queued or had nothing to send.
std::string SendRefusal(TSendResult result, std::string_view port = {});

class TReadThread;
class TWriteThread;
class TComm;

// A run's reads for as long as it lives: BeginRunReads now, EndRunReads when it goes, on
// every way out of the run.
class TRunReads {
public:
    explicit TRunReads(TComm& comm);
    ~TRunReads();
    TRunReads(const TRunReads&) = delete;
    TRunReads& operator=(const TRunReads&) = delete;

private:
    TComm& comm_;
};

class TComm : public platform::TComponent {
public:
    explicit TComm(platform::TComponent* owner, bool designing = false);
    ~TComm() override;

    // Raises ECommsError; nothing is left open on failure.
    void OpenPort();
    // Never raises; does nothing when the port is closed.
    void ClosePort();
    // True when the block has been queued to the writer. Never raises.
    bool SendData(const void* data, std::uint16_t count);
    // SendData for an owner that tells the operator why nothing was sent. Unlike SendData
    // it queues nothing to a lost port: with its reader or writer gone, the bytes would
    // not reach the device. Never raises.
    TSendResult Send(const void* data, std::uint16_t count);
    bool Opened() const { return PortHandle != nullptr; }
    // Whether every block queued so far has been written, or dropped by a close: an
    // OnSendDataEmpty raised before the latest queueing reports a spell that is over, and
    // an owner that paces its sends on the report tells the two apart here.
    bool SendIdle() const { return WriterIdle.load(); }
    // The number of the block most recently queued by SendData or Send; they count from 1
    // over the component's life, and OnBlockWritten names its block by it.
    std::uint64_t SendNumber() const { return FSendNumber; }
    // While OnReceiveData runs: when the block's first byte came from the port, on the
    // steady clock (where the system cannot tell, when its read completed).
    std::optional<std::chrono::steady_clock::time_point> ReceivedAt() const { return FReceivedAt; }
    // The line settings the open port really carries, read back from the device: a
    // setting it refused or cannot carry shows here as what it kept. False when closed.
    bool LineSettingsInEffect(platform::DCB* dcb) const;
    // Whether the open port's line settings are kept by the server it is reached through,
    // out of reach of this program: what it is given is then only what was asked.
    bool LineSettingsSetByServer() const;
    // The modem input lines that are on (MS_*); false when closed or the device has none.
    bool ModemStatus(platform::DWORD* modemStat) const;
    // A descriptor that turns readable when a modem input line changes, to watch in place
    // of reading the lines now and then; -1 when closed or the device or system cannot
    // tell (then read them now and then). TakeModemChange reads it empty.
    int ModemChangeDescriptor() const;
    void TakeModemChange() const;

    // The most bytes one received block holds; a block is shorter whenever the reader found
    // no more waiting (under the described time-outs: once the line was quiet for
    // ReadIntervalTimeout).
    static constexpr std::size_t MAX_RECEIVED_BLOCK = 2048;

    // While a run is under way the reader hands over each read as soon as bytes are there
    // (ReadIntervalTimeout and ReadTotalTimeoutMultiplier MAXDWORD with
    // RUN_READ_TOTAL_TIMEOUT), and the run joins a reply's pieces itself. The time-out
    // properties keep their values and are applied again by EndRunReads, by ClosePort, and
    // when changed after it. A read already outstanding when either switches ends with
    // what it holds, so that the next read takes up the time-outs switched to.
    // Begun while closed, the next OpenPort opens with them, so that its first read is a
    // run's already; ClosePort ends them. Never raise.
    void BeginRunReads();
    void EndRunReads();
    bool RunReads() const { return FRunReads; }
    // A read of a run that sees no byte for this long completes empty, which ends the
    // reader as a read of nothing does: some seven weeks, as long as the system allows.
    static constexpr platform::DWORD RUN_READ_TOTAL_TIMEOUT = 0xFFFFFFFEu;

    // Hands each received block still queued for OnReceiveData to handler (when set), in
    // order, and releases it: for an owner that closes for good and must keep what the
    // reader had already delivered. Call after ClosePort, so that no more can come.
    void TakeQueuedData(const TReceiveDataEvent& handler);
    // True while open once the reader or the writer has ended on its own, which they do
    // only on a fault they cannot handle, such as the device going away.
    bool PortLost() const;

    // Published properties, in their stored order. CommName and Parity are stored
    // straight away with no comparison and nothing applied.
    const std::string& CommName() const { return FCommName; }
    void SetCommName(std::string value) { FCommName = std::move(value); }
    platform::DWORD BaudRate() const { return FBaudRate; }
    void SetBaudRate(platform::DWORD value);
    bool ParityCheck() const { return FParityCheck; }
    void SetParityCheck(bool value);
    bool Outx_CtsFlow() const { return FOutx_CtsFlow; }
    void SetOutx_CtsFlow(bool value);
    bool Outx_DsrFlow() const { return FOutx_DsrFlow; }
    void SetOutx_DsrFlow(bool value);
    TDtrControl DtrControl() const { return FDtrControl; }
    void SetDtrControl(TDtrControl value);
    bool DsrSensitivity() const { return FDsrSensitivity; }
    void SetDsrSensitivity(bool value);
    bool TxContinueOnXoff() const { return FTxContinueOnXoff; }
    void SetTxContinueOnXoff(bool value);
    bool Outx_XonXoffFlow() const { return FOutx_XonXoffFlow; }
    void SetOutx_XonXoffFlow(bool value);
    bool Inx_XonXoffFlow() const { return FInx_XonXoffFlow; }
    void SetInx_XonXoffFlow(bool value);
    bool ReplaceWhenParityError() const { return FReplaceWhenParityError; }
    void SetReplaceWhenParityError(bool value);
    bool IgnoreNullChar() const { return FIgnoreNullChar; }
    void SetIgnoreNullChar(bool value);
    TRtsControl RtsControl() const { return FRtsControl; }
    void SetRtsControl(TRtsControl value);
    platform::WORD XonLimit() const { return FXonLimit; }
    void SetXonLimit(platform::WORD value);
    platform::WORD XoffLimit() const { return FXoffLimit; }
    void SetXoffLimit(platform::WORD value);
    TByteSize ByteSize() const { return FByteSize; }
    void SetByteSize(TByteSize value);
    TParity Parity() const { return FParity; }
    void SetParity(TParity value) { FParity = value; }
    TStopBits StopBits() const { return FStopBits; }
    void SetStopBits(TStopBits value);
    char XonChar() const { return FXonChar; }
    void SetXonChar(char value);
    char XoffChar() const { return FXoffChar; }
    void SetXoffChar(char value);
    char ReplacedChar() const { return FReplacedChar; }
    void SetReplacedChar(char value);
    platform::DWORD ReadIntervalTimeout() const { return FReadIntervalTimeout; }
    void SetReadIntervalTimeout(platform::DWORD value);
    platform::DWORD ReadTotalTimeoutMultiplier() const { return FReadTotalTimeoutMultiplier; }
    void SetReadTotalTimeoutMultiplier(platform::DWORD value);
    platform::DWORD ReadTotalTimeoutConstant() const { return FReadTotalTimeoutConstant; }
    void SetReadTotalTimeoutConstant(platform::DWORD value);
    platform::DWORD WriteTotalTimeoutMultiplier() const { return FWriteTotalTimeoutMultiplier; }
    void SetWriteTotalTimeoutMultiplier(platform::DWORD value);
    platform::DWORD WriteTotalTimeoutConstant() const { return FWriteTotalTimeoutConstant; }
    void SetWriteTotalTimeoutConstant(platform::DWORD value);

    // Events: raised only when assigned, always on the owner's thread.
    TReceiveDataEvent OnReceiveData;
    TNotifyEvent OnRequestHangup;
    TReceiveErrorEvent OnReceiveError;
    TModemStateChangeEvent OnModemStateChange;
    TSendDataEmptyEvent OnSendDataEmpty;
    TBlockWrittenEvent OnBlockWritten;

private:
    TSendResult Queue(const void* data, std::uint16_t count);
    void StopReader();
    void StopWriter();
    void ApplyLineSettings();
    void ApplyTimeouts();
    // ApplyTimeouts on an open port, and its reader's next read takes them up.
    void TakeUpTimeouts();
    void HandleNotification(platform::TMessage& message);
    // One received block (a UM_PORTDATA message's parameters) to the handler, if any.
    void DeliverBlock(const TReceiveDataEvent& handler, platform::WPARAM wParam,
                      platform::LPARAM lParam);
    void PublishProperties();
    template <class T>
    void ChangeLine(T& field, T value);
    template <class T>
    void ChangeTimeout(T& field, T value);

    std::unique_ptr<TReadThread> Reader;
    std::unique_ptr<TWriteThread> Writer;
    platform::HANDLE PortHandle = nullptr;
    platform::HANDLE CloseEvent = nullptr;
    platform::HWND NotifyWindow = nullptr;
    // Counts the opens; a hang-up request names the open whose thread posted it, and one
    // that names an earlier open is dropped: that port has been closed already.
    platform::LPARAM OpenSerial = 0;
    // Shared by reference with the writer, which only ever sets it.
    std::atomic<bool> WriterIdle{true};
    std::uint64_t FSendNumber = 0;
    bool FRunReads = false;
    std::optional<std::chrono::steady_clock::time_point> FReceivedAt;
    // Shared with every reader; outlives the port so that blocks still queued from an
    // earlier open count too.
    ReceiveBacklog Backlog;

    std::string FCommName = "COM2";
    platform::DWORD FBaudRate = 9600;
    bool FParityCheck = false;
    bool FOutx_CtsFlow = false;
    bool FOutx_DsrFlow = false;
    TDtrControl FDtrControl = TDtrControl::DtrEnable;
    bool FDsrSensitivity = false;
    bool FTxContinueOnXoff = true;
    bool FOutx_XonXoffFlow = true;
    bool FInx_XonXoffFlow = true;
    bool FReplaceWhenParityError = false;
    bool FIgnoreNullChar = false;
    TRtsControl FRtsControl = TRtsControl::RtsEnable;
    platform::WORD FXonLimit = 500;
    platform::WORD FXoffLimit = 500;
    TByteSize FByteSize = TByteSize::_8;
    TParity FParity = TParity::None;
    TStopBits FStopBits = TStopBits::_1;
    char FXonChar = 17;
    char FXoffChar = 19;
    char FReplacedChar = 0;
    platform::DWORD FReadIntervalTimeout = 100;
    platform::DWORD FReadTotalTimeoutMultiplier = 0;
    platform::DWORD FReadTotalTimeoutConstant = 0;
    platform::DWORD FWriteTotalTimeoutMultiplier = 0;
    platform::DWORD FWriteTotalTimeoutConstant = 0;

    // An unstarted thread is discarded at once rather than waited for.
    bool ThreadsStarted = false;
};
