// The line both ends of the port tests use: raw 8N1 at 9600, no flow control, no character
// taken out of the stream, every queue emptied.
#pragma once

#include "platform/Comm.h"

namespace testsupport {

// Gives false, with the last error set, when the port refuses the settings.
inline bool SetRawLine(platform::HANDLE port) {
    using namespace platform;
    DCB dcb{};
    if (!GetCommState(port, &dcb))
        return false;
    dcb.BaudRate = 9600;
    dcb.Flags = DCB::fBinary;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    if (!SetCommState(port, &dcb))
        return false;
    PurgeComm(port, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    return true;
}

} // namespace testsupport
