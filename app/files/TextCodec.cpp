/*
 * Converts between raw bytes and UTF-16 text without losing a byte that is not valid UTF-8.
 * Decoding walks the bytes and lets func::CharacterLength decide where a character ends; encoding
 * walks the UTF-16 units and undoes each step. The two meet in ESCAPE_BASE, so a change to the
 * escape range must be made in both directions.
 */
#include "app/files/TextCodec.h"

#include "exchange/func.h"

#include <string_view>

namespace {

// Added to a byte from 0x80 to 0xFF this gives a low surrogate. Valid UTF-8 never decodes to a
// lone one, so an escape cannot be confused with real text.
constexpr char16_t ESCAPE_BASE = 0xDC00;

void AppendUtf8(QByteArray& bytes, char32_t codePoint) {
    if (codePoint < 0x80) {
        bytes.append(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        bytes.append(static_cast<char>(0xC0 | (codePoint >> 6)));
        bytes.append(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        bytes.append(static_cast<char>(0xE0 | (codePoint >> 12)));
        bytes.append(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        bytes.append(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        bytes.append(static_cast<char>(0xF0 | (codePoint >> 18)));
        bytes.append(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        bytes.append(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        bytes.append(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

} // namespace

QString BytesToGridText(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype size = bytes.size();
    const std::string_view all(bytes.constData(), static_cast<std::size_t>(size));
    QString text;
    // Enough for any input: a byte adds at most one unit, and a four-byte character only two.
    text.reserve(size);
    qsizetype i = 0;
    while (i < size) {
        const unsigned char lead = p[i];
        if (lead < 0x80) {
            text.append(QChar(lead));
            ++i;
            continue;
        }
        // The characters the command text codec pairs are the characters shown here.
        const auto length =
            static_cast<qsizetype>(func::CharacterLength(all, static_cast<std::size_t>(i)));
        if (length == 1) {
            text.append(QChar(static_cast<char16_t>(ESCAPE_BASE + lead)));
            ++i;
            continue;
        }
        // The mask strips the length bits from the lead byte: 0x1F, 0x0F or 0x07 for 2, 3 or 4
        // bytes. E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
        char32_t codePoint = lead & (0xFF >> (length + 1));
        for (qsizetype k = 1; k < length; ++k) {
            codePoint = (codePoint << 6) | (p[i + k] & 0x3F);
        }
        if (QChar::requiresSurrogates(codePoint)) {
            text.append(QChar(QChar::highSurrogate(codePoint)));
            text.append(QChar(QChar::lowSurrogate(codePoint)));
        } else {
            text.append(QChar(static_cast<char16_t>(codePoint)));
        }
        i += length;
    }
    return text;
}

QByteArray GridTextToBytes(const QString& text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = text.at(i).unicode();
        if (unit < 0x80) {
            bytes.append(static_cast<char>(unit));
        } else if (QChar::isHighSurrogate(unit) && i + 1 < size &&
                   QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            // Pairs are tested before escapes because their second half can lie in the escape
            // range: U+1F480 is D83D DC80. Skipping that half below keeps it from also being
            // written as byte 0x80.
            AppendUtf8(bytes, QChar::surrogateToUcs4(unit, text.at(i + 1).unicode()));
            ++i;
        } else if (unit >= ESCAPE_BASE + 0x80 && unit <= ESCAPE_BASE + 0xFF) {
            bytes.append(static_cast<char>(unit - ESCAPE_BASE));
        } else if (QChar::isSurrogate(unit)) {
            AppendUtf8(bytes, 0xFFFD);
        } else {
            AppendUtf8(bytes, unit);
        }
    }
    return bytes;
}
