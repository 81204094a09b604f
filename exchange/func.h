// Module func: the command text codec (hex digit pairs <-> bytes) and the CRC-16 that a
// staged command carries. Byte strings are std::string: any byte, zero included. Texts are
// UTF-8 in which a byte that does not begin a complete, valid sequence (one kept from an
// undecodable file) stands alone as one character, as the window's grid shows it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace func {

// CRC-16/UMTS (poly 0x8005, init 0, unreflected, no final XOR; CrcPresets::Default()) of
// the first `count` bytes; 0 when count is 0 or below. count must not exceed data's length.
std::uint16_t Crc16(const std::string& data, std::int32_t count);

// Each byte as two upper-case digits and one space, the last one included.
std::string BytesToHex(const std::string& bytes);

// The written form without its final space, as a cell or a message shows bytes.
std::string HexText(std::string_view bytes);

// The text without its spaces (code 32 only).
std::string StripSpaces(const std::string& text);

// Reads consecutive pairs of characters, each two hex digits; an odd last character is not
// looked at. Raises platform::EConvertError, naming the pair's two characters, on the
// first pair that is not two hex digits, giving nothing.
std::string HexToBytes(const std::string& text);

// HexToBytes(StripSpaces(text)), with the characters counted as they stand in the text:
// two kept bytes with a space between them stay two characters, not one UTF-8 sequence.
std::string SpacedHexToBytes(const std::string& text);

// The value of a pair of two hex digits (either case), else -1; one character or three are
// no pair.
int PairValue(std::string_view pair);

// The length in bytes of the character that starts at text[at] (at < text.size()): 2 to 4
// for a valid UTF-8 sequence (no overlong form, no surrogate, nothing past U+10FFFF),
// else 1.
std::size_t CharacterLength(std::string_view text, std::size_t at);

} // namespace func
