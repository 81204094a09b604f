/*
 * Checks how a list line becomes a row of bytes and expectation, and how a run settles such rows.
 * The run is told the time: Owner passes it each send, write end, block and moment as an offset
 * from T0, so the cases are exact and need no waiting. A row goes from Due() to Sent() and
 * Written(), or to Listening() if it has no bytes, then settles through Received() or
 * TimePassed(), after which the next row is due. A table covers single rows; the tests after it
 * cover the order of events, several rows, rounds and the ways a run ends early.
 */
#include "exchange/Run.h"
#include "platform/Exception.h"

#include <gtest/gtest.h>
#include <ostream>

namespace {

using namespace std::chrono_literals;
using Run::TFailure;
using Run::TVerdict;

// The zero of the tests' clock. Times in the cases are offsets from it.
const Run::TTime T0{};
const auto& UMTS = CrcPresets::Default();

Run::TRow Row(const std::string& line, bool addCrc = false) {
    return Run::PrepareRow(1, line, addCrc, UMTS);
}

TEST(PrepareRow, StagesTheCommandPartAndReadsTheExpectation) {
    // The CRC asked for by the second argument is added to the bytes sent (six become eight,
    // ending 78 8E), while Command keeps the text as written.
    const auto row = Row("01 03 00 00 00 01 => 01 03 02 ?? ?? CRC", true);
    EXPECT_EQ(row.Command, "01 03 00 00 00 01");
    EXPECT_EQ(row.Expected, "01 03 02 ?? ?? CRC");
    EXPECT_EQ(row.Bytes, std::string("\x01\x03\x00\x00\x00\x01\x78\x8E", 8));
    ASSERT_TRUE(row.Expectation);
    EXPECT_EQ(row.Expectation->Slots().size(), 7u);

    // Without => there is no expectation at all. That differs from => with nothing after it, which
    // expects silence.
    const auto plain = Row("\"AT\\r\"");
    EXPECT_EQ(plain.Bytes, "AT\r");
    EXPECT_FALSE(plain.Expectation);
}

TEST(PrepareRow, ABadExpectationNamesItsCharacterInTheLine) {
    try {
        // Counting from 1 over the whole line, the lone ? of "01 => 02 ?" is character 10. Counted
        // from the expectation's own start it would be 4. Reaching the next line means that
        // nothing was thrown, so the test fails there.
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
        // One slot for 01 and two for the CRC. A tail that was not trimmed would have been read as
        // part of the expectation.
        EXPECT_EQ(row.Expectation->Slots().size(), 3u);
    }
    try {
        // The tab and the blank before 0G are trimmed but still counted: 01, a blank, =>, a tab
        // and a blank are seven characters, so 0G begins at 8.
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

// A run driven as an owner drives it, on a clock of its own: each send is written the
// moment it is queued unless a case says otherwise.
struct Owner {
    Run::TRun run;
    // Number of the last send. It is raised before use, so the first send is 1, and rows that only
    // listen take no number.
    std::uint64_t number = 0;

    explicit Owner(std::vector<Run::TRow> rows, Run::TOptions options = {})
        : run(std::move(rows), UMTS, options) {}

    // Sends the row that is due. With written false the end of the write is left open, and a test
    // can report it later through run.Written() with the same number. ASSERT_NE returns from this
    // function only, so the calling test goes on after a failure here.
    void Send(std::chrono::milliseconds at, bool written = true) {
        const Run::TRow* due = run.Due();
        ASSERT_NE(due, nullptr);
        // A row with no bytes has no write to wait for, so its time starts at the moment it is
        // told to listen.
        if (due->Bytes.empty()) {
            run.Listening(T0 + at);
            return;
        }
        run.Sent(++number, T0 + at);
        if (written)
            run.Written(number, T0 + at);
    }
    // Hands over a block with the time of its first byte, which may lie before times the run has
    // already been told. The placement returned says which row the bytes went to, by index from 0,
    // or none.
    Run::TPlacement Block(std::chrono::milliseconds firstByte, const std::string& bytes) {
        return run.Received(bytes, T0 + firstByte);
    }
    // Tells the run that this moment has been reached without further bytes, which is what lets a
    // gap or a time-out settle a row.
    void Time(std::chrono::milliseconds at) { run.TimePassed(T0 + at); }
};

// Prepares the lines as rows numbered from 1, with no CRC added. The number is thus one more than
// the row's index in results and placements.
std::vector<Run::TRow> Rows(std::initializer_list<const char*> lines) {
    std::vector<Run::TRow> rows;
    std::size_t number = 0;
    for (const char* line : lines)
        rows.push_back(Run::PrepareRow(++number, line, false, UMTS));
    return rows;
}

// One row sent at 0 under a time-out of 1000 ms and a gap of 100 ms: the blocks that reach
// it (by their first byte) and the times that pass, and how it settles.
struct Step {
    // Block hands over bytes at the given time; Time only lets the clock reach it, and leaves
    // bytes empty.
    enum Kind { Block, Time } kind;
    std::chrono::milliseconds at;
    std::string bytes = {};
};

// One line of the table below. The defaults describe a pass with no reason and no reply, so a case
// can leave off trailing fields that do not differ from them.
struct RowCase {
    const char* name;
    std::string line;
    std::vector<Step> steps;
    // False when the steps leave the row waiting. The fields after it are then not looked at.
    bool settled;
    TVerdict verdict = TVerdict::Pass;
    TFailure failure = TFailure::None;
    std::string reason = {};
    // From the end of the write to the first byte of the reply, or the whole time-out when no
    // reply began in time.
    std::chrono::milliseconds elapsed = {};
    std::string reply = {};
};
// Found by GoogleTest when it prints a parameter, so a failure shows the case's name and not the
// contents of the struct.
void PrintTo(const RowCase& c, std::ostream* out) {
    *out << c.name;
}

class RowTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(RowTest, SettlesAsTheDeviceTimesSay) {
    const auto& c = GetParam();
    // One round, no stop at a failure, and a gap of 100 ms given outright, so the times in the
    // table do not depend on the default gap.
    Owner owner(Rows({c.line.c_str()}), {1000ms, false, 1, 100ms});
    owner.Send(0ms);
    // The steps are played in the table's order. A block can settle a row by its time alone: with
    // "O" at 30 ms, a "K" at 180 ms comes 150 ms later, past the gap, so the reply had ended with
    // "O" and the row fails.
    for (const Step& step : c.steps) {
        if (step.kind == Step::Block)
            owner.Block(step.at, step.bytes);
        else
            owner.Time(step.at);
    }
    // Has to be an ASSERT: the result is read by index below, and with none there that read would
    // be out of range.
    ASSERT_EQ(owner.run.Results().size(), c.settled ? 1u : 0u);
    if (!c.settled) {
        // A row still waiting must have a deadline, or its owner would not know when to call
        // TimePassed again.
        EXPECT_NE(owner.run.Deadline(), std::nullopt);
        return;
    }
    const Run::TResult& result = owner.run.Results()[0];
    EXPECT_EQ(result.Verdict, c.verdict);
    EXPECT_EQ(result.Failure, c.failure);
    EXPECT_EQ(result.Reason, c.reason);
    // Later pieces do not move the time: "O" at 30 ms and "K" at 50 ms give 30 ms. A reply begun
    // at 990 ms and finished at 1050 ms passes with 990 ms, though the time-out is 1000 ms.
    EXPECT_EQ(result.Elapsed, c.elapsed);
    // The reply holds the joined blocks that were judged. Bytes that began after the time-out, as
    // at 1001 ms, are not in it.
    EXPECT_EQ(result.Reply, c.reply);
    // There is one row and one round, so the run ends with it.
    EXPECT_TRUE(owner.run.Over());
}

// A sentence such as a GPS receiver sends unasked. It stands for a stream in the cases for
// silence, for a matching start and for a reply that does not pause.
const std::string GGA = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";

// A fixed pattern settles as soon as it matches or cannot match any more. A pattern that begins
// with a star can be spoiled by later bytes, so it waits for the gap: "OK" at 10 ms followed by
// "RING" at 40 ms fails at 140 ms, while the same wait ends in a pass when "OK" comes last. A star
// at the end accepts whatever follows, so that row passes at once. An empty expectation passes
// when the time-out is reached in silence, with 1000 ms as its time.
INSTANTIATE_TEST_SUITE_P(
    Rows, RowTest,
    ::testing::Values(
        RowCase{"PassTheMomentItMatches",
                "01 => \"OK\"",
                {{Step::Block, 30ms, "OK"}},
                true,
                TVerdict::Pass,
                TFailure::None,
                "",
                30ms,
                "OK"},
        RowCase{"PiecesJoined",
                "01 => \"OK\"",
                {{Step::Block, 30ms, "O"}, {Step::Block, 50ms, "K"}},
                true,
                TVerdict::Pass,
                TFailure::None,
                "",
                30ms,
                "OK"},
        RowCase{"LateReplyInsideTheTimeout",
                "01 => \"OK\"",
                {{Step::Time, 900ms}, {Step::Block, 950ms, "OK"}},
                true,
                TVerdict::Pass,
                TFailure::None,
                "",
                950ms,
                "OK"},
        RowCase{"ReplyBegunInTimeIsCollectedWhole",
                "01 => \"OK\\r\\n\"",
                {{Step::Block, 990ms, "OK"}, {Step::Time, 1000ms}, {Step::Block, 1050ms, "\r\n"}},
                true,
                TVerdict::Pass,
                TFailure::None,
                "",
                990ms,
                "OK\r\n"},
        RowCase{"ReplyBegunAfterTheTimeoutIsNotJudged",
                "01 => \"OK\"",
                {{Step::Block, 1001ms, "OK"}},
                true,
                TVerdict::Fail,
                TFailure::Timeout,
                "no reply within 1000 ms",
                1000ms,
                ""},
        RowCase{"WaitsWhileIncomplete", "01 => \"OK\"", {{Step::Block, 30ms, "O"}}, false},
        RowCase{"APauseLongerThanTheGapEndsTheReply",
                "01 => \"OK\"",
                {{Step::Block, 30ms, "O"}, {Step::Block, 180ms, "K"}},
                true,
                TVerdict::Fail,
                TFailure::Mismatch,
                "offset 1: the reply ended after 1 byte; 2 expected",
                30ms,
                "O"},
        RowCase{"QuietForTheGap",
                "01 => \"OK\"",
                {{Step::Block, 30ms, "O"}, {Step::Time, 129ms}, {Step::Time, 130ms}},
                true,
                TVerdict::Fail,
                TFailure::Mismatch,
                "offset 1: the reply ended after 1 byte; 2 expected",
                30ms,
                "O"},
        RowCase{"MismatchAtOnce",
                "01 => \"OK\"",
                {{Step::Block, 30ms, "NO"}},
                true,
                TVerdict::Fail,
                TFailure::Mismatch,
                "offset 0: received 4E, expected 4F",
                30ms,
                "NO"},
        RowCase{"CrcFailureAtOnce",
                "01 => 01 CRC",
                {{Step::Block, 20ms, std::string("\x01\x80\x06", 3)}},
                true,
                TVerdict::Fail,
                TFailure::Crc,
                "bad CRC at offset 1: received 80 06, expected 80 05 (CRC-16/UMTS)",
                20ms,
                std::string("\x01\x80\x06", 3)},
        RowCase{"NoReply",
                "01 => \"OK\"",
                {{Step::Time, 999ms}, {Step::Time, 1000ms}},
                true,
                TVerdict::Fail,
                TFailure::Timeout,
                "no reply within 1000 ms",
                1000ms},
        RowCase{
            "AMatchAPartAfterAStarCouldSpoilWaitsForTheGap",
            "01 => * \"OK\\r\\n\"",
            {{Step::Block, 10ms, "OK\r\n"}, {Step::Block, 40ms, "RING\r\n"}, {Step::Time, 140ms}},
            true,
            TVerdict::Fail,
            TFailure::Mismatch,
            "the reply ended ... 52 49 4E 47 0D 0A; expected it to end 4F 4B 0D 0A",
            10ms,
            "OK\r\nRING\r\n"},
        RowCase{"AMatchAfterAStarPassesOnceQuiet",
                "01 => * \"OK\\r\\n\"",
                {{Step::Block, 10ms, "+CSQ: 21\r\n"},
                 {Step::Block, 40ms, "OK\r\n"},
                 {Step::Time, 140ms}},
                true,
                TVerdict::Pass,
                TFailure::None,
                "",
                10ms,
                "+CSQ: 21\r\nOK\r\n"},
        RowCase{"SilenceKept",
                "01 =>",
                {{Step::Time, 1000ms}},
                true,
                TVerdict::Pass,
                TFailure::None,
                "",
                1000ms},
        RowCase{"SilenceBrokenByAStream",
                "01 =>",
                {{Step::Block, 10ms, GGA}},
                true,
                TVerdict::Fail,
                TFailure::Mismatch,
                "offset 0: received 24 past the expected end (0 bytes)",
                10ms,
                GGA},
        RowCase{"StreamMatchesItsHeadAtOnce",
                "01 => \"$GPGGA,\" *",
                {{Step::Block, 10ms, GGA.substr(0, 3)}, {Step::Block, 12ms, GGA.substr(3)}},
                true,
                TVerdict::Pass,
                TFailure::None,
                "",
                10ms,
                GGA},
        RowCase{"AReplyThatNeverPausesIsCutAtTheTimeoutFromItsFirstByte",
                "01 => * \"OK\"",
                {{Step::Block, 10ms, GGA},
                 {Step::Block, 90ms, GGA},
                 {Step::Block, 170ms, GGA},
                 {Step::Block, 250ms, GGA},
                 {Step::Block, 330ms, GGA},
                 {Step::Block, 410ms, GGA},
                 {Step::Block, 490ms, GGA},
                 {Step::Block, 570ms, GGA},
                 {Step::Block, 650ms, GGA},
                 {Step::Block, 730ms, GGA},
                 {Step::Block, 810ms, GGA},
                 {Step::Block, 890ms, GGA},
                 {Step::Block, 970ms, GGA},
                 {Step::Time, 1010ms}},
                true,
                TVerdict::Fail,
                TFailure::Timeout,
                "the reply went on for 1000 ms with no pause of 100 ms",
                10ms,
                [] {
                    // Thirteen copies, one for each block from 10 ms to 970 ms in steps of 80 ms.
                    // The steps are shorter than the gap, so the reply is never seen to pause and
                    // is cut at 10 + 1000 = 1010 ms. The count must follow the number of blocks
                    // above.
                    std::string all;
                    for (int i = 0; i < 13; ++i)
                        all += GGA;
                    return all;
                }()},
        RowCase{"NoExpectationEndsWithTheGap",
                "01",
                {{Step::Block, 30ms, "OK"}, {Step::Time, 130ms}},
                true,
                TVerdict::NoExpectation,
                TFailure::None,
                "",
                30ms,
                "OK"},
        RowCase{"NoExpectationNoReply",
                "01",
                {{Step::Time, 1000ms}},
                true,
                TVerdict::NoExpectation,
                TFailure::None,
                "",
                1000ms}),
    [](const auto& info) { return info.param.name; });

TEST(Run, BytesThatBeganBeforeASendBelongToNoRow) {
    Owner owner(Rows({"\"AT\\r\" => \"OK\\r\\n\""}));
    owner.Send(100ms);
    // A RING whose first byte came 60 ms before the send, handled after it.
    EXPECT_EQ(owner.Block(40ms, "\r\nRING\r\n").Row, std::nullopt);
    // Had the earlier block been joined to this one, the reply would begin with the RING and fail.
    // It passes, timed from the send: 120 - 100 = 20 ms.
    const auto reply = owner.Block(120ms, "OK\r\n");
    EXPECT_EQ(reply.Row, 0u);
    EXPECT_EQ(reply.SinceSend, 20ms);
    ASSERT_EQ(owner.run.Results().size(), 1u);
    EXPECT_EQ(owner.run.Results()[0].Verdict, TVerdict::Pass);
    EXPECT_EQ(owner.run.Results()[0].Elapsed, 20ms);
}

TEST(Run, ALateReplyStaysWithItsOwnSendAndTheNextRowIsJudgedOnItsOwn) {
    Owner owner(Rows({"\"A\" => \"a\"", "\"B\" => \"b\""}));
    owner.Send(0ms);
    owner.Time(1000ms);
    ASSERT_EQ(owner.run.Results().size(), 1u);
    EXPECT_EQ(owner.run.Results()[0].Reason, "no reply within 1000 ms");
    // Row 2 goes out at the very moment row 1 timed out, so the late block below lies just 1 ms
    // before this send.
    owner.Send(1000ms);
    // Row 1's reply, begun before row 2 went out, reaches the owner only now.
    EXPECT_EQ(owner.Block(999ms, "a").Row, std::nullopt);
    // Row 2's own time-out runs to 2000 ms, so at 1500 ms it must still be open. The stray "a" has
    // neither failed it nor started its gap.
    owner.Time(1500ms);
    EXPECT_EQ(owner.run.Results().size(), 1u);
    EXPECT_EQ(owner.Block(1030ms, "b").Row, 1u);
    ASSERT_EQ(owner.run.Results().size(), 2u);
    EXPECT_EQ(owner.run.Results()[1].Verdict, TVerdict::Pass);
    EXPECT_EQ(owner.run.Results()[1].Elapsed, 30ms);
}

// A block can be reported before the end of the write that caused it, since the two reach the
// owner separately. The verdict is then known but the time is not, and the result is held back
// until Written().
TEST(Run, TheTimeRunsFromTheWritesEndEvenWhenTheReplyIsToldFirst) {
    Owner owner(Rows({"\"A\" => \"a\"", "\"B\" => \"b\""}));
    owner.Send(0ms, false);
    EXPECT_EQ(owner.Block(50ms, "a").Row, 0u);
    // Settled, but its time is the device's: known once the write's end is.
    EXPECT_TRUE(owner.run.Results().empty());
    // While the write's end is awaited the next row must not go out, and there is no deadline
    // either, as no passing of time could change the verdict.
    EXPECT_EQ(owner.run.Due(), nullptr);
    EXPECT_EQ(owner.run.Deadline(), std::nullopt);
    // 50 - 20 = 30 ms. Measured from the moment of sending it would be 50.
    owner.run.Written(1, T0 + 20ms);
    ASSERT_EQ(owner.run.Results().size(), 1u);
    EXPECT_EQ(owner.run.Results()[0].Elapsed, 30ms);
    ASSERT_NE(owner.run.Due(), nullptr);
    // Number is the row's number as prepared, from 1, not its index.
    EXPECT_EQ(owner.run.Due()->Number, 2u);
}

TEST(Run, AWriteThatNeverEndsTimesOutAfterTheLinesTimeForTheBytes) {
    // The last option is the time the line needs for one byte, 10 ms here. "ABCD" has four bytes,
    // so 40 ms are added to the time-out of 1000 ms while the write's end is unknown.
    Owner owner(Rows({"\"ABCD\" => \"a\""}), {1000ms, false, 1, 100ms, 10ms});
    owner.Send(0ms, false);
    EXPECT_EQ(owner.run.Deadline(), T0 + 1040ms);
    owner.Time(1040ms);
    ASSERT_EQ(owner.run.Results().size(), 1u);
    EXPECT_EQ(owner.run.Results()[0].Failure, TFailure::Timeout);
    // The reason is not the one for a missing reply: the bytes were not reported as written, so
    // the device cannot be blamed for its silence. The time in it is the whole 1040 ms.
    EXPECT_EQ(owner.run.Results()[0].Reason, Run::NotWrittenReason(1040ms));
}

TEST(Run, ARowThatSendsNothingListensFromItsTurn) {
    for (const char* line : {"=> \"RING\"", "\"\" => \"RING\"", "0 => \"RING\""}) {
        SCOPED_TRACE(line);
        // The listening line comes second so that its turn starts at 20 ms and not with the run.
        // This shows that its time is counted from its turn.
        Owner owner(Rows({"\"A\" => \"a\"", line}));
        owner.Send(0ms);
        owner.Block(10ms, "a");
        owner.Send(20ms);
        // Begun at 15 ms, before the turn at 20 ms, so it belongs to no row, although its bytes
        // would match.
        EXPECT_EQ(owner.Block(15ms, "RING").Row, std::nullopt);
        EXPECT_EQ(owner.Block(520ms, "RING").Row, 1u);
        ASSERT_EQ(owner.run.Results().size(), 2u);
        EXPECT_EQ(owner.run.Results()[1].Verdict, TVerdict::Pass);
        // 520 - 20 = 500 ms.
        EXPECT_EQ(owner.run.Results()[1].Elapsed, 500ms);
    }
}

TEST(Run, ASendThePortRefusedIsAPortErrorWithItsReason) {
    Owner owner(Rows({"\"A\" => \"a\"", "\"B\" => \"b\""}));
    // Called without a Sent() before it: the port did not take the row, so the error goes to the
    // row that was due. The second row is not tried.
    owner.run.Refused("the port is not open", T0);
    EXPECT_TRUE(owner.run.Over());
    ASSERT_EQ(owner.run.Results().size(), 1u);
    EXPECT_EQ(owner.run.Results()[0].Verdict, TVerdict::Error);
    EXPECT_EQ(owner.run.Results()[0].Reason, "the port is not open");
    // The part about port errors is in the text only when there are some, as the summaries further
    // down show.
    EXPECT_EQ(owner.run.Summary().Text(),
              "0 passed, 0 failed, 0 without expectation, 1 port error");
}

// Plays a whole run against a device that answers each row's bytes as `answer` says, 10 ms
// after each send.
// With forget, each result is dropped as it settles, as a long run's owner does.
std::vector<Run::TResult> Play(Owner& owner, std::string (*answer)(const std::string&),
                               bool forget = false) {
    // Goes on by 2000 ms for each row, well past the default time-out of 1000 ms, so a row is
    // settled before the next one is sent.
    auto now = 0ms;
    // Forgetting comes first in each turn, so the result of the last row is still there when the
    // loop ends and is what the function returns.
    while (!owner.run.Over()) {
        if (forget)
            owner.run.ForgetResults();
        owner.Send(now);
        // Current() is read after the send and gives the row under way. An empty answer stands for
        // a device that stays silent.
        const std::string reply = answer(owner.run.Current().Bytes);
        if (!reply.empty())
            owner.Block(now + 10ms, reply);
        // A row still open after its reply, such as one without an expectation, is settled by
        // jumping to its deadline. A row that settled at once has no deadline to reach.
        if (const auto deadline = owner.run.Deadline())
            owner.run.TimePassed(*deadline);
        now += 2000ms;
    }
    return owner.run.Results();
}

// Answers "Z" with "?" so that a row expecting "Z" fails, and echoes all else so that the other
// rows pass.
std::string EchoUnlessZ(const std::string& bytes) {
    return bytes == "Z" ? "?" : bytes;
}

TEST(Run, GoesOnAfterAFailureAndSumsUp) {
    Owner owner(Rows({"\"A\" => \"A\"", "\"Z\" => \"Z\"", "\"B\"", "\"C\" => \"C\""}));
    const auto results = Play(owner, EchoUnlessZ);
    // Four results show that the rows after the failed one were still sent.
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[1].Verdict, TVerdict::Fail);
    EXPECT_EQ(results[2].Verdict, TVerdict::NoExpectation);
    EXPECT_EQ(owner.run.Summary().Text(), "2 passed, 1 failed, 1 without expectation");
    ASSERT_NE(owner.run.FirstFailure(), nullptr);
    EXPECT_EQ(owner.run.FirstFailure()->Index, 1u);
    // The first failure keeps its reply, so it can be shown without looking through the results.
    EXPECT_EQ(owner.run.FirstFailure()->Reply, "?");
}

TEST(Run, ForgottenResultsKeepTheTotalsTheCountAndTheFirstFailure) {
    Owner owner(Rows({"\"A\" => \"A\"", "\"Z\" => \"Z\"", "\"B\""}), {1000ms, false, 50});
    const auto last = Play(owner, EchoUnlessZ, true);
    // Only the result of the last row is left, since the ones before it were dropped ahead of each
    // send: round 50, index 2.
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].Round, 50u);
    EXPECT_EQ(last[0].Index, 2u);
    // Counts what has settled, not what is still held: 50 rounds of 3 rows are 150.
    EXPECT_EQ(owner.run.SettledCount(), 150u);
    EXPECT_EQ(owner.run.Summary().Text(), "50 passed, 50 failed, 50 without expectation");
    // The failed result was itself dropped long ago, so the run has to keep a copy of its own. It
    // must be the one of round 1, not the latest of the 50 failures.
    ASSERT_NE(owner.run.FirstFailure(), nullptr);
    EXPECT_EQ(owner.run.FirstFailure()->Round, 1u);
    EXPECT_EQ(owner.run.FirstFailure()->Index, 1u);
}

