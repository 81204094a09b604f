// The reader, driven through TComm on a scripted device: blocks, line events, and every
// way it ends, with or without a hang-up request.
#include "platform/Comm.h"
#include "serial/PortMessages.h"
#include "serial/ReceiveBacklog.h"
#include "tests/support/FakePortFixture.h"

#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace serialtest {
namespace {

using namespace std::chrono_literals;
using platform::DWORD;
using Op = ScriptedPortDevice::Op;

using ReaderTest = FakePortTest;

// Two reads are queued before the port opens, so the reader finds them finished at once; "three"
// completes a read that was already waiting. All three must arrive as separate blocks, not joined
// and not split.
TEST_F(ReaderTest, DeliversEachReadAsOneZeroEndedBlockAndKeepsAReadOutstanding) {
    device.QueueImmediateRead("one");
    // The explicit length keeps the zero inside the string; built from the literal alone, it would
    // stop after "t". With the zero in the data, a receiver that measured the block by its
    // terminator would come up short.
    device.QueueImmediateRead(std::string("t\0o", 3));
    Open();
    ASSERT_TRUE(device.CompleteRead("three"));
    ASSERT_TRUE(PumpUntil([&] { return log.Count(Event::Data) == 3; }));
    // The third block must not be the end of it: the reader has to issue another read without
    // being prompted.
    ASSERT_TRUE(device.WaitUntil([&] { return device.ReadOutstanding(); }));

    std::vector<std::string> blocks;
    for (const auto& event : log.All()) {
        if (event.Kind != Event::Data)
            continue;
        blocks.push_back(event.Bytes);
        // The length that travels with the event counts the data bytes and leaves out the closing
        // zero, so "t\0o" gives 3.
        EXPECT_EQ(event.Value, event.Bytes.size());
        EXPECT_TRUE(event.ZeroAfter);
        EXPECT_TRUE(event.FromComm);
    }
    EXPECT_EQ(blocks, (std::vector<std::string>{"one", std::string("t\0o", 3), "three"}));
    EXPECT_EQ(log.Count(Event::Hangup), 0u);
}

// Short bursts while the owner is held up fill the backlog with blocks of a few bytes;
// once the owner works through them the reader must take up reading again.
TEST_F(ReaderTest, ABacklogFilledWithSmallBlocksTakesUpReadingOnceDrained) {
    const std::string small = "a few b";
    // A block is charged its bytes plus a fixed overhead, here 7 + BLOCK_OVERHEAD. For small
    // blocks the overhead uses up the limit long before the data alone would.
    const std::size_t fit = ReceiveBacklog::LIMIT / (small.size() + ReceiveBacklog::BLOCK_OVERHEAD);
    const std::size_t blocks = fit + 100; // more than the backlog takes
    // The level is measured against this starting value, so the test does not depend on the
    // backlog being empty when it begins.
    const std::size_t waitingBefore = ReceivedBacklogBytes();
    Open();
    log.Clear();
    for (std::size_t i = 0; i < blocks; ++i)
        device.QueueImmediateRead(small);
    // The queued blocks are there for the reads that follow; this completes the one already
    // waiting and sets the reader going through them. That makes blocks + 1 deliveries in all.
    ASSERT_TRUE(device.CompleteRead(small));
    // The reader stops taking data once a full read would not fit any more.
    ASSERT_TRUE(device.WaitUntil([&] {
        // The reader must keep room for the largest block a read could return, although the blocks
        // here hold 7 bytes. Nothing pumps messages during this wait, so the backlog can fill up.
        return ReceivedBacklogBytes() - waitingBefore + READ_BUFFER_SIZE +
                   ReceiveBacklog::BLOCK_OVERHEAD >
               ReceiveBacklog::LIMIT;
    }));

    // Pumping lets the owner take blocks and free their charge. Reaching the full count shows that
    // the reader resumed, since the queue held 100 blocks more than fit.
    ASSERT_TRUE(PumpUntil([&] { return log.Count(Event::Data) == blocks + 1; }))
        << log.Count(Event::Data) << " of " << blocks + 1 << " blocks";
    ASSERT_TRUE(device.WaitUntil([&] { return device.ReadOutstanding(); }));
    ASSERT_TRUE(device.CompleteRead("after"));
    ASSERT_TRUE(PumpUntil([&] { return log.Count(Event::Data) == blocks + 2; }));
    std::string expected;
    for (std::size_t i = 0; i < blocks + 1; ++i)
        expected += small;
    // Comparing inside EXPECT_TRUE keeps a failure from printing both very long strings.
    EXPECT_TRUE(log.Received() == expected + "after");
    // Whatever was charged for a block must be given back once it is handled, or the room for
    // later reads would shrink for good.
    EXPECT_EQ(ReceivedBacklogBytes(), waitingBefore);
}

// The checks follow ClosePort without any wait, so both operations must have ended by the time it
// returns. A later completion would write into records that may no longer exist.
TEST_F(ReaderTest, ClosePortLeavesNoOperationOutstandingOnTheReadersRecords) {
    Open();
    comm.ClosePort();
    // The event wait, which the purge does not abort, was ended by clearing the mask.
    EXPECT_TRUE(WorkerCalled("SetCommMask 0x00"));
    EXPECT_FALSE(device.EventWaitOutstanding());
    EXPECT_FALSE(device.ReadOutstanding());
    EXPECT_EQ(device.CountCalls("Close"), 1u);
}

// One result of the event wait and what the reader must make of it. Expected lists kind and value
// in order, without SendIdle; ReaderGoesOn is false where the reader must end and lose the port.
struct LineEventCase {
    const char* Name;
    DWORD Mask;
    DWORD PendingErrors;
    std::vector<std::pair<Event, DWORD>> Expected;
    bool ReaderGoesOn;
};

// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const LineEventCase& c, std::ostream* out) {
    *out << c.Name;
}

