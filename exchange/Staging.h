// The command box's text rules: the clean-up that turns a command text into bytes, the
// text a staged row becomes with its CRC pairs, and the bytes "Run" may hand to the port.
#pragma once

#include "exchange/CrcPresets.h"
#include "platform/Exception.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace Staging {

// SendData takes a 16-bit count; a longer command would be cut short, so it is refused.
inline constexpr std::size_t MAX_COMMAND_LENGTH = 65535;

// A command with more bytes than one SendData can carry.
class ECommandTooLong : public platform::Exception {
public:
    explicit ECommandTooLong(std::size_t length);
};

// Trim, drop every space, read the digit pairs; a text they refuse that holds a quote is
// read as pairs and quoted texts (CommandText::ToBytes). Raises platform::EConvertError.
std::string CleanUp(const std::string& text);

// The CRC of the bytes as it is appended, in the preset's byte order: "78 8E " for
// 01 03 00 00 00 01 with the default preset (high byte first).
std::string CrcPairs(const std::string& commandBytes,
                     const CrcPresets::TCrcPreset& preset = CrcPresets::Default());

// What the command box holds after staging rowText: its command part (the whole text when
// it carries no expected reply) unchanged, or with "Add CRC" that text, one space and the
// CRC pairs of its bytes. The bytes are read either way, so
// a bad command raises platform::EConvertError whatever addCrc says.
std::string StagedText(const std::string& rowText, bool addCrc,
                       const CrcPresets::TCrcPreset& preset = CrcPresets::Default());

// The bytes "Run" sends for the box's text. Raises platform::EConvertError, and
// ECommandTooLong beyond MAX_COMMAND_LENGTH bytes.
std::string BytesToSend(const std::string& boxText);

} // namespace Staging
