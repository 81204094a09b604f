#include "platform/win32/Internal.h"

#include <cctype>
#include <cstring>
#include <string>

namespace platform {

namespace win32 {

namespace {

// COM1 to COM9 are reserved device names that Windows finds under any path; COM10 and
// above exist only in the device namespace, so they need the "\\.\" prefix. Every other
// name (a path, a prefixed name, a file) goes through as it is.
std::string DeviceName(const char* name) {
    const std::size_t length = std::strlen(name);
    if (length < 5 || (name[0] != 'C' && name[0] != 'c') || (name[1] != 'O' && name[1] != 'o') ||
        (name[2] != 'M' && name[2] != 'm'))
        return name;
    for (std::size_t i = 3; i < length; ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            return name;
    return std::string("\\\\.\\") + name;
}

} // namespace

} // namespace win32

HANDLE CreateFileA(const char* fileName, DWORD desiredAccess, DWORD shareMode,
                   void* securityAttributes, DWORD creationDisposition, DWORD flagsAndAttributes,
                   HANDLE templateFile) {
    if (!fileName) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // A port on a serial server: connected to as typed, never looked for as a path.
    if (IsRemoteName(fileName))
        return win32::OpenRemotePort(fileName);
    return ::CreateFileA(win32::DeviceName(fileName).c_str(), desiredAccess, shareMode,
                         static_cast<LPSECURITY_ATTRIBUTES>(securityAttributes),
                         creationDisposition, flagsAndAttributes, win32::Native(templateFile));
}

DWORD GetFileType(HANDLE file) {
    if (win32::FindRemotePort(file))
        return FILE_TYPE_CHAR;
    return ::GetFileType(win32::Native(file));
}

// A serial server's queues are its own; the sizes asked for are taken as they are.
BOOL SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue) {
    if (win32::FindRemotePort(port))
        return TRUE;
    return ::SetupComm(win32::Native(port), inQueue, outQueue);
}

BOOL PurgeComm(HANDLE port, DWORD flags) {
    if (const auto remote = win32::FindRemotePort(port))
        return remote->Purge(flags);
    const BOOL purged = ::PurgeComm(win32::Native(port), flags);
    if (purged && (flags & PURGE_RXABORT))
        win32::CancelPending(port, win32::PendingKind::Read);
    if (purged && (flags & PURGE_TXABORT))
        win32::CancelPending(port, win32::PendingKind::Write);
    return purged;
}

// The flags word and the real record's bit fields occupy the same 32 bits.
BOOL GetCommState(HANDLE port, DCB* dcb) {
    if (!dcb) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (const auto remote = win32::FindRemotePort(port))
        return remote->GetState(dcb);
    ::DCB native{};
    native.DCBlength = sizeof native;
    if (!::GetCommState(win32::Native(port), &native))
        return FALSE;
    std::memcpy(static_cast<void*>(dcb), &native, sizeof native);
    return TRUE;
}

BOOL SetCommState(HANDLE port, DCB* dcb) {
    if (!dcb) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (const auto remote = win32::FindRemotePort(port))
        return remote->SetState(*dcb);
    ::DCB native;
    std::memcpy(&native, dcb, sizeof native);
    return ::SetCommState(win32::Native(port), &native);
}

BOOL GetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) {
    if (!timeouts) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (const auto remote = win32::FindRemotePort(port))
        return remote->GetTimeouts(timeouts);
    ::COMMTIMEOUTS native{};
    if (!::GetCommTimeouts(win32::Native(port), &native))
        return FALSE;
    *timeouts = COMMTIMEOUTS{native.ReadIntervalTimeout, native.ReadTotalTimeoutMultiplier,
                             native.ReadTotalTimeoutConstant, native.WriteTotalTimeoutMultiplier,
                             native.WriteTotalTimeoutConstant};
    return TRUE;
}

BOOL SetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) {
    if (!timeouts) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (const auto remote = win32::FindRemotePort(port))
        return remote->SetTimeouts(*timeouts);
    ::COMMTIMEOUTS native{timeouts->ReadIntervalTimeout, timeouts->ReadTotalTimeoutMultiplier,
                          timeouts->ReadTotalTimeoutConstant, timeouts->WriteTotalTimeoutMultiplier,
                          timeouts->WriteTotalTimeoutConstant};
    return ::SetCommTimeouts(win32::Native(port), &native);
}

BOOL SetCommMask(HANDLE port, DWORD mask) {
    if (const auto remote = win32::FindRemotePort(port))
        return remote->SetMask(mask);
    const BOOL set = ::SetCommMask(win32::Native(port), mask);
    if (set)
        win32::EndQuietEventWaits(port, false);
    return set;
}

