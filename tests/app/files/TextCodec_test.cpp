/*
 * Checks the conversion between raw bytes and the text the grid shows, which has to be reversible
 * for any byte string. Valid UTF-8 decodes as usual, and each byte that is not part of it becomes
 * one lone low surrogate, 0xDC00 plus the byte, which the way back turns into that byte again. The
 * tests cover this exhaustively for one and two bytes, by a table of edge cases, and by random
 * strings from fixed seeds, so a failure repeats on the next run. A further test holds
 * func::CharacterLength to the same division into characters.
 */
#include "app/files/TextCodec.h"
#include "exchange/func.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace {

// Takes unsigned values because 0x80 and above would be a narrowing error in a list of signed
// char.
QByteArray Bytes(std::initializer_list<unsigned> values) {
    QByteArray bytes;
    for (unsigned value : values) {
        bytes.append(static_cast<char>(value));
    }
    return bytes;
}

// Builds text unit by unit, so that it can hold lone surrogates, which decoding UTF-8 would not
// produce.
QString Units(std::initializer_list<char16_t> units) {
    QString text;
    for (char16_t unit : units) {
        text.append(QChar(unit));
    }
    return text;
}

std::string Hex(const QByteArray& bytes) {
    return bytes.toHex(' ').toStdString();
}

// FAIL returns from this helper only, so it must stay void, and the calling loop goes on to its
// next case.
void ExpectRoundTrip(const QByteArray& bytes) {
    const QByteArray back = GridTextToBytes(BytesToGridText(bytes));
    if (back != bytes) {
        FAIL() << Hex(bytes) << " came back as " << Hex(back);
    }
}

TEST(TextCodec, EverySingleByteAndEveryPairRoundTrips) {
    for (unsigned first = 0; first < 256; ++first) {
        const QByteArray one = Bytes({first});
        const QString text = BytesToGridText(one);
        // The size is asserted before at(0) is used. An escaped example: 0xE9 must give the one
        // unit 0xDCE9.
        ASSERT_EQ(text.size(), 1);
        // ASCII is itself; a high byte alone is never valid UTF-8 and is escaped.
        EXPECT_EQ(text.at(0).unicode(), first < 0x80 ? first : 0xDC00 + first) << first;
        ExpectRoundTrip(one);
        for (unsigned second = 0; second < 256; ++second) {
            ExpectRoundTrip(Bytes({first, second}));
        }
    }
}

TEST(TextCodec, RandomByteStringsRoundTrip) {
    QRandomGenerator random(20240601);
    // Mostly high bytes and continuation bytes, where the decoder has decisions to make.
    const unsigned interesting[] = {0x80, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xED, 0xEF,
                                    0xF0, 0xF4, 0xF5, 0xFF, 0x9F, 0xA0, 0x8F, 0x90};
    for (int round = 0; round < 20000; ++round) {
        QByteArray bytes;
        const int length = static_cast<int>(random.bounded(40));
        for (int i = 0; i < length; ++i) {
            // One third any byte, one third from the boundary values, one third continuation bytes
            // 0x80 to 0xBF. Lengths run from 0 to 39, so the empty string is covered too.
            const unsigned pick = random.bounded(3);
            bytes.append(static_cast<char>(pick == 0   ? random.bounded(256)
                                           : pick == 1 ? interesting[random.bounded(16)]
                                                       : 0x80 + random.bounded(64)));
        }
        ExpectRoundTrip(bytes);
    }
}

struct TDecodeCase {
    const char* name;
    QByteArray bytes;
    QString text;
};

// A bad sequence is escaped byte by byte, not as a whole: E2 82 41 gives DCE2, DC82 and a plain
// 'A'. Encoded surrogates must be refused for the round trip's sake. ED B2 80 would decode to
// 0xDC80, which is also the escape of the single byte 80, so three bytes would come back as one.
TEST(TextCodec, DecodesValidUtf8AndEscapesEverythingElse) {
    const TDecodeCase cases[] = {
        {"ascii with NUL and controls", QByteArray("A\0\x01\x7F", 4), Units({'A', 0, 1, 0x7F})},
        {"two-byte", Bytes({0x68, 0xC3, 0xA9}), QString::fromUtf8("h\xC3\xA9")},
        {"three-byte", Bytes({0xE4, 0xB8, 0xAD}), Units({0x4E2D})},
        {"four-byte", Bytes({0xF0, 0x9F, 0x98, 0x80}), Units({0xD83D, 0xDE00})},
        {"highest code point", Bytes({0xF4, 0x8F, 0xBF, 0xBF}), Units({0xDBFF, 0xDFFF})},
        {"overlong two-byte", Bytes({0xC0, 0x80}), Units({0xDCC0, 0xDC80})},
        {"overlong C1", Bytes({0xC1, 0xBF}), Units({0xDCC1, 0xDCBF})},
        {"overlong three-byte", Bytes({0xE0, 0x80, 0xAF}), Units({0xDCE0, 0xDC80, 0xDCAF})},
        {"overlong four-byte", Bytes({0xF0, 0x8F, 0xBF, 0xBF}),
         Units({0xDCF0, 0xDC8F, 0xDCBF, 0xDCBF})},
        {"encoded surrogate", Bytes({0xED, 0xB2, 0x80}), Units({0xDCED, 0xDCB2, 0xDC80})},
        {"encoded high surrogate", Bytes({0xED, 0xA0, 0x80}), Units({0xDCED, 0xDCA0, 0xDC80})},
        {"past U+10FFFF", Bytes({0xF4, 0x90, 0x80, 0x80}), Units({0xDCF4, 0xDC90, 0xDC80, 0xDC80})},
        {"F5 lead", Bytes({0xF5, 0x80}), Units({0xDCF5, 0xDC80})},
        {"truncated at the end", Bytes({0x41, 0xE2, 0x82}), Units({'A', 0xDCE2, 0xDC82})},
        {"truncated before ASCII", Bytes({0xE2, 0x82, 0x41}), Units({0xDCE2, 0xDC82, 'A'})},
        {"lone continuation then valid", Bytes({0x80, 0xC3, 0xA9}), Units({0xDC80, 0xE9})},
        {"Latin-1 text", Bytes({0x63, 0x61, 0x66, 0xE9}), Units({'c', 'a', 'f', 0xDCE9})},
    };
    for (const TDecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BytesToGridText(c.bytes), c.text);
        ExpectRoundTrip(c.bytes);
    }
}