// In a Modem event ring counts 4 and carrier 8, so both together make one event with 12. Errors go
// ahead of modem changes. A mask that holds none of the handled events, whether empty or not, ends
// the reader with a hang-up request.
const LineEventCase lineEventCases[] = {
    {"ErrorThenRing",
     platform::EV_ERR | platform::EV_RING,
     platform::CE_FRAME | platform::CE_OVERRUN,
     {{Event::Error, platform::CE_FRAME | platform::CE_OVERRUN}, {Event::Modem, 4}},
     true},
    {"CarrierAndRing", platform::EV_RLSD | platform::EV_RING, 0, {{Event::Modem, 12}}, true},
    {"CarrierAlone", platform::EV_RLSD, 0, {{Event::Modem, 8}}, true},
    {"ErrorWithNoFlagPending", platform::EV_ERR, 0, {{Event::Error, 0}}, true},
    {"EmptyMask", 0, 0, {{Event::Hangup, 0}}, false},
    {"OnlyEventsNotAskedFor", platform::EV_CTS | platform::EV_DSR, 0, {{Event::Hangup, 0}}, false},
};

// Each case once with the wait completing later and once completing at once.
class LineEventTest : public FakePortTest,
                      public ::testing::WithParamInterface<std::tuple<LineEventCase, bool>> {};

TEST_P(LineEventTest, PostsTheEventsInOrderOrAHangup) {
    const auto& [c, atOnce] = GetParam();
    device.SetPendingErrors(c.PendingErrors);
    if (atOnce) {
        // The event has to be queued before the port opens, so that the reader's first wait
        // already finds it.
        device.QueueImmediateEvent(c.Mask);
        comm.OpenPort();
    } else {
        Open();
        ASSERT_TRUE(device.CompleteEventWait(c.Mask));
    }
    // The extra one is the SendIdle that LineEvents also holds: ErrorThenRing waits for three
    // entries, two of its own and that one.
    ASSERT_TRUE(PumpUntil([&] { return log.LineEvents().size() >= c.Expected.size() + 1; }));
    if (c.ReaderGoesOn) {
        // After an event both operations must be waiting again; CompleteRead also needs a read to
        // complete.
        ASSERT_TRUE(device.WaitUntil(
            [&] { return device.EventWaitOutstanding() && device.ReadOutstanding(); }));
        ASSERT_TRUE(device.CompleteRead("after"));
        ASSERT_TRUE(PumpUntil([&] { return log.Received() == "after"; }));
    } else {
        ASSERT_TRUE(device.WaitUntil([&] { return comm.PortLost(); }));
        EXPECT_TRUE(WorkerCalled("PurgeComm 0x0A"));
        EXPECT_FALSE(device.ReadOutstanding());
        EXPECT_FALSE(device.EventWaitOutstanding());
    }
    // A surplus event would arrive late, so give it time to show up before the exact comparison.
    PumpFor(50ms);

    auto events = log.LineEvents();
    // SendIdle comes from the sending side and has no fixed place among the reader's events, so it
    // is dropped before the order is compared.
    std::erase_if(events, [](const auto& event) { return event.first == Event::SendIdle; });
    EXPECT_EQ(events, c.Expected);
    for (const auto& event : log.All())
        EXPECT_TRUE(event.FromComm);
}

