#include "exchange/func.h"

#include "exchange/CrcPresets.h"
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

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The digit pairs of the text, its characters taken as they stand in it, so that two bytes
// kept apart by a space stay characters of their own once the space has gone.
std::string ReadPairs(std::string_view text, bool skipSpaces) {
    std::string bytes;
    bytes.reserve(text.size() / 2);
    std::string pair;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t length = CharacterLength(text, at);
        const std::string_view character = text.substr(at, length);
        at += length;
        // Spaces are skipped before the pair is looked at, so one may split a pair: "0 1 2" gives
        // the byte 0x01 and leaves "2" unread. Without skipSpaces, "01 03" raises on the pair "
        // 0".
        if (skipSpaces && character == " ")
            continue;
        if (pair.empty()) {
            pair = character; // an odd last character stays here, not looked at
            continue;
        }
        // A pair is two characters but may be more than two bytes. PairValue refuses those by
        // size, and the message still shows whole characters.
        pair += character;
        const int value = PairValue(pair);
        if (value < 0)
            throw platform::EConvertError("'$" + pair + "' is not a valid integer value");
        bytes += static_cast<char>(value);
        pair.clear();
    }
    return bytes;
}

} // namespace

int PairValue(std::string_view pair) {
    if (pair.size() != 2)
        return -1;
    const int high = DigitValue(pair[0]);
    const int low = DigitValue(pair[1]);
    // "8E" gives 8 * 16 + 14 = 142; a valid pair lies in 0 to 255, so -1 cannot be mistaken for
    // one.
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

std::uint16_t Crc16(const std::string& data, std::int32_t count) {
    // Must come before the cast below, which would turn a negative count into a huge length.
    if (count <= 0)
        return 0;
    return CrcPresets::Default().Compute(reinterpret_cast<const unsigned char*>(data.data()),
                                         static_cast<std::size_t>(count));
}

std::string BytesToHex(const std::string& bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 3);
    // Unsigned, because a negative b >> 4 would index before the digits.
    for (unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0x0F];
        text += ' ';
    }
    return text;
}

std::string HexText(std::string_view bytes) {
    std::string text = BytesToHex(std::string(bytes));
    // No bytes give an empty text, on which pop_back is undefined.
    if (!text.empty())
        text.pop_back();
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
    return ReadPairs(text, false);
}

std::string SpacedHexToBytes(const std::string& text) {
    return ReadPairs(text, true);
}

std::size_t CharacterLength(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    // The second byte's range rules out overlong forms, surrogates and code points past
    // U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        // A continuation byte without its lead, C0 or C1 (overlong forms only), or F5 and up.
        return 1;
    }
    // Subtracting cannot wrap, since at is below the size. A sequence cut off by the text's end
    // counts as single bytes.
    if (text.size() - at < length)
        return 1;
    const auto second = static_cast<unsigned char>(text[at + 1]);
    // For E0 80 80 low is A0, so the second byte fails and the three bytes count as three
    // characters.
    if (second < low || second > high)
        return 1;
    for (std::size_t i = 2; i < length; ++i)
        if (!IsContinuation(static_cast<unsigned char>(text[at + i])))
            return 1;
    return length;
}

} // namespace func