// The command codec pairs characters as the grid shows them: one per code point, one per
// kept byte.
qsizetype GridCharacters(const QString& text) {
    qsizetype count = 0;
    // A surrogate pair moves i twice but count once, so F0 9F 98 80, two units in the text, counts
    // as one character. A lone surrogate, such as an escape, counts as one by itself.
    for (qsizetype i = 0; i < text.size(); ++i, ++count)
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
    return count;
}

qsizetype CodecCharacters(const QByteArray& bytes) {
    const std::string_view text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    qsizetype count = 0;
    // Ends only if CharacterLength returns at least 1 at every position, including on invalid
    // bytes.
    for (std::size_t at = 0; at < text.size(); ++count)
        at += func::CharacterLength(text, at);
    return count;
}

TEST(TextCodec, TheCommandCodecCountsTheCharactersTheGridShows) {
    for (unsigned first = 0x80; first < 256; ++first)
        for (unsigned second = 0; second < 256; ++second)
            for (unsigned third : {0x41u, 0x80u, 0xBFu}) {
                // The two trailing 0x80 bytes let three- and four-byte leads complete. F0 90 80 80
                // 80 is one character and one stray byte, so 2, while F0 90 41 80 80 completes
                // nothing and counts 5.
                const QByteArray bytes = Bytes({first, second, third, 0x80, 0x80});
                ASSERT_EQ(CodecCharacters(bytes), GridCharacters(BytesToGridText(bytes)))
                    << Hex(bytes);
            }
    QRandomGenerator random(99);
    for (int round = 0; round < 20000; ++round) {
        QByteArray bytes;
        const int length = static_cast<int>(random.bounded(24));
        for (int i = 0; i < length; ++i)
            bytes.append(static_cast<char>(random.bounded(2) ? 0x80 + random.bounded(128)
                                                             : random.bounded(256)));
        ASSERT_EQ(CodecCharacters(bytes), GridCharacters(BytesToGridText(bytes))) << Hex(bytes);
    }
}

TEST(TextCodec, AgreesWithUtf8ForAnyValidText) {
    QRandomGenerator random(7);
    for (int round = 0; round < 5000; ++round) {
        QString text;
        const int length = static_cast<int>(random.bounded(20));
        for (int i = 0; i < length; ++i) {
            char32_t codePoint = random.bounded(0x110000);
            // Surrogates are not code points that valid text can hold, and toUtf8() would not keep
            // them, so they are swapped for U+FFFD. The bound above is exclusive, which makes
            // 0x10FFFF the highest value drawn.
            if (codePoint >= 0xD800 && codePoint <= 0xDFFF) {
                codePoint = 0xFFFD;
            }
            text.append(QString::fromUcs4(&codePoint, 1));
        }
        ASSERT_EQ(GridTextToBytes(text), text.toUtf8());
        ASSERT_EQ(BytesToGridText(text.toUtf8()), text);
    }
}

// Only 0xDC80 to 0xDCFF are escapes. 0xDC7F and 0xDD00 sit just outside that range and become EF
// BF BD, so text holding such units does not survive a round trip.
TEST(TextCodec, LoneSurrogatesThatAreNotEscapesBecomeTheReplacementCharacter) {
    const QByteArray replacement = Bytes({0xEF, 0xBF, 0xBD});
    EXPECT_EQ(Hex(GridTextToBytes(Units({'a', 0xD800, 'b'}))), Hex("a" + replacement + "b"));
    EXPECT_EQ(Hex(GridTextToBytes(Units({0xDC7F}))), Hex(replacement));
    EXPECT_EQ(Hex(GridTextToBytes(Units({0xDD00}))), Hex(replacement));
    EXPECT_EQ(Hex(GridTextToBytes(Units({0xDBFF}))), Hex(replacement));
    EXPECT_EQ(Hex(GridTextToBytes(Units({0xDC80, 0xDCFF}))), Hex(Bytes({0x80, 0xFF})));
}

} // namespace
