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

// A row's command part staged: the text the command box holds, and the bytes "Run" sends for
// that text, read on the way so that the command is read once.
class TStaged {
public:
    // The command's bytes are read whatever addCrc says, so a bad command raises
    // platform::EConvertError either way.
    TStaged(const std::string& command, bool addCrc,
            const CrcPresets::TCrcPreset& preset = CrcPresets::Default());

    // The command unchanged, or with "Add CRC" the command, one space and the CRC pairs of
    // its bytes.
    const std::string& Text() const { return text_; }
    // BytesToSend(Text()), with its errors.
    std::string Bytes() const;

private:
    std::string text_;
    std::string bytes_;
    // Whether bytes_ are Text()'s. A command that does not read whole (an odd last digit, a
    // control character at its end) would read otherwise with the CRC pairs after it, so
    // its box text is read as "Run" reads it.
    bool bytesKnown_ = false;
};

// What the command box holds after staging rowText: TStaged(its command part, the whole text
// when it carries no expected reply).Text().
std::string StagedText(const std::string& rowText, bool addCrc,
                       const CrcPresets::TCrcPreset& preset = CrcPresets::Default());

// The bytes "Run" sends for the box's text. Raises platform::EConvertError, and
// ECommandTooLong beyond MAX_COMMAND_LENGTH bytes.
std::string BytesToSend(const std::string& boxText);

} // namespace Staging
