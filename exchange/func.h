// Module func: the command text codec (hex digit pairs <-> bytes) and the CRC-16 that a
// staged command carries. Byte strings are std::string: any byte, zero included.
#pragma once

#include <cstdint>
#include <string>

namespace func {

// CRC-16/UMTS (poly 0x8005, init 0, unreflected, no final XOR; CrcPresets::Default()) of
// the first `count` bytes; 0 when count is 0 or below. count must not exceed data's length.
std::uint16_t Crc16(const std::string& data, std::int32_t count);

// Each byte as two upper-case digits and one space, the last one included.
std::string BytesToHex(const std::string& bytes);

// The text without its spaces (code 32 only).
std::string StripSpaces(const std::string& text);

// Reads consecutive digit pairs; an odd last character is not looked at. Raises
// platform::EConvertError on the first pair that is not two hex digits, giving nothing.
std::string HexToBytes(const std::string& text);

} // namespace func
