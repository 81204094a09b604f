#include "exchange/func.h"

#include "exchange/CrcPreset.h"
#include "platform/Exception.h"

namespace func {
namespace {

int DigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

std::uint16_t Crc16(const std::string& data, std::int32_t count) {
    if (count <= 0)
        return 0;
    return CrcPresets::Default().Compute(reinterpret_cast<const unsigned char*>(data.data()),
                                         static_cast<std::size_t>(count));
}

std::string BytesToHex(const std::string& bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0x0F];
        text += ' ';
    }
    return text;
}

std::string StripSpaces(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != ' ')
            out += c;
    return out;
}

std::string HexToBytes(const std::string& text) {
    const std::size_t pairs = text.size() / 2;
    std::string bytes;
    bytes.reserve(pairs);
    for (std::size_t k = 0; k < pairs; ++k) {
        const int high = DigitValue(text[2 * k]);
        const int low = DigitValue(text[2 * k + 1]);
        if (high < 0 || low < 0)
            throw platform::EConvertError("'$" + text.substr(2 * k, 2) +
                                          "' is not a valid integer value");
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

} // namespace func
