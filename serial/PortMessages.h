// The messages between TComm and its reader and writer threads, and the values they carry.
// A message's block is one LocalAlloc of count + 1 bytes: the payload, then a zero byte.
#pragma once

#include "platform/Messages.h"
#include "platform/Types.h"
#include "serial/PortStamp.h"

// To NotifyWindow, on the owner's thread.
inline constexpr platform::UINT UM_PORTDATA =
    platform::WM_USER + 1; // wParam n and the first byte's PortStamp::Short, lParam block
inline constexpr platform::UINT UM_PORTERROR = platform::WM_USER + 2; // lParam CE_ flags
// lParam: the open it belongs to (see TComm), so that a late one never closes a later open.
inline constexpr platform::UINT UM_PORTHANGUP = platform::WM_USER + 3;
inline constexpr platform::UINT UM_PORTMODEM = platform::WM_USER + 4; // lParam MODEM_EVENT_*
inline constexpr platform::UINT UM_PORTSENDIDLE = platform::WM_USER + 5;
// A block has been written completely: wParam its number, lParam the stamp of that moment.
inline constexpr platform::UINT UM_PORTWRITTEN = platform::WM_USER + 6;
// To the writer thread's own queue; shares its value with UM_PORTDATA, the two never meet.
inline constexpr platform::UINT UM_PORTWRITE =
    platform::WM_USER + 1; // wParam n (PortStamp), lParam block

// What OpenPort hands each of the port's two threads before Start; never changed afterwards.
struct TPortHandOver {
    platform::HANDLE PortHandle = nullptr;
    platform::HANDLE CloseEvent = nullptr;
    platform::HWND NotifyWindow = nullptr;
    // Which open of the component the thread serves; carried by its hang-up request.
    platform::LPARAM OpenSerial = 0;

    // Asks the owner to close this open of the port, which has failed.
    void RequestHangup() const {
        platform::PostMessageA(NotifyWindow, UM_PORTHANGUP, 0, OpenSerial);
    }
};

inline constexpr platform::DWORD MODEM_EVENT_RING = 4;
inline constexpr platform::DWORD MODEM_EVENT_RLSD = 8;

// Every read asks for this many bytes, so no received block is longer.
inline constexpr platform::DWORD READ_BUFFER_SIZE = 2048;
