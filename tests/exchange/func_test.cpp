#include "exchange/func.h"
#include "platform/Exception.h"

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace {

struct CrcCase {
    std::string bytes;
    std::uint16_t crc;
};

TEST(Crc16, CatalogueAndKnownValues) {
    const CrcCase cases[] = {
        {""s, 0x0000},          {"\x01"s, 0x8005}, {"\x01\x03\x00\x00\x00\x01"s, 0x788E},
        {"123456789"s, 0xFEE8}, // the catalogue check value of CRC-16/UMTS
        {"\x0A"s, 0x003C},
    };
    for (const auto& c : cases)
        EXPECT_EQ(func::Crc16(c.bytes, static_cast<std::int32_t>(c.bytes.size())), c.crc)
            << func::BytesToHex(c.bytes);
}

TEST(Crc16, CommandFollowedByItsOwnCrcGivesZero) {
    for (const auto& command : {"\x01\x03\x00\x00\x00\x01"s, "123456789"s, "\xFF\x00\x80"s}) {
        const auto crc = func::Crc16(command, static_cast<std::int32_t>(command.size()));
        std::string framed = command;
        framed += static_cast<char>(crc >> 8);
        framed += static_cast<char>(crc & 0xFF);
        EXPECT_EQ(func::Crc16(framed, static_cast<std::int32_t>(framed.size())), 0);
    }
}

TEST(Crc16, CountCoversLeadingBytesOnlyAndNonPositiveReadsNothing) {
    const std::string data = "123456789xyz";
    EXPECT_EQ(func::Crc16(data, 9), 0xFEE8);
    // An empty string with a negative or zero count must not be read at all.
    EXPECT_EQ(func::Crc16(std::string(), 0), 0);
    EXPECT_EQ(func::Crc16(std::string(), -5), 0);
}

TEST(BytesToHex, WrittenForm) {
    EXPECT_EQ(func::BytesToHex("\x00\xFF\x0A"s), "00 FF 0A ");
    EXPECT_EQ(func::BytesToHex(""), "");
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    const auto text = func::BytesToHex(all);
    ASSERT_EQ(text.size(), 3u * 256);
    EXPECT_EQ(text.substr(0, 6), "00 01 ");
    EXPECT_EQ(text.substr(3 * 0xAB, 3), "AB ");
    // And back, through the reader.
    EXPECT_EQ(func::HexToBytes(func::StripSpaces(text)), all);
}

TEST(StripSpaces, RemovesOnlyCode32) {
    EXPECT_EQ(func::StripSpaces(" 0 10 3 "), "0103");
    EXPECT_EQ(func::StripSpaces("01\t03\r\n"), "01\t03\r\n");
    EXPECT_EQ(func::StripSpaces(""), "");
}

struct HexCase {
    std::string text;
    std::string bytes;
};

TEST(HexToBytes, ReadsPairsInEitherCase) {
    const HexCase cases[] = {
        {"0103", "\x01\x03"s},
        {"0a0B", "\x0A\x0B"s},
        {"010", "\x01"s},  // the odd last digit is ignored
        {"01\t", "\x01"s}, // ... whatever it is
        {"0", ""},
        {"", ""},
        {"00ff00", "\x00\xFF\x00"s},
        // Characters are paired, not bytes: a character outside ASCII is one character.
        {"01\xC3\xA9", "\x01"s},               // "01é": the odd last character
        {"0102\xCE\xA9", "\x01\x02"s},         // "0102Ω"
        {"0102\xF0\x9F\x98\x80", "\x01\x02"s}, // a four-byte character
        {"0102\xE9", "\x01\x02"s},             // a byte kept from an undecodable file
        {"\xE4\xB8\xAD", ""},                  // one character alone
    };
    for (const auto& c : cases)
        EXPECT_EQ(func::HexToBytes(c.text), c.bytes) << c.text;
}

struct BadHexCase {
    std::string text;
    std::string message;
};

TEST(HexToBytes, FirstBadPairRaisesWithItsExactMessage) {
    const BadHexCase cases[] = {
        {"0G", "'$0G' is not a valid integer value"},
        {"G1", "'$G1' is not a valid integer value"},
        {"01 03", "'$ 0' is not a valid integer value"}, // spaces are the caller's job
        {"01ZZ02", "'$ZZ' is not a valid integer value"},
        {"01\t03", "'$\t0' is not a valid integer value"},
        // The pair is named by its two characters, whole.
        {"0\xC3\xA9", "'$0\xC3\xA9' is not a valid integer value"}, // "0é"
        {"\xC3\xA9"
         "0",
         "'$\xC3\xA9"
         "0' is not a valid integer value"},
        {"01\xCE\xA9"
         "2",
         "'$\xCE\xA9"
         "2' is not a valid integer value"}, // "01Ω2"
        {"0102\xF0\x9F\x98\x80"
         "1",
         "'$\xF0\x9F\x98\x80"
         "1' is not a valid integer value"},
        // Kept bytes count one character each, also where two stand together.
        {"0\xE9", "'$0\xE9' is not a valid integer value"},
        {"01\xC0\x80", "'$\xC0\x80' is not a valid integer value"},   // overlong
        {"01\xE2\x82", "'$\xE2\x82' is not a valid integer value"},   // cut short
        {"\xED\xA0\x80", "'$\xED\xA0' is not a valid integer value"}, // a surrogate
        {"01,03", "'$,0' is not a valid integer value"},
        {"0x10", "'$0x' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        try {
            const auto bytes = func::HexToBytes(c.text);
            ADD_FAILURE() << "no error for " << c.text << ", gave " << func::BytesToHex(bytes);
        } catch (const platform::EConvertError& e) {
            EXPECT_EQ(e.Message(), c.message);
            EXPECT_STREQ(e.what(), c.message.c_str());
        }
    }
}

struct CharacterCase {
    const char* name;
    std::string text;
    std::size_t length; // of the character at 0
};

TEST(CharacterLength, ValidUtf8SequencesAndLoneBytes) {
    const CharacterCase cases[] = {
        {"ASCII", "A\xC3\xA9", 1},
        {"NUL", "\0x"s, 1},
        {"two bytes", "\xC3\xA9", 2},
        {"three bytes", "\xE4\xB8\xAD", 3},
        {"four bytes", "\xF0\x9F\x98\x80", 4},
        {"highest code point", "\xF4\x8F\xBF\xBF", 4},
        {"past U+10FFFF", "\xF4\x90\x80\x80", 1},
        {"overlong C0", "\xC0\x80", 1},
        {"overlong E0", "\xE0\x80\xAF", 1},
        {"overlong F0", "\xF0\x8F\xBF\xBF", 1},
        {"surrogate", "\xED\xA0\x80", 1},
        {"last before surrogates", "\xED\x9F\xBF", 3},
        {"continuation alone", "\x80\x80", 1},
        {"cut short", "\xE4\xB8", 1},
        {"ASCII where a continuation belongs",
         "\xE4\xB8"
         "A",
         1},
        {"F5", "\xF5\x80\x80\x80", 1},
        {"FF", "\xFF", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(func::CharacterLength(c.text, 0), c.length) << c.name;
    // Looked at from where it starts, not from the text's start.
    EXPECT_EQ(func::CharacterLength("01\xC3\xA9", 2), 2u);
    EXPECT_EQ(func::CharacterLength("01\xC3", 2), 1u);
}

TEST(CommandText, CleanUpThenReadGivesTheSameBytesWhereverTheSpacesStand) {
    for (const auto& text : {"0103", "01 03", "0 10 3", " 01  03 "}) {
        EXPECT_EQ(func::HexToBytes(func::StripSpaces(text)), "\x01\x03"s) << text;
        EXPECT_EQ(func::SpacedHexToBytes(text), "\x01\x03"s) << text;
    }
    for (const auto& text : {"01 \xC3\xA9", "0 1\xCE\xA9 ", "0 1 \xE9"})
        EXPECT_EQ(func::SpacedHexToBytes(text), "\x01"s) << text;
}

TEST(SpacedHexToBytes, KeptBytesApartStayTwoCharacters) {
    // C3 and A9 alone are two kept bytes; without the space between them they would read
    // as the one character "é", the last of an odd count, and 01 would be sent.
    for (const auto& text : {"01\xC3 \xA9"s, "0 1 \xC3  \xA9 "s}) {
        try {
            const auto bytes = func::SpacedHexToBytes(text);
            ADD_FAILURE() << "gave " << func::BytesToHex(bytes);
        } catch (const platform::EConvertError& e) {
            EXPECT_EQ(e.Message(), "'$\xC3\xA9' is not a valid integer value");
        }
    }
    try {
        func::SpacedHexToBytes("01 0 G");
        ADD_FAILURE() << "no error for 01 0 G";
    } catch (const platform::EConvertError& e) {
        EXPECT_EQ(e.Message(), "'$0G' is not a valid integer value");
    }
}

} // namespace
