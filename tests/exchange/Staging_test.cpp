#include "exchange/CommandText.h"
#include "exchange/Staging.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace {

std::string Bytes(std::initializer_list<unsigned char> values) {
    return std::string(values.begin(), values.end());
}

struct StagingCase {
    const char* name;
    std::string rowText;
    bool addCrc;
    std::string staged;
};
void PrintTo(const StagingCase& c, std::ostream* out) {
    *out << c.name;
}

class StagedTextTest : public ::testing::TestWithParam<StagingCase> {};

TEST_P(StagedTextTest, BoxTextAfterStaging) {
    EXPECT_EQ(Staging::StagedText(GetParam().rowText, GetParam().addCrc), GetParam().staged);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StagedTextTest,
    ::testing::Values(
        StagingCase{"ReadRegister", "01 03 00 00 00 01", true, "01 03 00 00 00 01 78 8E "},
        StagingCase{"Unticked", "01 03 00 00 00 01", false, "01 03 00 00 00 01"},
        // Blanks around and inside count for nothing in the CRC; the text stays as typed.
        StagingCase{"Blanks", " 0103 00 0 0000 1 ", true, " 0103 00 0 0000 1  78 8E "},
        StagingCase{"ControlsAround", "\t01\r\n", true, "\t01\r\n 80 05 "},
        // The lone digit is not read, so the CRC covers 0A alone.
        StagingCase{"OddDigits", "0A 1", true, "0A 1 00 3C "},
        StagingCase{"Empty", "", true, " 00 00 "}, StagingCase{"EmptyUnticked", "", false, ""},
        StagingCase{"LowerCase", "0a0b", true, "0a0b BC 39 "},
        // A character outside ASCII is one character: as the odd last one it is not read.
        StagingCase{"NonAsciiLast", "01\xC3\xA9", true, "01\xC3\xA9 80 05 "},
        StagingCase{"KeptByteLast", "01 02 \xE9", true, "01 02 \xE9 06 0C "}),
    [](const auto& info) { return info.param.name; });

struct BadCase {
    const char* name;
    std::string text;
    std::string message;
};
void PrintTo(const BadCase& c, std::ostream* out) {
    *out << c.name;
}

class BadCommandTest : public ::testing::TestWithParam<BadCase> {};