BOOL GetCommMask(HANDLE port, DWORD* mask) {
    if (const auto remote = win32::FindRemotePort(port)) {
        if (!mask) {
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        return remote->GetMask(mask);
    }
    return ::GetCommMask(win32::Native(port), win32::Native(mask));
}

BOOL WaitCommEvent(HANDLE port, DWORD* eventMask, OVERLAPPED* overlapped) {
    if (const auto remote = win32::FindRemotePort(port))
        return remote->WaitEvent(eventMask, overlapped);
    if (overlapped)
        win32::Untrack(overlapped);
    if (::WaitCommEvent(win32::Native(port), win32::Native(eventMask), win32::Native(overlapped)))
        return TRUE;
    // Wine refuses the wait on a device without line-event counters; Windows' drivers
    // all have them. Such a line never raises an event, so the wait just stays pending.
    if (::GetLastError() == ERROR_NOT_SUPPORTED && eventMask && overlapped && overlapped->hEvent) {
        win32::StartQuietEventWait(port, eventMask, overlapped);
        ::SetLastError(ERROR_IO_PENDING);
    }
    return FALSE;
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead,
              OVERLAPPED* overlapped) {
    if (const auto remote = win32::FindRemotePort(file))
        return remote->Read(buffer, bytesToRead, bytesRead, overlapped);
    if (overlapped)
        win32::Untrack(overlapped);
    const BOOL done = ::ReadFile(win32::Native(file), buffer, bytesToRead, win32::Native(bytesRead),
                                 win32::Native(overlapped));
    if (!done && overlapped && ::GetLastError() == ERROR_IO_PENDING)
        win32::TrackPending(file, overlapped, win32::PendingKind::Read);
    return done;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten,
               OVERLAPPED* overlapped) {
    if (const auto remote = win32::FindRemotePort(file))
        return remote->Write(buffer, bytesToWrite, bytesWritten, overlapped);
    if (overlapped)
        win32::Untrack(overlapped);
    const BOOL done = ::WriteFile(win32::Native(file), buffer, bytesToWrite,
                                  win32::Native(bytesWritten), win32::Native(overlapped));
    if (!done && overlapped && ::GetLastError() == ERROR_IO_PENDING)
        win32::TrackPending(file, overlapped, win32::PendingKind::Write);
    return done;
}

BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* bytesTransferred, BOOL wait) {
    if (const auto remote = win32::FindRemotePort(file))
        return remote->OverlappedResult(overlapped, bytesTransferred, wait);
    BOOL done = ::GetOverlappedResult(win32::Native(file), win32::Native(overlapped),
                                      win32::Native(bytesTransferred), wait);
    // A read that ran into its total time-out ends with STATUS_TIMEOUT, a success status:
    // Windows gives TRUE and the bytes so far, Wine an ERROR_TIMEOUT failure.
    constexpr ULONG_PTR statusTimeout = 0x102;
    if (!done && overlapped && overlapped->Internal == statusTimeout) {
        if (bytesTransferred)
            *bytesTransferred = static_cast<DWORD>(overlapped->InternalHigh);
        ::SetLastError(ERROR_SUCCESS);
        done = TRUE;
    }
    if (overlapped && (done || ::GetLastError() != ERROR_IO_INCOMPLETE))
        win32::Untrack(overlapped);
    return done;
}

BOOL ClearCommError(HANDLE port, DWORD* errors, COMSTAT* stat) {
    if (const auto remote = win32::FindRemotePort(port))
        return remote->ClearError(errors, stat);
    ::COMSTAT native{};
    if (!::ClearCommError(win32::Native(port), win32::Native(errors), stat ? &native : nullptr))
        return FALSE;
    if (stat) {
        // The status bits head the record in both; only the queue counts follow them.
        std::memcpy(&stat->Flags, &native, sizeof stat->Flags);
        stat->cbInQue = native.cbInQue;
        stat->cbOutQue = native.cbOutQue;
    }
    return TRUE;
}

// Only an event mask with EV_CTS and EV_DSR tells of those lines here, and the reader's
// wait owns the mask.
int ModemChangeDescriptor(HANDLE /*port*/) {
    return -1;
}

bool TakeModemChange(HANDLE /*port*/) {
    return false;
}

// The driver fills the read's buffer itself and says only when the read has completed.
bool ReadFirstByteTime(HANDLE /*port*/, std::chrono::steady_clock::time_point* /*at*/) {
    return false;
}

bool LineSettingsSetByServer(HANDLE port) {
    const auto remote = win32::FindRemotePort(port);
    return remote && remote->SettingsByServer();
}

// A local port's driver reports what it holds; a serial server's answers say what it took.
BOOL GetCommStateInEffect(HANDLE port, DCB* dcb) {
    if (!dcb) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (const auto remote = win32::FindRemotePort(port))
        return remote->StateInEffect(dcb);
    return GetCommState(port, dcb);
}

BOOL GetCommModemStatus(HANDLE port, DWORD* modemStat) {
    if (!modemStat) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (const auto remote = win32::FindRemotePort(port))
        return remote->ModemStatus(modemStat);
    ::DWORD stat = 0;
    if (!::GetCommModemStatus(win32::Native(port), &stat))
        return FALSE;
    *modemStat = stat;
    return TRUE;
}

} // namespace platform