// Six masks with both values of the flag make twelve tests.
INSTANTIATE_TEST_SUITE_P(Masks, LineEventTest,
                         ::testing::Combine(::testing::ValuesIn(lineEventCases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).Name) +
                                    (std::get<1>(info.param) ? "AtOnce" : "Later");
                         });

// BeforeOpen arms results that the reader meets while starting; AfterOpen acts on operations
// already waiting. Hangup tells whether the ending must also request a hang-up.
struct EndingCase {
    const char* Name;
    std::function<void(ScriptedPortDevice&)> BeforeOpen;
    std::function<void(ScriptedPortDevice&)> AfterOpen; // may be empty
    bool Hangup;
};

void PrintTo(const EndingCase& c, std::ostream* out) {
    *out << c.Name;
}

// An empty read or an invalid handle ends the reader quietly; other errors request a hang-up. The
// ErrorsUnreadable cases need both steps: the refusal is armed first, then EV_ERR makes the reader
// ask for the errors.
const EndingCase endingCases[] = {
    {"ReadCompletesEmpty", {}, [](auto& d) { d.CompleteRead(""); }, false},
    {"ReadCompletesEmptyAtOnce", [](auto& d) { d.QueueImmediateRead(""); }, {}, false},
    {"ReadFindsHandleInvalid",
     {},
     [](auto& d) { d.FailRead(platform::ERROR_INVALID_HANDLE); },
     false},
    {"ReadRefusedInvalidHandle",
     [](auto& d) { d.FailNext(Op::ReadFile, platform::ERROR_INVALID_HANDLE); },
     {},
     false},
    {"ReadFails", {}, [](auto& d) { d.FailRead(platform::ERROR_GEN_FAILURE); }, true},
    {"ReadRefused",
     [](auto& d) { d.FailNext(Op::ReadFile, platform::ERROR_ACCESS_DENIED); },
     {},
     true},
    {"EventWaitRefusedInvalidHandle",
     [](auto& d) { d.FailNext(Op::WaitCommEvent, platform::ERROR_INVALID_HANDLE); },
     {},
     false},
    {"EventWaitRefused",
     [](auto& d) { d.FailNext(Op::WaitCommEvent, platform::ERROR_GEN_FAILURE); },
     {},
     true},
    {"MaskRefused",
     [](auto& d) { d.FailNext(Op::SetCommMask, platform::ERROR_INVALID_PARAMETER); },
     {},
     true},
    {"ErrorsUnreadableInvalidHandle",
     [](auto& d) { d.FailNext(Op::ClearCommError, platform::ERROR_INVALID_HANDLE); },
     [](auto& d) { d.CompleteEventWait(platform::EV_ERR); }, false},
    {"ErrorsUnreadable",
     [](auto& d) { d.FailNext(Op::ClearCommError, platform::ERROR_GEN_FAILURE); },
     [](auto& d) { d.CompleteEventWait(platform::EV_ERR); }, true},
};

class ReaderEndingTest : public FakePortTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(ReaderEndingTest, EndsTheReaderAloneWithAHangupOnlyForFaults) {
    const auto& c = GetParam();
    // Calling an empty std::function throws, so both steps are tested before use.
    if (c.BeforeOpen)
        c.BeforeOpen(device);
    comm.OpenPort();
    ASSERT_TRUE(PumpUntil([&] { return log.Count(Event::SendIdle) == 1; }));
    if (c.AfterOpen) {
        // AfterOpen completes or fails a waiting operation, so both must have been issued first.
        ASSERT_TRUE(device.WaitUntil(
            [&] { return device.ReadOutstanding() && device.EventWaitOutstanding(); }));
        c.AfterOpen(device);
    }
    // The reader has ended: the port is lost; which of the two ended the rest shows.
    ASSERT_TRUE(device.WaitUntil([&] { return comm.PortLost(); }));
    EXPECT_TRUE(WorkerCalled("PurgeComm 0x0A"));
    EXPECT_FALSE(device.ReadOutstanding());
    EXPECT_FALSE(device.EventWaitOutstanding());

