/*
 * Plays command rows against made-up replies, with no port and no real clock: the tests pass in
 * each moment as an offset from a start time. PrepareRow splits a line at => into the bytes to
 * send and what should come back. TRowCheck is told of the send, then of blocks, the reply's end
 * and passing time, and keeps the first verdict it settles on. TRun hands out such a check with
 * Start, and Finish closes the row, until Over says the run is done. Results and the summary are
 * then read from the run.
 */
#include "exchange/RunEngine.h"
#include "platform/Exception.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Run::TFailure;
using Run::TVerdict;

const Run::TTime T0{};
const auto& UMTS = CrcPresets::Default();

// addCrc concerns the command alone; an expectation asks for a CRC with the word CRC in its own
// text.
Run::TRow Row(const std::string& line, bool addCrc = false) {
    return Run::PrepareRow(1, line, addCrc, UMTS);
}

TEST(PrepareRow, StagesTheCommandPartAndReadsTheExpectation) {
    const auto row = Row("01 03 00 00 00 01 => 01 03 02 ?? ?? CRC", true);
    EXPECT_EQ(row.Command, "01 03 00 00 00 01");
    EXPECT_EQ(row.Expected, "01 03 02 ?? ?? CRC");
    // The CRC is added to the bytes to send, while Command above keeps the text as it was written.
    EXPECT_EQ(row.Bytes, std::string("\x01\x03\x00\x00\x00\x01\x78\x8E", 8));
    ASSERT_TRUE(row.Expectation);
    // Three hex bytes, two wildcards and two slots for the CRC.
    EXPECT_EQ(row.Expectation->Head().size(), 7u);

    const auto plain = Row("\"AT\\r\"");
    EXPECT_EQ(plain.Bytes, "AT\r");
    // No => at all leaves the expectation unset. That differs from "01 =>", whose empty
    // expectation is set and asks for silence.
    EXPECT_FALSE(plain.Expectation);
}

TEST(PrepareRow, ABadExpectationNamesItsCharacterInTheLine) {
    try {
        // Columns count from 1 at the start of the line, not of the expectation: the question mark
        // is the tenth character.
        Row("01 => 02 ?");
        ADD_FAILURE();
    } catch (const platform::EConvertError& e) {
        EXPECT_EQ(e.Message(), "'?' at character 10 is not a valid wildcard: any one byte is ??");
    }
}

// Blanks and control characters around an expectation are trimmed as around a command (an
// editor's trailing tab, a stray control byte); the columns of its messages still count
// from the line's start.
TEST(PrepareRow, AnExpectationIsTrimmedAsACommandIs) {
    for (const std::string tail : {"\t", " \t ", "\x01\x1F", "\r"}) {
        const auto row = Row("01 => \t01 CRC" + tail);
        EXPECT_EQ(row.Expected, "01 CRC");
        ASSERT_TRUE(row.Expectation);
        // 01 and the two CRC slots: whatever the tail was, it added no slot.
        EXPECT_EQ(row.Expectation->Head().size(), 3u);
    }
    try {
        // The tab before the pair is trimmed yet still counts as one column, which puts 0G at
        // character 8.
        Row("01 =>\t 0G\t");
        ADD_FAILURE();
    } catch (const platform::EConvertError& e) {
        EXPECT_EQ(e.Message(), "'$0G' at character 8 is not a valid integer value");
    }
}

TEST(IsBlank, OnlyBlanksAndControls) {
    EXPECT_TRUE(Run::IsBlank(""));
    EXPECT_TRUE(Run::IsBlank(" \t\r"));
    EXPECT_FALSE(Run::IsBlank(" 01"));
}

// Each row from its send: the events that reach it and when, and how it ends.
struct Step {
    // Block is bytes arriving, Ended is the reply declared over, Time is the clock moving on with
    // nothing received.
    enum Kind { Block, Ended, Time } kind;
    std::chrono::milliseconds at;
    // Defaulted so that Ended and Time steps can leave it out.
    std::string bytes = {};
};

struct CheckCase {
    const char* name;
    std::string line;
    std::vector<Step> steps;
    // When false the row must still be open, and the fields after this one are not looked at.
    bool done;
    TVerdict verdict;
    TFailure failure;
    std::string reason;
    // From the send to the event that settled the row, not to the last event played.
    std::chrono::milliseconds elapsed;
};

class RowCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(RowCheckTest, SettlesAsTheEventsSay) {
    const auto& c = GetParam();
    const auto row = Row(c.line);
    Run::TRowCheck check(row, UMTS, 1000ms);
    // Must come before the events: the time limit and Elapsed are both counted from here.
    check.Sent(T0);
    for (const Step& step : c.steps) {
        switch (step.kind) {
        case Step::Block:
            check.Received(step.bytes, T0 + step.at);
            break;
        case Step::Ended:
            check.ReplyEnded(T0 + step.at);
            break;
        case Step::Time:
            check.TimePassed(T0 + step.at);
            break;
        }
    }
    ASSERT_EQ(check.Done(), c.done);
    if (!c.done)
        return;
    EXPECT_EQ(check.Verdict(), c.verdict);
    EXPECT_EQ(check.Failure(), c.failure);
    EXPECT_EQ(check.Reason(), c.reason);
    EXPECT_EQ(check.Elapsed(), c.elapsed);
}

// The limit is inclusive: 999 ms leaves the row open and 1000 ms ends it. A reply cut off by the
// limit gets a reason that also says how it would fail if it ended there, and Elapsed is the
// moment the check was told of, 1001 ms, not the limit. Expected silence passes only when the
// whole time has gone by, while a row without an expectation closes at the reply's end or at the
// limit and cannot fail by either. In the last case the "!" at 40 ms would break the match, had
// the row not been settled at 30 ms.
INSTANTIATE_TEST_SUITE_P(
    Rows, RowCheckTest,
    ::testing::Values(
        CheckCase{"PassOnMatch",
                  "01 => \"OK\"",
                  {{Step::Block, 30ms, "OK"}},
                  true,
                  TVerdict::Pass,
                  TFailure::None,
                  "",
                  30ms},
        CheckCase{"PassAcrossBlocks",
                  "01 => \"OK\"",
                  {{Step::Block, 30ms, "O"}, {Step::Block, 50ms, "K"}},
                  true,
                  TVerdict::Pass,
                  TFailure::None,
                  "",
                  50ms},
        CheckCase{"WaitsWhileIncomplete",
                  "01 => \"OK\"",
                  {{Step::Block, 30ms, "O"}},
                  false,
                  TVerdict::Pass,
                  TFailure::None,
                  "",
                  0ms},
        CheckCase{"MismatchAtOnce",
                  "01 => \"OK\"",
                  {{Step::Block, 30ms, "NO"}},
                  true,
                  TVerdict::Fail,
                  TFailure::Mismatch,
                  "offset 0: received 4E, expected 4F",
                  30ms},
        CheckCase{"CrcFailure",
                  "01 => 01 CRC",
                  {{Step::Block, 20ms, std::string("\x01\x80\x06", 3)}},
                  true,
                  TVerdict::Fail,
                  TFailure::Crc,
                  "bad CRC at offset 1: received 80 06, expected 80 05 (CRC-16/UMTS)",
                  20ms},
        CheckCase{"ShortWhenTheReplyEnds",
                  "01 => \"OK\"",
                  {{Step::Block, 30ms, "O"}, {Step::Ended, 130ms}},
                  true,
                  TVerdict::Fail,
                  TFailure::Mismatch,
                  "offset 1: the reply ended after 1 byte; 2 expected",
                  130ms},
        CheckCase{"TimeoutWithoutReply",
                  "01 => \"OK\"",
                  {{Step::Time, 999ms}, {Step::Time, 1000ms}},
                  true,
                  TVerdict::Fail,
                  TFailure::Timeout,
                  "no reply within 1000 ms",
                  1000ms},
        CheckCase{"TimeoutWhileIncomplete",
                  "01 => \"OK\" * \"\\n\"",
                  {{Step::Block, 30ms, "OK..."}, {Step::Time, 1001ms}},
                  true,
                  TVerdict::Fail,
                  TFailure::Timeout,
                  "no complete reply within 1000 ms: offset 4: received 2E, expected 0A",
                  1001ms},
        CheckCase{"SilenceExpected",
                  "01 =>",
                  {{Step::Time, 1000ms}},
                  true,
                  TVerdict::Pass,
                  TFailure::None,
                  "",
                  1000ms},
        CheckCase{"SilenceBroken",
                  "01 =>",
                  {{Step::Block, 10ms, "x"}},
                  true,
                  TVerdict::Fail,
                  TFailure::Mismatch,
                  "offset 0: received 78 past the expected end (0 bytes)",
                  10ms},
        CheckCase{"NoExpectationEndsWithTheReply",
                  "01",
                  {{Step::Block, 30ms, "OK"}, {Step::Ended, 30ms}},
                  true,
                  TVerdict::NoExpectation,
                  TFailure::None,
                  "",
                  30ms},
        CheckCase{"NoExpectationNoReply",
                  "01",
                  {{Step::Time, 1000ms}},
                  true,
                  TVerdict::NoExpectation,
                  TFailure::None,
                  "",
                  1000ms},
        CheckCase{"LateEventsChangeNothing",
                  "01 => \"OK\"",
                  {{Step::Block, 30ms, "OK"}, {Step::Block, 40ms, "!"}, {Step::Time, 2000ms}},
                  true,
                  TVerdict::Pass,
                  TFailure::None,
                  "",
                  30ms}),
    [](const auto& info) { return info.param.name; });

