/*
 * Checks how a typed command, made of hex pairs and quoted text, becomes bytes, and how a line is
 * divided into a command and an expected reply. Two helpers turn either the bytes or a conversion
 * error into one string, so a single comparison covers both outcomes. The plain hex reader serves
 * as the reference: texts without a quote, and texts it accepts, must give the same result through
 * CommandText::ToBytes. Tables cover the notation and its messages, then random texts and stored
 * files repeat the comparison with the reference.
 */
#include "exchange/CommandText.h"
#include "exchange/Staging.h"
#include "exchange/func.h"
#include "platform/Exception.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <ostream>
#include <random>
#include <sstream>
#include <string>

namespace {

// What the hex reader alone makes of a text: its bytes, or "error " and its message.
std::string HexReading(const std::string& text) {
    try {
        return func::SpacedHexToBytes(CommandText::TrimControls(text));
    } catch (const platform::EConvertError& e) {
        return "error " + e.Message();
    }
}

// Gives the same form as HexReading, so the two results can be compared directly, messages
// included. Exceptions other than EConvertError pass through and fail the test.
std::string Reading(const std::string& text) {
    try {
        return CommandText::ToBytes(text);
    } catch (const platform::EConvertError& e) {
        return "error " + e.Message();
    }
}

struct TextCase {
    const char* name;
    std::string text;
    std::string bytes;
};
// GoogleTest finds this by argument type and prints the row's name instead of its raw bytes.
void PrintTo(const TextCase& c, std::ostream* out) {
    *out << c.name;
}

class CommandBytesTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(CommandBytesTest, ReadsPairsAndQuotedText) {
    EXPECT_EQ(Reading(GetParam().text), GetParam().bytes);
}

// The last argument makes test names from the rows' names, so these must be unique and contain
// only letters, digits and underscores. Expected bytes are split into two literals where a hex
// letter follows an escape: "\x02A" would be read as one longer escape.
INSTANTIATE_TEST_SUITE_P(
    Texts, CommandBytesTest,
    ::testing::Values(TextCase{"HexAsToday", "01 03 0 0", std::string("\x01\x03\x00", 3)},
                      TextCase{"At", "\"AT+CSQ\\r\"", "AT+CSQ\r"},
                      TextCase{"HexAroundText", "02 \"QPW\" 03", "\x02QPW\x03"},
                      TextCase{"NoSpacesBetween", "02\"QPW\"03", "\x02QPW\x03"},
                      TextCase{"SpacesInsideKept", "\" a b \"", " a b "},
                      TextCase{"NamedEscapes", "\"\\r\\n\\t\\\\\\\"\"", "\r\n\t\\\""},
                      TextCase{"NulEscape", "\"a\\0b\"", std::string("a\0b", 3)},
                      TextCase{"HexEscapeEitherCase", "\"\\x02QPW\\x0a\"", "\x02QPW\x0A"},
                      TextCase{"NmeaDollarAndStar", "\"$GPGGA*47\\r\\n\"", "$GPGGA*47\r\n"},
                      TextCase{"HashInScpi", "\"*IDN?\\n\"", "*IDN?\n"},
                      TextCase{"ArrowInsideText", "\"a=>b\"", "a=>b"},
                      TextCase{"EmptyText", "\"\"", ""},
                      TextCase{"Utf8Kept", "\"\xC3\xA9\"", "\xC3\xA9"},
                      TextCase{"TrimmedAround", "\t \"A\" \r\n", "A"},
                      TextCase{"PairSplitBySpace", "0 2\"A\"0 3",
                               "\x02"
                               "A\x03"},
                      // Valid today with the quote as the odd last character: it still is not read.
                      TextCase{"LoneQuoteLastAsToday", "01 02 \"", "\x01\x02"},
                      TextCase{"OnlyQuoteAsToday", "\"", ""},
                      TextCase{"StagedWithCrc", "\"AT\\r\" 26 EE ", "AT\r\x26\xEE"}),
    [](const auto& info) { return info.param.name; });

struct BadTextCase {
    const char* name;
    std::string text;
    std::string message;
};
void PrintTo(const BadTextCase& c, std::ostream* out) {
    *out << c.name;
}

class BadCommandTextTest : public ::testing::TestWithParam<BadTextCase> {};

TEST_P(BadCommandTextTest, SaysWhatAndWhere) {
    EXPECT_EQ(Reading(GetParam().text), "error " + GetParam().message);
    // Staging and sending say the same.
    for (bool addCrc : {false, true}) {
        // The error must be the same with and without a CRC, so a bad text is refused before
        // anything is staged.
        try {
            Staging::StagedText(GetParam().text, addCrc);
            ADD_FAILURE() << "staged " << GetParam().text;
        } catch (const platform::EConvertError& e) {
            EXPECT_EQ(e.Message(), GetParam().message);
        }
    }
}

// Columns count from 1 in the text as typed, before trimming: after two leading blanks the quote
// is at 3. They count characters, not bytes, so in "é" Z1 the Z is at 5 although é takes two
// bytes.
INSTANTIATE_TEST_SUITE_P(
    Texts, BadCommandTextTest,
    ::testing::Values(
        BadTextCase{"Unclosed", "01 \"AT",
                    "'\"' at character 4 is not a valid text: its "
                    "closing quote is missing"},
        BadTextCase{"UnclosedAfterTrim", "  \"AT\\\"  ",
                    "'\"' at character 3 is not a valid "
                    "text: its closing quote is missing"},
        BadTextCase{"UnknownEscape", "\"AT\\q\"",
                    "'\\q' at character 4 is not a valid escape: use \\r \\n \\t \\0 \\\\ \\\" "
                    "or \\xHH"},
        BadTextCase{"ShortHexEscape", "\"A\\x4\"",
                    "'\\x4' at character 3 is not a valid escape: \\x takes two hex digits"},
        BadTextCase{"BadHexEscape", "\"A\\xG1\"",
                    "'\\xG1' at character 3 is not a valid escape: \\x takes two hex digits"},
        BadTextCase{"BadPairAfterText", "\"A\" 0G",
                    "'$0G' at character 5 is not a valid "
                    "integer value"},
        BadTextCase{"HalfPairBeforeText", "0\"A\"",
                    "'$0' at character 1 is not a valid integer "
                    "value: a quote stands where its second "
                    "digit should"},
        BadTextCase{"HalfPairAtEnd", "\"A\" 0",
                    "'$0' at character 5 is not a valid integer "
                    "value: its second digit is missing"},
        BadTextCase{"ColumnsCountCharacters", "\"\xC3\xA9\" Z1",
                    "'$Z1' at character 5 is not a "
                    "valid integer value"},
        // Without a quote a text is the hex reader's, message and all.
        BadTextCase{"NoQuoteAsToday", "01 0G", "'$0G' is not a valid integer value"}),
    [](const auto& info) { return info.param.name; });

// A row stages its command part; a command box that holds the whole line is no command.
TEST(CommandText, TheExpectationIsStagedAwayNotSent) {
    EXPECT_EQ(Staging::StagedText("01 => 02", true), "01 80 05 ");
    // Without a CRC a quoted command is staged as typed, escapes included; it is not turned into
    // hex.
    EXPECT_EQ(Staging::StagedText("\"AT\\r\" => \"OK\"", false), "\"AT\\r\"");
    EXPECT_EQ(Reading("01 => 02"), "error '$=>' is not a valid integer value");
}

struct SplitCase {
    const char* name;
    std::string line;
    std::string command;
    // No value means the line has no arrow. An arrow with nothing after it gives an empty string
    // instead.
    std::optional<std::string> expectation;
    // Position, counted from 1, of the first character after the arrow, or 0 without one. In "01
    // =>" the arrow takes columns 4 and 5, so this is 6, one past the end.
    std::size_t column;
};
void PrintTo(const SplitCase& c, std::ostream* out) {
    *out << c.name;
}

class SplitLineTest : public ::testing::TestWithParam<SplitCase> {};

// The first arrow outside quotes divides the line. Blanks before it are dropped from the command,
// and those after it stay in the expectation. A line without an arrow comes back unchanged, outer
// blanks included.
TEST_P(SplitLineTest, CommandAndExpectation) {
    const auto parts = CommandText::SplitLine(GetParam().line);
    EXPECT_EQ(parts.Command, GetParam().command);
    EXPECT_EQ(parts.Expectation, GetParam().expectation);
    EXPECT_EQ(parts.ExpectationColumn, GetParam().column);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SplitLineTest,
    ::testing::Values(SplitCase{"NoExpectation", " 01 03 ", " 01 03 ", std::nullopt, 0},
                      SplitCase{"Expectation", "01 03 \t=> 01 ??", "01 03", " 01 ??", 10},
                      SplitCase{"ArrowInText", "\"a=>b\" => \"ok\"", "\"a=>b\"", " \"ok\"", 10},
                      SplitCase{"EscapedQuote", "\"\\\"=>\" => 01", "\"\\\"=>\"", " 01", 10},
                      SplitCase{"FirstArrowSplits", "01 => 02 => 03", "01", " 02 => 03", 6},
                      SplitCase{"EmptyExpectation", "01 =>", "01", "", 6},
                      SplitCase{"UnclosedQuoteHidesArrow", "\"01 => 02", "\"01 => 02", std::nullopt,
                                0}),
    [](const auto& info) { return info.param.name; });

// Every text without a quote, and every text the hex reader takes, reads as it does today:
// the same bytes or the same message. Texts drawn from the characters that matter.
TEST(CommandText, TodaysTextsReadAsToday) {
    // Includes a whole two-byte UTF-8 character and a lone byte that is not valid UTF-8, so
    // messages quoting either are compared too.
    const std::string alphabet[] = {"0", "1", "a", "F",        "G",    " ",  "\t", "\"", "\\",
                                    "=", ">", "x", "\xC3\xA9", "\xE9", "\r", "?",  "*"};
    // A fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937 random(27);
    for (int i = 0; i < 200000; ++i) {
        std::string text;
        // From 0 to 8 pieces, so the empty text is drawn as well.
        const int length = static_cast<int>(random() % 9);
        for (int k = 0; k < length; ++k)
            text += alphabet[random() % std::size(alphabet)];
        const std::string today = HexReading(text);
        // Skips only texts that contain a quote and are refused by the hex reader, since there the
        // two may differ. Eight pieces make at most four bytes, so decoded data cannot be mistaken
        // for the "error " prefix.
        if (text.find('"') == std::string::npos || today.rfind("error ", 0) != 0) {
            ASSERT_EQ(Reading(text), today) << "text: " << text;
        }
    }
}

// The lines of the examples and of the command files the tests and the fuzz corpus keep.
TEST(CommandText, TodaysFilesReadAsToday) {
    const std::filesystem::path source = KELDORA_SOURCE_DIR;
    std::size_t lines = 0;
    for (const auto& folder :
         {source / "examples", source / "tests/fuzz/corpus/commandfile",
          source / "tests/fuzz/corpus/commandtext", source / "tests/fuzz/corpus/staging"}) {
        // A missing folder throws here and fails the test, so it cannot pass unnoticed. Subfolders
        // are not searched.
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            std::ifstream file(entry.path(), std::ios::binary);
            std::stringstream content;
            content << file.rdbuf();
            std::string line;
            std::istringstream split(content.str());
            while (std::getline(split, line)) {
                // getline splits at LF only, so the CR of a CR LF pair is removed here. The binary
                // mode above is what keeps it in the data.
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (CommandText::SplitLine(line).Expectation)
                    continue; // written for the new notation
                const std::string today = HexReading(line);
                if (line.find('"') == std::string::npos || today.rfind("error ", 0) != 0) {
                    EXPECT_EQ(Reading(line), today) << entry.path() << ": " << line;
                }
                // Counts each line without an expectation, including those whose comparison was
                // skipped.
                ++lines;
            }
        }
    }
    // Guards against folders that exist but hold next to nothing, where the loops would pass
    // without comparing anything.
    EXPECT_GT(lines, 10u);
}

} // namespace