// Staging fails even with "Add CRC" unticked, and sending fails the same way.
TEST_P(BadCommandTest, FailsOnStagingEitherWayAndOnSending) {
    for (bool addCrc : {false, true}) {
        try {
            Staging::StagedText(GetParam().text, addCrc);
            ADD_FAILURE() << "staging accepted " << GetParam().text;
        } catch (const platform::EConvertError& e) {
            EXPECT_EQ(e.Message(), GetParam().message);
        }
    }
    try {
        Staging::BytesToSend(GetParam().text);
        ADD_FAILURE() << "sending accepted " << GetParam().text;
    } catch (const platform::EConvertError& e) {
        EXPECT_EQ(e.Message(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, BadCommandTest,
    ::testing::Values(
        BadCase{"NotHex", "0G", "'$0G' is not a valid integer value"},
        BadCase{"Heading", "Command text", "'$Co' is not a valid integer value"},
        BadCase{"InnerTab", "01\t03", "'$\t0' is not a valid integer value"},
        BadCase{"HighByte",
                "01\xA0"
                "1",
                "'$\xA0"
                "1' is not a valid integer value"},
        BadCase{"NonAsciiInPair", "0\xC3\xA9", "'$0\xC3\xA9' is not a valid integer value"},
        BadCase{"KeptByteInPair", "01 0\xE9 02", "'$0\xE9' is not a valid integer value"}),
    [](const auto& info) { return info.param.name; });

TEST(TrimControls, RemovesCodesUpTo32AtBothEndsOnly) {
    EXPECT_EQ(CommandText::TrimControls(std::string("\0\x01\t \x1F"
                                                    "01 02"
                                                    "\x20\r\n\0",
                                                    13)),
              "01 02");
    EXPECT_EQ(CommandText::TrimControls(" \t "), "");
    // Bytes above 127 are characters, not controls.
    EXPECT_EQ(CommandText::TrimControls("\xA0 01 \xFF"), "\xA0 01 \xFF");
    EXPECT_EQ(CommandText::TrimControls("!"), "!");
}

TEST(BytesToSend, ReadsTheBoxAsItStands) {
    // The staged odd-digit row: the lone digit pairs with the CRC digits.
    EXPECT_EQ(Staging::BytesToSend("0A 1 00 3C "), Bytes({0x0A, 0x10, 0x03}));
    EXPECT_EQ(Staging::BytesToSend("01 03 00 00 00 01 78 8E "),
              Bytes({0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x78, 0x8E}));
    EXPECT_EQ(Staging::BytesToSend(" \t\r\n"), "");
    EXPECT_EQ(Staging::BytesToSend(" 00 00 "), Bytes({0x00, 0x00}));
    // "0102Ω": the lone last character is not read, however many bytes it takes.
    EXPECT_EQ(Staging::BytesToSend("0102\xCE\xA9"), Bytes({0x01, 0x02}));
    // A staged row whose odd last character is not ASCII pairs it with the CRC's first
    // digit, and that pair is named whole.
    try {
        Staging::BytesToSend("01\xC3\xA9 80 05 ");
        ADD_FAILURE() << "the staged row was sent";
    } catch (const platform::EConvertError& e) {
        EXPECT_EQ(e.Message(), "'$\xC3\xA9"
                               "8' is not a valid integer value");
    }
}

TEST(BytesToSend, RefusesMoreThanOneSendDataCanCarry) {
    std::string text;
    for (std::size_t i = 0; i < Staging::MAX_COMMAND_LENGTH; ++i)
        text += "A5";
    EXPECT_EQ(Staging::BytesToSend(text).size(), Staging::MAX_COMMAND_LENGTH);
    text += "5A";
    try {
        Staging::BytesToSend(text);
        ADD_FAILURE() << "a 65,536-byte command was accepted";
    } catch (const Staging::ECommandTooLong& e) {
        EXPECT_EQ(e.Message(),
                  "The command is 65536 bytes long; at most 65535 bytes can be sent at once");
    }
}

} // namespace

namespace {

// What sending gives: the bytes, or the error's kind and message.
template <typename Send>
std::string Outcome(Send send) {
    try {
        return "bytes " + send();
    } catch (const platform::EConvertError& e) {
        return "convert error: " + e.Message();
    } catch (const Staging::ECommandTooLong& e) {
        return "too long: " + e.Message();
    }
}

struct StagedBytesCase {
    const char* name;
    std::string command;
};
void PrintTo(const StagedBytesCase& c, std::ostream* out) {
    *out << c.name;
}

class StagedBytesTest : public ::testing::TestWithParam<StagedBytesCase> {};

// The bytes staging reads on the way are the ones sending reads from the box it fills, and
// fail as those do, also where the CRC pairs join what the command left unread.
TEST_P(StagedBytesTest, AreTheBoxTextsBytes) {
    for (bool addCrc : {false, true}) {
        const Staging::TStaged staged(GetParam().command, addCrc);
        EXPECT_EQ(Outcome([&] { return staged.Bytes(); }),
                  Outcome([&] { return Staging::BytesToSend(staged.Text()); }))
            << "Add CRC " << addCrc;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, StagedBytesTest,
    ::testing::Values(
        StagedBytesCase{"Pairs", "01 03 00 00 00 01"},
        StagedBytesCase{"Blanks", " 0103 00 0 0000 1 "},
        StagedBytesCase{"TrailingSpaces", "01 03   "}, StagedBytesCase{"TrailingTab", "01 03\t"},
        StagedBytesCase{"ControlsAround", "\t01\r\n"}, StagedBytesCase{"OddDigits", "0A 1"},
        StagedBytesCase{"LoneDigit", "1"}, StagedBytesCase{"Empty", ""},
        StagedBytesCase{"OnlyControls", "\t\r\n"}, StagedBytesCase{"NonAsciiLast", "01\xC3\xA9"},
        StagedBytesCase{"KeptByteLast", "01 02 \xE9"}, StagedBytesCase{"Quoted", "\"AB\" 01"},
        StagedBytesCase{"QuotedTrailingTab", "01 \"AB\"\t"},
        StagedBytesCase{"QuoteAsOddLast", "01 \""},
        StagedBytesCase{"LongestSendable", std::string(2 * Staging::MAX_COMMAND_LENGTH - 4, '0')},
        StagedBytesCase{"TooLong", std::string(2 * Staging::MAX_COMMAND_LENGTH + 2, '0')}),
    [](const auto& info) { return info.param.name; });

} // namespace
