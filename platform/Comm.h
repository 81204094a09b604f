// Opening devices and the serial-port functions the component calls, with the records
// they take. Each function returns and fails as the system describes it; on failure
// the reason is left for GetLastError.
#pragma once

#include "platform/Types.h"

#include <chrono>
#include <string>

namespace platform {

// Line configuration. The flags word holds the one-bit and two-bit fields below.
struct DCB {
    DWORD DCBlength = sizeof(DCB);
    DWORD BaudRate = 0;
    DWORD Flags = 0;
    WORD wReserved = 0;
    WORD XonLim = 0;
    WORD XoffLim = 0;
    BYTE ByteSize = 0;
    BYTE Parity = 0;
    BYTE StopBits = 0;
    char XonChar = 0;
    char XoffChar = 0;
    char ErrorChar = 0;
    char EofChar = 0;
    char EvtChar = 0;
    WORD wReserved1 = 0;

    static constexpr DWORD fBinary = 0x0001;
    static constexpr DWORD fParity = 0x0002;
    static constexpr DWORD fOutxCtsFlow = 0x0004;
    static constexpr DWORD fOutxDsrFlow = 0x0008;
    static constexpr DWORD fDtrControlShift = 4; // two bits
    static constexpr DWORD fDtrControlMask = 0x0030;
    static constexpr DWORD fDsrSensitivity = 0x0040;
    static constexpr DWORD fTXContinueOnXoff = 0x0080;
    static constexpr DWORD fOutX = 0x0100;
    static constexpr DWORD fInX = 0x0200;
    static constexpr DWORD fErrorChar = 0x0400;
    static constexpr DWORD fNull = 0x0800;
    static constexpr DWORD fRtsControlShift = 12; // two bits
    static constexpr DWORD fRtsControlMask = 0x3000;
    static constexpr DWORD fAbortOnError = 0x4000;
};

inline constexpr BYTE NOPARITY = 0;
inline constexpr BYTE ODDPARITY = 1;
inline constexpr BYTE EVENPARITY = 2;
inline constexpr BYTE MARKPARITY = 3;
inline constexpr BYTE SPACEPARITY = 4;
inline constexpr BYTE ONESTOPBIT = 0;
inline constexpr BYTE ONE5STOPBITS = 1;
inline constexpr BYTE TWOSTOPBITS = 2;
inline constexpr DWORD DTR_CONTROL_DISABLE = 0;
inline constexpr DWORD DTR_CONTROL_ENABLE = 1;
inline constexpr DWORD DTR_CONTROL_HANDSHAKE = 2;
inline constexpr DWORD RTS_CONTROL_DISABLE = 0;
inline constexpr DWORD RTS_CONTROL_ENABLE = 1;
inline constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;
inline constexpr DWORD RTS_CONTROL_TOGGLE = 3;

// Time-outs in milliseconds.
struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout = 0;
    DWORD ReadTotalTimeoutMultiplier = 0;
    DWORD ReadTotalTimeoutConstant = 0;
    DWORD WriteTotalTimeoutMultiplier = 0;
    DWORD WriteTotalTimeoutConstant = 0;
};

struct COMSTAT {
    DWORD Flags = 0;
    DWORD cbInQue = 0;
    DWORD cbOutQue = 0;
};

// Record of one overlapped operation: hEvent is signalled when it completes.
struct OVERLAPPED {
    ULONG_PTR Internal = 0;     // status while pending / of the completion
    ULONG_PTR InternalHigh = 0; // bytes transferred
    DWORD Offset = 0;
    DWORD OffsetHigh = 0;
    HANDLE hEvent = nullptr;
};

// CreateFileA
inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;

// GetFileType
inline constexpr DWORD FILE_TYPE_UNKNOWN = 0;
inline constexpr DWORD FILE_TYPE_DISK = 1;
inline constexpr DWORD FILE_TYPE_CHAR = 2;
inline constexpr DWORD FILE_TYPE_PIPE = 3;

// PurgeComm
inline constexpr DWORD PURGE_TXABORT = 0x0001;
inline constexpr DWORD PURGE_RXABORT = 0x0002;
inline constexpr DWORD PURGE_TXCLEAR = 0x0004;
inline constexpr DWORD PURGE_RXCLEAR = 0x0008;

// SetCommMask / WaitCommEvent
inline constexpr DWORD EV_RXCHAR = 0x0001;
inline constexpr DWORD EV_RXFLAG = 0x0002;
inline constexpr DWORD EV_TXEMPTY = 0x0004;
inline constexpr DWORD EV_CTS = 0x0008;
inline constexpr DWORD EV_DSR = 0x0010;
inline constexpr DWORD EV_RLSD = 0x0020;
inline constexpr DWORD EV_BREAK = 0x0040;
inline constexpr DWORD EV_ERR = 0x0080;
inline constexpr DWORD EV_RING = 0x0100;

