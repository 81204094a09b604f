// Any text through the command clean-up and the hex reader: either a conversion error or
// bytes that the writer turns back into the same digits.
#include "exchange/func.h"
#include "platform/Exception.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string stripped = func::StripSpaces(text);
    if (stripped.find(' ') != std::string::npos)
        std::abort();
    std::string bytes;
    try {
        bytes = func::HexToBytes(stripped);
    } catch (const platform::EConvertError& e) {
        // The message names a pair that really is bad.
        const std::string& m = e.Message();
        if (m.size() < 5 || m.compare(0, 2, "'$") != 0)
            std::abort();
        const std::string pair = m.substr(2, 2);
        if (IsHexDigit(pair[0]) && IsHexDigit(pair[1]))
            std::abort();
        return 0;
    }
    if (bytes.size() != stripped.size() / 2)
        std::abort();
    const std::string even = stripped.substr(0, bytes.size() * 2);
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