// Plays a whole run against a device that answers each row's bytes as `answer` says, at
// 10 ms after each send.
std::vector<Run::TResult> Play(Run::TRun& run, std::string (*answer)(const std::string&)) {
    Run::TTime now = T0;
    while (!run.Over()) {
        auto& check = run.Start(now);
        const std::string reply = answer(run.Current().Bytes);
        // An empty answer stands for a device that stays silent; the deadline below then ends the
        // row.
        if (!reply.empty()) {
            check.Received(reply, now + 10ms);
            check.ReplyEnded(now + 10ms);
        }
        // Sent for each row: it ends one that is still open and changes nothing in one already
        // settled.
        check.TimePassed(check.Deadline());
        now += 2000ms;
        // Closes the row and lets the run move on; without it Over would not come true and the
        // loop would not end.
        run.Finish();
    }
    return run.Results();
}

// A question mark is a wrong answer to Z, so that row fails by mismatch at once instead of by
// running out of time.
std::string EchoUnlessZ(const std::string& bytes) {
    return bytes == "Z" ? "?" : bytes;
}

// Rows are numbered from 1. No CRC is added: the device echoes what was sent, and two more bytes
// would break a match with "A".
std::vector<Run::TRow> Rows(std::initializer_list<const char*> lines) {
    std::vector<Run::TRow> rows;
    std::size_t number = 0;
    for (const char* line : lines)
        rows.push_back(Run::PrepareRow(++number, line, false, UMTS));
    return rows;
}

TEST(Run, GoesOnAfterAFailureAndSumsUp) {
    // With the default options a failure does not stop the run and the list is played once.
    Run::TRun run(Rows({"\"A\" => \"A\"", "\"Z\" => \"Z\"", "\"B\"", "\"C\" => \"C\""}), UMTS, {});
    const auto results = Play(run, EchoUnlessZ);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[1].Verdict, TVerdict::Fail);
    EXPECT_EQ(results[2].Verdict, TVerdict::NoExpectation);
    EXPECT_EQ(run.Summary().Text(), "2 passed, 1 failed, 1 without expectation");
    // Counts from 0, so this is the second row, the one that sent Z.
    EXPECT_EQ(run.FirstFailure(), 1u);
}

TEST(Run, StopsAtTheFirstFailureWhenAsked) {
    Run::TRun run(Rows({"\"A\" => \"A\"", "\"Z\" => \"Z\"", "\"C\" => \"C\""}), UMTS,
                  {1000ms, true, 1});
    // Two results, not three: the row after the failure is never started.
    EXPECT_EQ(Play(run, EchoUnlessZ).size(), 2u);
    EXPECT_EQ(run.Summary().Text(), "1 passed, 1 failed, 0 without expectation");
}

TEST(Run, RepeatsTheListRoundAfterRound) {
    Run::TRun run(Rows({"\"A\" => \"A\"", "\"B\" => \"B\""}), UMTS, {1000ms, false, 3});
    const auto results = Play(run, EchoUnlessZ);
    ASSERT_EQ(results.size(), 6u);
    // Two rows a round, so result 4 opens the third round. Rounds count from 1, rows within the
    // list from 0.
    EXPECT_EQ(results[4].Round, 3u);
    EXPECT_EQ(results[4].Index, 0u);
}

TEST(Run, AFaultEndsTheRunAndAStopDropsTheRowUnderWay) {
    Run::TRun run(Rows({"\"A\" => \"A\"", "\"B\" => \"B\""}), UMTS, {});
    // A fault settles the row under way and ends the whole run: B is never sent.
    run.Start(T0).Fault("the port has gone away", T0 + 1ms);
    run.Finish();
    EXPECT_TRUE(run.Over());
    // A port error is counted apart from failed rows, and the summaries above, which had none, do
    // not mention it.
    EXPECT_EQ(run.Summary().Text(), "0 passed, 0 failed, 0 without expectation, 1 port error");

    Run::TRun stopped(Rows({"\"A\" => \"A\""}), UMTS, {});
    stopped.Start(T0);
    // Unlike Finish, Stop records nothing for the open row, and Check gives null afterwards, so a
    // caller has to test it before use.
    stopped.Stop();
    EXPECT_TRUE(stopped.Over());
    EXPECT_TRUE(stopped.Results().empty());
    EXPECT_EQ(stopped.Check(), nullptr);
}

} // namespace