// ClearCommError
inline constexpr DWORD CE_RXOVER = 0x0001;
inline constexpr DWORD CE_OVERRUN = 0x0002;
inline constexpr DWORD CE_RXPARITY = 0x0004;
inline constexpr DWORD CE_FRAME = 0x0008;
inline constexpr DWORD CE_BREAK = 0x0010;

// Modem input lines, as GetCommModemStatus gives them.
inline constexpr DWORD MS_CTS_ON = 0x0010;
inline constexpr DWORD MS_DSR_ON = 0x0020;
inline constexpr DWORD MS_RING_ON = 0x0040;
inline constexpr DWORD MS_RLSD_ON = 0x0080;

// Opens a device or file by name. For a port: exclusive across processes, never the
// controlling terminal, not inherited by child processes. "COMn" is the n-th serial
// port, a bare name is a device name, a path is used as it is.
// Gives INVALID_HANDLE_VALUE on failure.
HANDLE CreateFileA(const char* fileName, DWORD desiredAccess, DWORD shareMode,
                   void* securityAttributes, DWORD creationDisposition, DWORD flagsAndAttributes,
                   HANDLE templateFile);

// The system's own number for why the last call on this thread failed (errno on Linux, the
// same as GetLastError on Windows), kept beside GetLastError's portable code; 0 where the
// failure came from no system call.
int GetLastSystemError();
// Why the port `name` could not be opened, worded for the operator and led by the device's
// name where it has one ("/dev/ttyUSB0: busy, held by another program"), from what
// GetLastError and GetLastSystemError gave after CreateFileA failed.
std::string DescribeOpenFailure(const std::string& name, DWORD error, int systemError);

DWORD GetFileType(HANDLE file);
// Sizes of the driver's queues; fails on a handle that is not a serial port.
BOOL SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue);
// Aborts pending reads/writes (they complete with ERROR_OPERATION_ABORTED) and/or
// discards queued input/output.
BOOL PurgeComm(HANDLE port, DWORD flags);
BOOL GetCommState(HANDLE port, DCB* dcb);
// As GetCommState, but what the line really carries where a device keeps a setting it
// cannot carry (a pseudo-terminal reports back the data bits and parity it was given, yet
// always carries 8 data bits and no parity).
BOOL GetCommStateInEffect(HANDLE port, DCB* dcb);
// The modem input lines that are on now (MS_*). Fails (ERROR_INVALID_FUNCTION) on a
// device that has no modem lines, such as a pseudo-terminal.
BOOL GetCommModemStatus(HANDLE port, DWORD* modemStat);
// A descriptor that turns readable when one of the port's modem input lines changes, and
// once more if the device stops telling, for an event loop to watch in place of reading
// the lines now and then; -1 where the device or the system offers none (a pseudo-
// terminal; Windows). TakeModemChange reads it empty; gives whether it had turned readable.
int ModemChangeDescriptor(HANDLE port);
bool TakeModemChange(HANDLE port);
// When the port's last read that completed with bytes took its first byte, on the steady
// clock: a read that ends on a quiet interval completes that long after its last byte, so
// its completion does not say when the bytes began to come. False while a read is pending,
// and where the system cannot tell (Windows).
bool ReadFirstByteTime(HANDLE port, std::chrono::steady_clock::time_point* at);
// Whether the line's settings are kept by whatever serves the port, out of this
// program's reach (a serial server reached by raw TCP): what SetCommState gives is then
// only what was asked.
bool LineSettingsSetByServer(HANDLE port);
// Fails, leaving the line as it was, on any setting the device cannot do.
BOOL SetCommState(HANDLE port, DCB* dcb);
BOOL GetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts);
BOOL SetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts);
BOOL SetCommMask(HANDLE port, DWORD mask);
BOOL GetCommMask(HANDLE port, DWORD* mask);

// Overlapped operations: either complete at once (TRUE, count or mask filled in) or
// fail with ERROR_IO_PENDING and complete later by signalling overlapped->hEvent; they
// make progress while a thread waits on that event. Any other failure is final.
BOOL WaitCommEvent(HANDLE port, DWORD* eventMask, OVERLAPPED* overlapped);
BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead,
              OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten,
               OVERLAPPED* overlapped);
// Collects a completed operation's count; with wait FALSE fails with
// ERROR_IO_INCOMPLETE while it is still pending.
BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* bytesTransferred, BOOL wait);
// Gives and clears the pending CE_ flags.
BOOL ClearCommError(HANDLE port, DWORD* errors, COMSTAT* stat);

} // namespace platform
