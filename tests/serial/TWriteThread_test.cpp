// The writer, driven through TComm on a scripted device: complete writes of short
// rounds, queue order and idle reports, stopping mid-write, faults, foreign messages.
#include "platform/Messages.h"
#include "platform/Sync.h"
#include "serial/PortMessages.h"
#include "tests/support/ComponentCalls.h"
#include "tests/support/FakePortFixture.h"

#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace serialtest {
namespace {

using namespace std::chrono_literals;
using platform::DWORD;
using Op = ScriptedPortDevice::Op;

using WriterTest = FakePortTest;

// The length goes to SendData as 16 bits, so bytes must be shorter than 65536. False means that
// the block was not accepted, as once the writer has ended.
bool Send(TComm& comm, const std::string& bytes) {
    return comm.SendData(bytes.data(), static_cast<std::uint16_t>(bytes.size()));
}

TEST_F(WriterTest, ContinuesAShortWriteFromTheNextByte) {
    Open();
    // A round takes at most three bytes, so ten go as 3, 3, 3 and 1, and the writer has to ask for
    // what is left each time: 10, 7, 4, then 1.
    device.SetWriteChunk(3);
    ASSERT_TRUE(Send(comm, "0123456789"));
    ASSERT_TRUE(device.WaitUntil([&] { return device.Written() == "0123456789"; }));
    EXPECT_EQ(device.CountCalls("WriteFile 10"), 1u);
    EXPECT_EQ(device.CountCalls("WriteFile 7"), 1u);
    EXPECT_EQ(device.CountCalls("WriteFile 4"), 1u);
    EXPECT_EQ(device.CountCalls("WriteFile 1"), 1u);
    // Open() has already waited for the first idle report, so this block brings the count to two.
    ASSERT_TRUE(PumpUntil([&] { return log.Count(Event::SendIdle) == 2; }));

    // The same when the rounds complete later, and short.
    device.SetWriteChunk(0);
    device.SetWritesPend(true);
    ASSERT_TRUE(Send(comm, "abcdefghij"));
    ASSERT_TRUE(device.WaitUntil([&] { return device.WriteOutstanding(); }));
    ASSERT_TRUE(device.CompleteWrite(4));
    ASSERT_TRUE(device.WaitUntil([&] { return device.CountCalls("WriteFile 6") == 1; }));
    ASSERT_TRUE(device.WaitUntil([&] { return device.WriteOutstanding(); }));
    ASSERT_TRUE(device.CompleteWrite(6));
    ASSERT_TRUE(PumpUntil([&] { return log.Count(Event::SendIdle) == 3; }));
    EXPECT_EQ(device.Written(), "0123456789abcdefghij");
    EXPECT_EQ(log.Count(Event::Hangup), 0u);
}

TEST_F(WriterTest, WritesQueuedBlocksInOrderAndReportsIdleOncePerSpell) {
    Open();
    device.SetWritesPend(true);
    ASSERT_TRUE(Send(comm, "first "));
    // Holding the first write outstanding keeps the writer busy while the next two blocks are
    // queued, so it cannot go idle between them.
    ASSERT_TRUE(device.WaitUntil([&] { return device.WriteOutstanding(); }));
    EXPECT_FALSE(comm.SendIdle());
    ASSERT_TRUE(Send(comm, "second "));
    ASSERT_TRUE(Send(comm, "third"));
    // These are the lengths of the three blocks, trailing spaces included, so each block completes
    // in a single round.
    for (const DWORD size : {6u, 7u, 5u}) {
        ASSERT_TRUE(device.WaitUntil([&] { return device.WriteOutstanding(); }));
        ASSERT_TRUE(device.CompleteWrite(size));
    }
    // Three blocks add just one report, from one to two, because more was queued until the last
    // one finished.
    ASSERT_TRUE(PumpUntil([&] { return log.Count(Event::SendIdle) == 2; }));
    EXPECT_EQ(device.Written(), "first second third");
    EXPECT_TRUE(comm.SendIdle());

    // A block queued after the writer went idle has an idle report of its own.
    ASSERT_TRUE(Send(comm, "!"));
    ASSERT_TRUE(device.WaitUntil([&] { return device.WriteOutstanding(); }));
    ASSERT_TRUE(device.CompleteWrite(1));
    ASSERT_TRUE(PumpUntil([&] { return log.Count(Event::SendIdle) == 3; }));
    // PumpUntil returns as soon as the count reaches three; pumping on gives a surplus report time
    // to show.
    PumpFor(50ms);
    EXPECT_EQ(log.Count(Event::SendIdle), 3u);
    EXPECT_EQ(OutstandingBlocks(), blocksAtStart);
}

TEST_F(WriterTest, AStopDuringAWriteEndsTheWriterQuietlyAndReleasesEveryBlock) {
    Open();
    device.SetWritesPend(true);
    ASSERT_TRUE(Send(comm, "in hand"));
    // The writer must have the first block in hand before the others are sent, so that the stop
    // meets one write under way and two blocks waiting.
    ASSERT_TRUE(device.WaitUntil([&] { return device.WriteOutstanding(); }));
    ASSERT_TRUE(Send(comm, "still queued"));
    ASSERT_TRUE(Send(comm, "queued too"));

    comm.ClosePort();
    EXPECT_TRUE(comm.SendIdle());
    // WorkerCalled passes over calls made on the owner's thread, so the purge has to come from a
    // worker and not from ClosePort() on this thread.
    EXPECT_TRUE(WorkerCalled("PurgeComm 0x05"));
    EXPECT_FALSE(device.WriteOutstanding());
    EXPECT_EQ(device.Written(), "");
    EXPECT_EQ(device.CountCalls("WriteFile 7"), 1u); // the queued blocks were never started
    PumpFor(50ms);
    EXPECT_EQ(log.Count(Event::Hangup), 0u);
    // The one report is that of Open(): stopping with work left is not going idle.
    EXPECT_EQ(log.Count(Event::SendIdle), 1u);
    EXPECT_EQ(OutstandingBlocks(), blocksAtStart);
}

TEST_F(WriterTest, IgnoresOtherThreadMessagesAndTheirWakeUps) {
    Open();
    // The writer's thread, as the component addresses it.
    ASSERT_TRUE(Send(comm, "before"));
    ASSERT_TRUE(device.WaitUntil([&] { return device.Written() == "before"; }));
    ASSERT_TRUE(PumpUntil([&] { return log.Count(Event::SendIdle) == 2; }));
    // The thread is learnt from the UM_PORTWRITE post, so a block has to be sent before this is
    // read.
    const DWORD writer = LastWriterThread();
    ASSERT_NE(writer, 0u);
    // This wakes the writer with no block behind it. The idle count has to stay at two, and the
    // next block must still be written.
    ASSERT_TRUE(platform::PostThreadMessageA(writer, platform::WM_USER + 77, 1, 2));
    PumpFor(100ms);
    EXPECT_EQ(log.Count(Event::SendIdle), 2u);

    ASSERT_TRUE(Send(comm, "after"));
    ASSERT_TRUE(device.WaitUntil([&] { return device.Written() == "beforeafter"; }));
    ASSERT_TRUE(PumpUntil([&] { return log.Count(Event::SendIdle) == 3; }));
    EXPECT_EQ(log.Count(Event::Hangup), 0u);
}

// One failing write: refused at the call or failed while outstanding, with an error that either
// does or does not call for a hangup.
struct WriteFaultCase {
    const char* Name;
    bool Later; // the write goes outstanding and fails when collected
    DWORD Error;
    bool Hangup;
};

void PrintTo(const WriteFaultCase& c, std::ostream* out) {
    *out << c.Name;
}

const WriteFaultCase writeFaultCases[] = {
    {"RefusedInvalidHandle", false, platform::ERROR_INVALID_HANDLE, false},
    {"Refused", false, platform::ERROR_GEN_FAILURE, true},
    {"FailsLaterInvalidHandle", true, platform::ERROR_INVALID_HANDLE, false},
    {"FailsLater", true, platform::ERROR_ACCESS_DENIED, true},
};

class WriterFaultTest : public FakePortTest,
                        public ::testing::WithParamInterface<WriteFaultCase> {};

TEST_P(WriterFaultTest, EndsTheWriterAloneWithAHangupOnlyForFaults) {
    const auto& c = GetParam();
    Open();
    if (c.Later) {
        device.SetWritesPend(true);
    } else {
        // Set before the block is sent, since the writer may call WriteFile as soon as the block
        // reaches it.
        device.FailNext(Op::WriteFile, c.Error);
    }
    ASSERT_TRUE(Send(comm, "lost"));
    if (c.Later) {
        ASSERT_TRUE(device.WaitUntil([&] { return device.WriteOutstanding(); }));
        ASSERT_TRUE(device.FailWrite(c.Error));
    }
    // The writer has ended: the port is lost, and the reader stays up (below).
    ASSERT_TRUE(device.WaitUntil([&] { return comm.PortLost(); }));

    // Its queue went with it; the reader and the port stay up.
    EXPECT_FALSE(Send(comm, "refused"));
    ASSERT_TRUE(device.CompleteRead("in"));
    ASSERT_TRUE(PumpUntil([&] { return log.Received() == "in"; }));
    // Time for a late or second hangup to arrive before the counts are taken.
    PumpFor(50ms);
    EXPECT_EQ(log.Count(Event::Hangup), c.Hangup ? 1u : 0u);
    EXPECT_EQ(log.Count(Event::SendIdle), 1u);
    EXPECT_TRUE(comm.Opened());
    EXPECT_EQ(OutstandingBlocks(), blocksAtStart);
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Faults, WriterFaultTest, ::testing::ValuesIn(writeFaultCases),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace serialtest