TEST(Run, StopsAtTheFirstFailureWhenAsked) {
    // The second option asks for the stop. The failure itself is still recorded, so there are two
    // results, and the third row is not sent.
    Owner owner(Rows({"\"A\" => \"A\"", "\"Z\" => \"Z\"", "\"C\" => \"C\""}), {1000ms, true, 1});
    EXPECT_EQ(Play(owner, EchoUnlessZ).size(), 2u);
    EXPECT_EQ(owner.run.Summary().Text(), "1 passed, 1 failed, 0 without expectation");
}

TEST(Run, RepeatsTheListRoundAfterRound) {
    Owner owner(Rows({"\"A\" => \"A\"", "\"B\" => \"B\""}), {1000ms, false, 3});
    const auto results = Play(owner, EchoUnlessZ);
    ASSERT_EQ(results.size(), 6u);
    // Results run on through the rounds: with two rows, position 4 is the fifth send, the first
    // row of round 3. Rounds count from 1, indexes from 0.
    EXPECT_EQ(results[4].Round, 3u);
    EXPECT_EQ(results[4].Index, 0u);
}

TEST(Run, ALostPortEndsTheRunAndAStopDropsTheRowUnderWay) {
    Owner owner(Rows({"\"A\" => \"A\"", "\"B\" => \"B\""}));
    owner.Send(0ms);
    // The row under way becomes a port error, and the second row, which was not sent, gets no
    // result.
    owner.run.Lost("the port has gone away", T0 + 1ms);
    EXPECT_TRUE(owner.run.Over());
    EXPECT_EQ(owner.run.Summary().Text(),
              "0 passed, 0 failed, 0 without expectation, 1 port error");

    Owner stopped(Rows({"\"A\" => \"A\""}));
    stopped.Send(0ms);
    // A stop is the owner's wish and says nothing about the device, so the open row is dropped
    // without a verdict, unlike the one above. Nothing is due afterwards and there is no deadline
    // to wait for.
    stopped.run.Stop();
    EXPECT_TRUE(stopped.run.Over());
    EXPECT_TRUE(stopped.run.Results().empty());
    EXPECT_EQ(stopped.run.Deadline(), std::nullopt);
    EXPECT_EQ(stopped.run.Due(), nullptr);
}

} // namespace
