// What the tests of remote ports send, ask for and read back, on either backend.
#pragma once

#include "platform/Comm.h"

#include <string>

namespace testsupport {

// Every byte value `rounds` times, then a run of 0xFF, which is doubled on the wire.
inline std::string EveryByte(int rounds) {
    std::string bytes;
    for (int round = 0; round < rounds; ++round)
        for (int value = 0; value < 256; ++value)
            bytes.push_back(static_cast<char>(value));
    bytes.append(300, '\xff');
    return bytes;
}

// A line with these settings and no flow control.
inline platform::DCB LineOf(platform::DWORD baud, platform::BYTE bits, platform::BYTE parity,
                            platform::BYTE stop) {
    platform::DCB dcb{};
    dcb.BaudRate = baud;
    dcb.ByteSize = bits;
    dcb.Parity = parity;
    dcb.StopBits = stop;
    dcb.Flags = platform::DCB::fBinary;
    return dcb;
}

// Why the open of `name` just failed, as the operator reads it (the window's status bar,
// keldora-run).
inline std::string WhyOpenFailed(const std::string& name) {
    const platform::DWORD error = platform::GetLastError();
    return platform::DescribeOpenFailure(name, error, platform::GetLastSystemError());
}

} // namespace testsupport
