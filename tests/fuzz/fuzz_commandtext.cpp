// Any text through the command clean-up and the hex reader: either a conversion error or
// bytes that the writer turns back into the same digits. The command reader with quoted
// text agrees with the hex reader on every text without a quote and every text it takes,
// and names a character of the text in every error of its own.
#include "exchange/CommandText.h"
#include "exchange/Staging.h"
#include "exchange/func.h"
#include "platform/Exception.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

std::string Upper(std::string s) {
    for (auto& c : s)
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Where each character of the text starts, and the text's end.
std::vector<std::size_t> CharacterStarts(const std::string& text) {
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < text.size(); at += func::CharacterLength(text, at))
        starts.push_back(at);
    starts.push_back(text.size());
    return starts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string stripped = func::StripSpaces(text);
    if (stripped.find(' ') != std::string::npos)
        std::abort();
    // Without bytes past ASCII no two characters can join once the spaces have gone.
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string spaced, plain;
        try {
            spaced = func::SpacedHexToBytes(text);
        } catch (const platform::EConvertError& e) {
            spaced = "error " + e.Message();
        }
        try {
            plain = func::HexToBytes(stripped);
        } catch (const platform::EConvertError& e) {
            plain = "error " + e.Message();
        }
        if (spaced != plain)
            std::abort();
    }
    {
        // The bytes of a command may themselves read "error ...": each side says which it is.
        std::string hex, command;
        bool hexFailed = false, commandFailed = false;
        try {
            hex = func::SpacedHexToBytes(CommandText::TrimControls(text));
        } catch (const platform::EConvertError& e) {
            hex = "error " + e.Message();
            hexFailed = true;
        }
        try {
            command = CommandText::ToBytes(text);
        } catch (const platform::EConvertError& e) {
            command = "error " + e.Message();
            commandFailed = true;
            const std::size_t at = command.find("' at character ");
            if (at != std::string::npos && std::strtoul(command.c_str() + at + 15, nullptr, 10) >
                                               CharacterStarts(text).size() - 1)
                std::abort();
        }
        const bool quoted = text.find('"') != std::string::npos;
        if ((!quoted || !hexFailed) && (hex != command || hexFailed != commandFailed))
            std::abort();
        if (quoted && hexFailed && commandFailed &&
            command.find("' at character ") == std::string::npos)
            std::abort();
    }
    const std::vector<std::size_t> starts = CharacterStarts(stripped);
    const std::size_t characters = starts.size() - 1;
    std::string bytes;
    try {
        bytes = func::HexToBytes(stripped);
    } catch (const platform::EConvertError& e) {
        // The message names a pair of the text, two whole characters at a pair's place,
        // that really is bad.
        static const std::string tail = "' is not a valid integer value";
        const std::string& m = e.Message();
        if (m.size() < 2 + tail.size() || m.compare(0, 2, "'$") != 0 ||
            m.compare(m.size() - tail.size(), tail.size(), tail) != 0)
            std::abort();
        const std::string pair = m.substr(2, m.size() - 2 - tail.size());
        bool found = false;
        for (std::size_t k = 0; k + 2 <= characters && !found; k += 2)
            found = stripped.compare(starts[k], starts[k + 2] - starts[k], pair) == 0 &&
                    starts[k + 2] - starts[k] == pair.size();
        if (!found || (pair.size() == 2 && IsHexDigit(pair[0]) && IsHexDigit(pair[1])))
            std::abort();
        return 0;
    }
    if (bytes.size() != characters / 2)
        std::abort();
    const std::string even = stripped.substr(0, starts[bytes.size() * 2]);
    if (func::StripSpaces(func::BytesToHex(bytes)) != Upper(even))
        std::abort();
    const auto crc = func::Crc16(bytes, static_cast<std::int32_t>(bytes.size()));
    std::string framed = bytes;
    framed += static_cast<char>(crc >> 8);
    framed += static_cast<char>(crc & 0xFF);
    if (func::Crc16(framed, static_cast<std::int32_t>(framed.size())) != 0)
        std::abort();
    return 0;
}
