// What the virtual device answers to one request: its register table and the CRC-16
// checked register read, "OK" to an AT command, with everything else echoed.
#pragma once

#include <cstdint>
#include <string>

namespace vdev {

// Registers 0x0000 to 0x00FF exist; register r holds 0x1000 + r.
constexpr std::uint32_t REGISTER_COUNT = 256;
std::uint16_t RegisterValue(std::uint16_t address);

// The longest read one request may ask for, as Modbus allows.
constexpr std::uint16_t MAX_READ_COUNT = 125;

enum class FrameKind {
    ReadRegisters, // a good register read; reply holds the answer
    AtCommand,     // "AT", printable text, CR: reply is "OK" CR LF
    BadCrc,        // the trailing CRC does not match; reply is empty
    Echo,          // anything else; reply is the request itself
};

struct FrameAnswer {
    FrameKind kind;
    std::string reply;
    std::uint16_t receivedCrc = 0; // the frame's last two bytes, high first (BadCrc)
    std::uint16_t expectedCrc = 0; // the CRC of the bytes before them (BadCrc)
};

// An AT command is answered before any CRC is looked at. Otherwise a frame needs at least
// one byte before its two CRC bytes to be checked; shorter ones are echoed.
FrameAnswer AnswerFrame(const std::string& frame);

} // namespace vdev
