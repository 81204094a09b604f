// The line settings the operator chooses for the port, as one value: how they reach
// Comm1's properties, how the device's read-back compares with them, and their short
// form for the status bar ("115200 8N1"). The defaults are the window's own values.
#pragma once

#include "serial/LineEnums.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {
struct DCB;
}
class TComm;

enum class TFlowControl : std::uint8_t { None, RtsCts, XonXoff };

struct TLineSettings {
    std::uint32_t BaudRate = 9600;
    TByteSize ByteSize = TByteSize::_8;
    TParity Parity = TParity::None;
    TStopBits StopBits = TStopBits::_1;
    TFlowControl Flow = TFlowControl::None;
    bool Dtr = false;
    bool Rts = false;

    bool operator==(const TLineSettings&) const = default;

    // Sets Comm1's properties; an open port takes them at once.
    void ApplyTo(TComm& comm) const;
    // What a device's DCB stands for in these terms.
    static TLineSettings FromDcb(const platform::DCB& dcb);
    // "8N1", "7E1.5": data bits, parity, stop bits.
    std::string Format() const;
    // The line's time for one byte: its start bit, data bits, parity bit and stop bits.
    std::chrono::microseconds ByteTime() const;
    // "115200 8N1", then the flow control and the lines held on, if any.
    std::string Summary() const;
    // The settings of this value that `inEffect` lacks, in words ("7 data bits", "even
    // parity"); empty when the device took them all.
    std::vector<std::string> NotTaken(const TLineSettings& inEffect) const;
};

// The rates the baud box offers; any other rate in the range below can be typed.
const std::vector<std::uint32_t>& UsualBaudRates();
// The rates a serial driver takes: from the slowest to the fastest of the standard ones.
// Outside them a UART refuses the whole setting, leaving the line as it was.
inline constexpr std::uint32_t MIN_BAUD_RATE = 50;
inline constexpr std::uint32_t MAX_BAUD_RATE = 4000000;
inline bool BaudRateAccepted(std::uint64_t rate) {
    return rate >= MIN_BAUD_RATE && rate <= MAX_BAUD_RATE;
}