    // The writer and the port stay up.
    ASSERT_TRUE(comm.SendData("w", 1));
    EXPECT_TRUE(device.WaitUntil([&] { return device.Written() == "w"; }));
    // The first SendIdle came with opening; a second one shows that the writer finished "w" after
    // the reader was gone.
    ASSERT_TRUE(PumpUntil([&] { return log.Count(Event::SendIdle) == 2; }));
    PumpFor(50ms);
    EXPECT_EQ(log.Count(Event::Hangup), c.Hangup ? 1u : 0u);
    // An empty read must not turn into an empty block for the owner.
    EXPECT_EQ(log.Count(Event::Data), 0u);
    EXPECT_TRUE(comm.Opened());
}

INSTANTIATE_TEST_SUITE_P(Endings, ReaderEndingTest, ::testing::ValuesIn(endingCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The event wait fails while data is still in three places: taken by the waiting read, arriving
// with the failure, and left in the port.
struct GoneCase {
    const char* Name;
    std::string Held;                  // what the still-waiting read has taken
    std::string Completed;             // what the read completes with as the event wait fails
    std::vector<std::string> Ahead;    // what the port still has for reading at that moment
    std::vector<std::string> Expected; // the blocks before the hang-up request
};

void PrintTo(const GoneCase& c, std::ostream* out) {
    *out << c.Name;
}

// These must stay above goneCases: namespace-scope objects in one file are initialized in order of
// definition, and the table copies them. Different letters make a swapped block visible.
const std::string fullA(READ_BUFFER_SIZE, 'A');
const std::string fullB(READ_BUFFER_SIZE, 'B');
const std::string fullC(READ_BUFFER_SIZE, 'C');

// Bytes held by an unfinished read count as a block of their own: "rep" is delivered before "ahead
// one" and not joined to it.
const GoneCase goneCases[] = {
    {"ReadCompletesAtTheSameMoment", "", "reply", {}, {"reply"}},
    {"ReadStillWaitsForMore", "rep", "", {}, {"rep"}},
    {"ReadHoldsNothing", "", "", {}, {}},
    {"ThePortHoldsMoreThanTheRead",
     "rep",
     "",
     {"ahead one", "ahead two"},
     {"rep", "ahead one", "ahead two"}},
    // Full blocks of a stream are held back for a batch; a cut-off stream still has them
    // all arrive before the request.
    {"AStreamOfFullBlocksIsCutOff", "", fullA, {fullB, fullC}, {fullA, fullB, fullC}},
};

class LineGoneTest : public FakePortTest, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(LineGoneTest, EveryByteThePortHoldsComesBeforeTheHangup) {
    const auto& c = GetParam();
    Open();
    if (!c.Held.empty()) {
        ASSERT_TRUE(device.HoldInRead(c.Held));
    }
    // A read is already waiting, so these bytes are left for the reads the reader makes after the
    // event wait has failed.
    for (const auto& bytes : c.Ahead)
        device.QueueImmediateRead(bytes);
    ASSERT_TRUE(device.FailEventWait(platform::ERROR_ACCESS_DENIED, c.Completed));
    // The reader has ended: the port is lost; which of the two ended the rest shows.
    ASSERT_TRUE(device.WaitUntil([&] { return comm.PortLost(); }));
    ASSERT_TRUE(PumpUntil([&] { return log.Count(Event::Hangup) == 1; }));
    // Anything delivered after the hang-up request would be caught here and break the comparison
    // below.
    PumpFor(50ms);

    std::vector<std::pair<Event, std::string>> seen;
    for (const auto& event : log.All())
        if (event.Kind != Event::SendIdle)
            seen.emplace_back(event.Kind, event.Bytes);
    std::vector<std::pair<Event, std::string>> expected;
    for (const auto& block : c.Expected)
        expected.emplace_back(Event::Data, block);
    // The request stands last in the expected list, so one comparison checks the blocks, their
    // order and that nothing follows the request.
    expected.emplace_back(Event::Hangup, "");
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(device.ReadOutstanding());
    EXPECT_FALSE(device.EventWaitOutstanding());
}

INSTANTIATE_TEST_SUITE_P(Reads, LineGoneTest, ::testing::ValuesIn(goneCases),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace serialtest
