/*
 * Tests how a reply is judged against a written expectation. Parse turns the text into slots,
 * Check judges a reply given whole, and TMatcher takes it in pieces and must reach the same
 * outcome and reason. Much turns on whether the reply has ended: what is still open while bytes
 * may follow becomes a match or a failure once none can. Malformed texts make Parse throw, and the
 * message places the fault by a column counted from a start the caller passes in.
 */
#include "exchange/Expect.h"
#include "platform/Exception.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace {

using Expect::TOutcome;

struct MatchCase {
    const char* name;
    std::string expectation;
    std::string reply;
    // True when no more bytes can come. The same reply can be Incomplete while this is false and
    // Short or Mismatch once it is true.
    bool ended;
    TOutcome outcome;
    // For a match, an undecided reply or a short one this is the number of bytes received; for a
    // mismatch or a bad CRC it is where the trouble starts, or where the search for a missing text
    // began.
    std::size_t offset;
    // Empty unless the outcome is a failure; compared word for word, so rewording a message means
    // changing these rows.
    std::string reason;
    // Last and with a default, so that a row names a preset only when it departs from UMTS.
    const char* preset = "CRC-16/UMTS";
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the struct's namespace; a
// failing case is then printed by name rather than as raw bytes.
void PrintTo(const MatchCase& c, std::ostream* out) {
    *out << c.name;
}

class CheckTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(CheckTest, Verdict) {
    const auto& c = GetParam();
    const auto expectation = Expect::TExpectation::Parse(c.expectation);
    const auto match = Expect::Check(expectation, c.reply, CrcPresets::ByName(c.preset), c.ended);
    EXPECT_EQ(match.Outcome, c.outcome);
    EXPECT_EQ(match.Offset, c.offset);
    EXPECT_EQ(match.Reason, c.reason);
}

// The length is given because the fifth byte is zero: without it the string would stop after four
// bytes. DC 53 is the UMTS CRC of the first five, high byte first.
const std::string READ_REPLY("\x01\x03\x02\x10\x00\xDC\x53", 7);

// Match is final, Matching is not: when something follows the last star it must sit at the reply's
// end, and a further byte could undo that. Without a star, or with one at the end, the verdict can
// be Match at once. Between stars, a text is taken where it first occurs: in "xxaxxcxxc" the a
// ends at 3, so b is sought from 3. The part after the last star is laid against the end: 14 bytes
// less a tail of 4 gives offset 10. A wrong first CRC byte already fails, before the second
// arrives.
INSTANTIATE_TEST_SUITE_P(
    Replies, CheckTest,
    ::testing::Values(
        MatchCase{"ExactHex", "01 03 02 10 00 DC 53", READ_REPLY, false, TOutcome::Match, 7, ""},
        MatchCase{"AnyBytesAndCrc", "01 03 02 ?? ?? CRC", READ_REPLY, false, TOutcome::Match, 7,
                  ""},
        MatchCase{"ModbusCrcLowFirst", "01 03 02 ?? ?? CRC",
                  std::string("\x01\x03\x02\x10\x00\xB5\x84", 7), false, TOutcome::Match, 7, "",
                  "CRC-16/MODBUS"},
        MatchCase{"BadCrc", "01 03 02 ?? ?? CRC", std::string("\x01\x03\x02\x10\x00\xDC\x54", 7),
                  false, TOutcome::BadCrc, 5,
                  "bad CRC at offset 5: received DC 54, expected DC 53 (CRC-16/UMTS)"},
        MatchCase{"BadCrcFirstByteSoFar", "01 CRC", std::string("\x01\x00", 2), false,
                  TOutcome::BadCrc, 1,
                  "bad CRC at offset 1: received 00, expected 80 05 (CRC-16/UMTS)"},
        MatchCase{"FirstDifferingByte", "01 03 02 10 01 ?? ??", READ_REPLY, false,
                  TOutcome::Mismatch, 4, "offset 4: received 00, expected 01"},
        MatchCase{"DiffersBeforeComplete", "01 04 ?? ??", "\x01\x03", false, TOutcome::Mismatch, 1,
                  "offset 1: received 03, expected 04"},
        MatchCase{"PrefixSoFar", "01 03 02 ?? ?? CRC", "\x01\x03", false, TOutcome::Incomplete, 2,
                  ""},
        MatchCase{"PrefixEnded", "01 03 02 ?? ?? CRC", "\x01\x03", true, TOutcome::Short, 2,
                  "offset 2: the reply ended after 2 bytes; 7 expected"},
        MatchCase{"LongerThanExpected", "01 03", "\x01\x03\x05", false, TOutcome::Mismatch, 2,
                  "offset 2: received 05 past the expected end (2 bytes)"},
        MatchCase{"Text", "\"OK\\r\\n\"", "OK\r\n", false, TOutcome::Match, 4, ""},
        MatchCase{"TextDiffers", "\"OK\\r\\n\"", "ER", false, TOutcome::Mismatch, 0,
                  "offset 0: received 45, expected 4F"},
        MatchCase{"StarAnyRun", "\"+CSQ: \" * \"\\r\\nOK\\r\\n\"", "+CSQ: 21,99\r\nOK\r\n", false,
                  TOutcome::Matching, 17, ""},
        MatchCase{"StarAnyRunEnded", "\"+CSQ: \" * \"\\r\\nOK\\r\\n\"", "+CSQ: 21,99\r\nOK\r\n",
                  true, TOutcome::Match, 17, ""},
        MatchCase{"StarWaitsForItsEnd", "\"+CSQ: \" * \"OK\\r\\n\"", "+CSQ: 21", false,
                  TOutcome::Incomplete, 8, ""},
        MatchCase{"StarEndDiffersSoFar", "\"A\" * \"OK\"", "A xx NO", false, TOutcome::Incomplete,
                  7, ""},
        MatchCase{"StarEndDiffersEnded", "\"A\" * \"OK\"", "A xx NO", true, TOutcome::Mismatch, 5,
                  "the reply ended ... 78 20 4E 4F; expected it to end \"OK\""},
        MatchCase{"RingAfterTheOk", "* \"OK\\r\\n\"", "\r\nOK\r\n\r\nRING\r\n", true,
                  TOutcome::Mismatch, 10,
                  "the reply ended ... 52 49 4E 47 0D 0A; expected it to end 4F 4B 0D 0A"},
        MatchCase{"OkSomewhere", "* \"OK\" *", "\r\nRING\r\nOK\r\n", false, TOutcome::Match, 12,
                  ""},
        MatchCase{"OkNeverCame", "* \"OK\" *", "\r\nERROR\r\n", true, TOutcome::Mismatch, 0,
                  "\"OK\" never came after offset 0"},
        MatchCase{"OkNotYet", "* \"OK\" *", "\r\nERROR\r\n", false, TOutcome::Incomplete, 9, ""},
        MatchCase{"MiddleThenTail", "\"<\" * 2C * \">\"", "<a;b>", true, TOutcome::Mismatch, 1,
                  "\",\" never came after offset 1"},
        MatchCase{"SecondMiddleNeverCame", "* \"a\" * \"b\" * \"c\"", "xxaxxcxxc", true,
                  TOutcome::Mismatch, 3, "\"b\" never came after offset 3"},
        MatchCase{"ManyStarsMatch", "* \"a\" * \"b\" * \"c\"", "xxaxxbxxc", false,
                  TOutcome::Matching, 9, ""},
        MatchCase{"StarsSideBySideAreOne", "\"A\" ** * \"Z\"", "A123Z", true, TOutcome::Match, 5,
                  ""},
        MatchCase{"TailCrcBad", "01 * CRC", std::string("\x01\x03\x02\x10\x00\xDC\x54", 7), true,
                  TOutcome::BadCrc, 5,
                  "bad CRC at offset 5: received DC 54, expected DC 53 (CRC-16/UMTS)"},
        MatchCase{"HexTail", "* 0D 0A", "ab", true, TOutcome::Mismatch, 0,
                  "the reply ended 61 62; expected it to end 0D 0A"},
        MatchCase{"StarEndedShort", "\"AB\" * \"CD\"", "ABC", true, TOutcome::Short, 3,
                  "offset 3: the reply ended after 3 bytes; at least 4 expected"},
        MatchCase{"StarMatchesNothingBetween", "\"AB\" * \"CD\"", "ABCD", false, TOutcome::Matching,
                  4, ""},
        MatchCase{"StarThenCrc", "01 * CRC", READ_REPLY, false, TOutcome::Matching, 7, ""},
        MatchCase{"TrailingStarDecides", "\"$GPGGA,\" *", "$GPGGA,1", false, TOutcome::Match, 8,
                  ""},
        MatchCase{"StarAlone", "*", "x", false, TOutcome::Match, 1, ""},
        MatchCase{"StarAloneWaitsForAByte", "*", "", false, TOutcome::Incomplete, 0, ""},
        MatchCase{"StarAloneTakesNothingAtTheEnd", "*", "", true, TOutcome::Match, 0, ""},
        MatchCase{"NothingExpected", "", "", true, TOutcome::Match, 0, ""},
        MatchCase{"NothingExpectedSoFar", "", "", false, TOutcome::Incomplete, 0, ""},
        MatchCase{"NothingExpectedSomethingCame", "", "\x06", false, TOutcome::Mismatch, 0,
                  "offset 0: received 06 past the expected end (0 bytes)"},
        MatchCase{"CrcInTheMiddle", "\"A\" CRC \"Z\"", std::string("A\x80\x00Z", 4), false,
                  TOutcome::BadCrc, 1,
                  "bad CRC at offset 1: received 80 00, expected 01 86 "
                  "(CRC-16/UMTS)"}),
    [](const auto& info) { return info.param.name; });

TEST(Expectation, ParsesEveryItemWithSpacesAnywhereBetween) {
    // A space may even split a hex pair, so "0 1" is the one byte 01, and hex digits may be lower
    // case.
    const auto e = Expect::TExpectation::Parse(" 0 1\"a\"??*CRC 7f * ");
    const auto& slots = e.Slots();
    ASSERT_EQ(slots.size(), 8u);
    EXPECT_EQ(slots[0].Value, 0x01);
    EXPECT_EQ(slots[1].Value, 'a');
    EXPECT_EQ(slots[2].Kind, Expect::TSlotKind::AnyByte);
    EXPECT_EQ(slots[3].Kind, Expect::TSlotKind::Star);
    EXPECT_EQ(slots[4].Kind, Expect::TSlotKind::CrcFirst);
    EXPECT_EQ(slots[5].Kind, Expect::TSlotKind::CrcSecond);
    EXPECT_EQ(slots[6].Value, 0x7F);
    EXPECT_EQ(slots[7].Kind, Expect::TSlotKind::Star);
    EXPECT_TRUE(e.HasStar());
    // The fewest bytes that can match: eight slots less the two stars, which may stand for
    // nothing.
    EXPECT_EQ(e.Least(), 6u);
}

// Fed in pieces, the matcher answers as it does for the whole reply at once.
TEST(Matcher, PiecesGiveTheVerdictOfTheWhole) {
    const auto e = Expect::TExpectation::Parse("* \"a\" * \"b\" * CRC");
    const auto& preset = CrcPresets::Default();
    // The pattern needs one b; the second falls to the star before the CRC. The CRC covers all
    // seven bytes, whatever slot each one matched.
    std::string reply = "xxaxbyb";
    reply += preset.Appended(preset.Compute(reply));
    for (const bool ended : {false, true}) {
        Expect::TMatcher matcher(e, preset);
        for (std::size_t i = 0; i < reply.size(); ++i) {
            matcher.Add(reply.substr(i, 1));
            const auto whole = Expect::Check(e, reply.substr(0, i + 1), preset, ended);
            // Asked after every byte, also with ended true, while more bytes are still to be
            // added: Now must answer without closing or changing the matcher.
            const auto pieces = matcher.Now(ended);
            EXPECT_EQ(pieces.Outcome, whole.Outcome) << i;
            EXPECT_EQ(pieces.Reason, whole.Reason) << i;
        }
        EXPECT_EQ(matcher.Now(true).Outcome, TOutcome::Match);
    }
}

// Many stars against a long reply that almost matches each time: the classic input that
// makes a backtracking matcher take exponential time.
TEST(Matcher, ManyStarsStayLinearInPractice) {
    // Forty times a star and an a, then a star and a b that never comes. Nothing here measures
    // time: a matcher that tried every way of sharing out the a's would show as a test that does
    // not finish.
    std::string pattern;
    for (int i = 0; i < 40; ++i)
        pattern += "* \"a\" ";
    pattern += "* \"b\"";
    const auto e = Expect::TExpectation::Parse(pattern);
    Expect::TMatcher matcher(e, CrcPresets::Default());
    const std::string reply(100000, 'a');
    for (std::size_t i = 0; i < reply.size(); i += 100)
        matcher.Add(std::string_view(reply).substr(i, 100));
    // The forty a's are found early on, but a b may still arrive and end the reply, so nothing has
    // failed yet.
    EXPECT_EQ(matcher.Now(false).Outcome, TOutcome::Incomplete);
    const auto ended = matcher.Now(true);
    EXPECT_EQ(ended.Outcome, TOutcome::Mismatch);
    // In the tail messages of these tests the reply is quoted to two bytes more than the tail's
    // length, or whole if it is no longer than that: three bytes here for a tail of one.
    EXPECT_EQ(ended.Reason, "the reply ended ... 61 61 61; expected it to end \"b\"");
}

struct BadExpectation {
    const char* name;
    // The texts begin with a blank, so the first item stands one column after the start passed to
    // Parse.
    std::string text;
    std::string message;
};
void PrintTo(const BadExpectation& c, std::ostream* out) {
    *out << c.name;
}

class BadExpectationTest : public ::testing::TestWithParam<BadExpectation> {};

TEST_P(BadExpectationTest, SaysWhatAndWhere) {
    try {
        // As if the expectation started at the line's tenth character.
        Expect::TExpectation::Parse(GetParam().text, 10);
        // Reached only if Parse returns; without it a malformed text that was accepted would pass
        // the test.
        ADD_FAILURE() << "accepted " << GetParam().text;
    } catch (const platform::EConvertError& e) {
        EXPECT_EQ(e.Message(), GetParam().message);
    }
}

// The text's first character is column 10, so in " 01 0G" the faulty pair at index 4 is reported
// at 14. A bad escape is placed at its backslash, an unclosed text at its opening quote. CRC is
// recognised in capitals only: "crc" is read as a hex pair and fails on "cr".
INSTANTIATE_TEST_SUITE_P(
    Texts, BadExpectationTest,
    ::testing::Values(
        BadExpectation{"BadPair", " 01 0G", "'$0G' at character 14 is not a valid integer value"},
        BadExpectation{"LoneDigit", " 01 0",
                       "'$0' at character 14 is not a valid integer value: "
                       "its second digit is missing"},
        BadExpectation{"OneQuestionMark", " 01 ? 02",
                       "'?' at character 14 is not a valid wildcard: any one byte is ??"},
        BadExpectation{"Unclosed", " \"OK",
                       "'\"' at character 11 is not a valid text: its "
                       "closing quote is missing"},
        BadExpectation{"BadEscape", " \"O\\k\"",
                       "'\\k' at character 13 is not a valid escape: use \\r \\n \\t \\0 \\\\ "
                       "\\\" or \\xHH"},
        BadExpectation{"LowerCaseCrc", " crc",
                       "'$cr' at character 11 is not a valid integer "
                       "value"}),
    [](const auto& info) { return info.param.name; });

} // namespace
