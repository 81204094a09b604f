// TComm over a real null-modem line, seen from the peer's side, on every platform: bytes
// both ways, blocks and their boundaries, idle reports, refused sends, the device going
// away, and opening an open port.
#include "serial/PortMessages.h"
#include "serial/TComm.h"
#include "tests/support/BlockCounter.h"
#include "tests/support/EventLog.h"
#include "tests/support/NullModemPair.h"
#include "tests/support/OwnerQueue.h"
#include "tests/support/PtyFixture.h"
#include "tests/support/TestEnvironment.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <utility>

namespace serialtest {
namespace {

// ---- traffic

TEST_F(PtyTest, CarriesBytesBothWaysExactlyAndInOrder) {
    OpenBinary();
    // 1024 bytes, each value four times, sent as pieces of 300, 700 and 24. The values include XON
    // and XOFF (0x11, 0x13), which get through because OpenBinary turned that flow control off.
    const std::string all = AllByteValues(4);
    ASSERT_TRUE(Send(comm, all.substr(0, 300)));
    ASSERT_TRUE(Send(comm, all.substr(300, 700)));
    ASSERT_TRUE(Send(comm, all.substr(1000)));
    EXPECT_EQ(pair.ReadPeer(all.size()), all);

    const std::string reply = AllByteValues(3);
    pair.WritePeer(reply);
    // Waiting on size, not on equality, lets doubled or altered bytes end the wait and show up in
    // the comparison below instead of as a timeout.
    ASSERT_TRUE(PumpUntil([&] { return log.Received().size() >= reply.size(); }));
    EXPECT_EQ(log.Received(), reply);
}

// A run's reads (both read totals and the interval MAXDWORD, a total constant) hand over
// each byte as it comes on every platform, where the read interval alone would hold it.
TEST_F(PtyTest, RunReadsHandOverEachPieceAsItComes) {
    if (testsupport::WineServesPort(pair.PortName()))
        GTEST_SKIP() << "Wine gives these MAXDWORD time-outs no meaning of their own: its read "
                        "waits for a full buffer, where Windows hands over the first byte";
    comm.SetReadIntervalTimeout(60000);
    comm.BeginRunReads();
    OpenBinary();
    pair.WritePeer("a");
    ASSERT_TRUE(PumpUntil([&] { return log.Received() == "a"; }));
    pair.WritePeer("bc");
    ASSERT_TRUE(PumpUntil([&] { return log.Received() == "abc"; }));
    EXPECT_GE(log.BlockSizes().size(), 2u);
}

TEST_F(PtyTest, CarriesAQuarterMebibyteEachWayAtTheSameTime) {
    OpenBinary();
    std::string out;
    std::string in;
    for (int i = 0; i < 256 * 1024; ++i) {
        // The two directions repeat after 251 and 241 bytes. Both are odd primes, so losing or
        // swapping a power-of-two-sized chunk shifts the pattern and shows.
        out.push_back(static_cast<char>(i * 7 % 251));
        in.push_back(static_cast<char>(i * 13 % 241));
    }
    std::string peerGot;
    // The far end reads and writes on separate threads, so a full line one way cannot stop the
    // other, while this thread stays free to dispatch the owner's messages.
    std::thread peer([&] {
        std::thread writer([&] { pair.WritePeer(in); });
        peerGot = pair.ReadPeer(out.size());
        writer.join();
    });
    // 65535 is the largest length that fits the 16-bit count; 65536 would become 0 in the cast.
    // The 262144 bytes go out as four full blocks and one of 4.
    for (std::size_t offset = 0; offset < out.size(); offset += 65535)
        ASSERT_TRUE(Send(comm, out.substr(offset, 65535)));
    const bool all = PumpUntil([&] { return log.Received().size() >= in.size(); }, 60s);
    // Joined before the assertion, which may leave the test: destroying a joinable thread ends the
    // process. The join also makes peerGot ready to read here.
    peer.join();
    ASSERT_TRUE(all) << log.Received().size();
    EXPECT_TRUE(log.Received() == in) << "the reader's bytes differ";
    EXPECT_TRUE(peerGot == out) << "the writer's bytes differ: " << peerGot.size();
}

TEST_F(PtyTest, DeliversABurstInBlocksOfAtMost2048BytesEachFollowedByAZeroByte) {
    OpenBinary();
    std::string burst;
    // Values run from 1 to 250, so a zero found after a block cannot be the next byte of the
    // burst.
    for (int i = 0; i < 10000; ++i)
        burst.push_back(static_cast<char>(1 + i % 250));
    pair.WritePeer(burst);
    ASSERT_TRUE(PumpUntil([&] { return log.Received().size() >= burst.size(); }));
    EXPECT_EQ(log.Received(), burst);
    // Four blocks of 2048 hold only 8192 bytes, so 10000 need at least five. More are allowed,
    // since a read may return less than a full block.
    EXPECT_GE(log.BlockSizes().size(), 5u);
    for (const auto& event : log.All()) {
        if (event.Kind != Event::Data)
            continue;
        EXPECT_LE(event.Bytes.size(), READ_BUFFER_SIZE);
        EXPECT_EQ(event.Value, event.Bytes.size());
        EXPECT_TRUE(event.ZeroAfter);
        EXPECT_TRUE(event.FromComm);
    }
}

// A far end that never pauses and an owner slower than the line: the reader stops taking
// data once the blocks waiting for the owner reach the bound, so what is held stays under
// it, the far end is slowed instead, and every byte still arrives, in order.
TEST_F(PtyTest, ASlowOwnerHoldsAtMostTheBacklogBoundAndLosesNothing) {
    OpenBinary();
    const std::size_t total = (testsupport::Sanitized ? 3u : 8u) << 20;
    std::string stream(total, '\0');
    for (std::size_t i = 0; i < total; ++i)
        stream[i] = static_cast<char>(i * 131 % 251);
    std::string got;
    std::size_t mostHeld = 0;
    long mostBlocks = 0;
    const std::size_t heldBefore = ReceivedBacklogBytes();
    comm.OnReceiveData = [&](platform::TObject*, void* buffer, std::uint16_t n) {
        mostHeld = std::max(mostHeld, ReceivedBacklogBytes() - heldBefore);
        mostBlocks = std::max(mostBlocks, OutstandingBlocks());
        got.append(static_cast<const char*>(buffer), n);
        std::this_thread::sleep_for(1ms); // a slow owner: well under a pseudo-terminal's rate
    };
    std::thread farEnd([&] { pair.WritePeer(stream); });
    const bool all = PumpUntil([&] { return got.size() >= total; }, 120s);
    farEnd.join();
    ASSERT_TRUE(all) << got.size() << " of " << total;
    EXPECT_TRUE(got == stream) << "bytes lost, doubled or out of order";
    EXPECT_LE(mostHeld, ReceiveBacklog::LIMIT);
    EXPECT_GE(mostHeld, ReceiveBacklog::LIMIT / 2) << "the owner never fell behind";
    // The blocks themselves, counted where they are allocated: the bound holds for memory
    // too, whatever the count says.
    EXPECT_LE(mostBlocks,
              static_cast<long>(ReceiveBacklog::LIMIT / ReceiveBacklog::BLOCK_OVERHEAD) + 2);
    EXPECT_EQ(ReceivedBacklogBytes(), heldBefore);
}

TEST_F(PtyTest, APauseLongerThanTheIntervalSplitsAReplyAndNoPauseKeepsItWhole) {
    OpenBinary();
    for (const auto& [gap, blocks] : {std::pair{0ms, 1u}, std::pair{500ms, 2u}}) {
        log.Clear();
        pair.WritePeer("abc");
        // Dispatching during the gap lets the first half reach the log as a block of its own
        // before the second is written.
        if (gap > 0ms)
            PumpFor(gap);
        pair.WritePeer("def");
        ASSERT_TRUE(PumpUntil([&] { return log.Received() == "abcdef"; }));
        // The text is already complete; the extra time lets a late surplus block still be counted.
        PumpFor(300ms);
        EXPECT_EQ(log.BlockSizes().size(), blocks) << "gap " << gap.count() << " ms";
    }
}

TEST_F(PtyTest, ReportsSendDataEmptyOnceAfterOpeningAndOnceAfterEachSpellOfWrites) {
    OpenBinary();
    PumpFor(200ms);
    EXPECT_EQ(log.Count(Event::SendIdle), 1u);
    // Starts at 2 because the report after opening is the first and the log is never cleared: one
    // spell brings the count to 2, the next to 3.
    for (std::size_t spell = 2; spell <= 3; ++spell) {
        ASSERT_TRUE(Send(comm, "spell"));
        EXPECT_EQ(pair.ReadPeer(5), "spell");
        ASSERT_TRUE(PumpUntil([&] { return log.Count(Event::SendIdle) == spell; }));
        PumpFor(200ms);
        EXPECT_EQ(log.Count(Event::SendIdle), spell);
    }
    for (const auto& event : log.All())
        EXPECT_TRUE(event.FromComm);
}

TEST_F(PtyTest, SendDataRefusesAClosedPortAndAnEmptyBlock) {
    const long blocks = OutstandingBlocks();
    EXPECT_FALSE(Send(comm, "closed"));
    OpenBinary();
    EXPECT_FALSE(comm.SendData("x", 0));
    EXPECT_FALSE(comm.SendData(nullptr, 3));
    EXPECT_EQ(pair.DrainPeer(200ms), "");
    // A refused call must not keep a block it allocated, so the count is back where it was before
    // opening.
    EXPECT_EQ(OutstandingBlocks(), blocks);
}

// Send gives the reason SendData keeps to itself, and queues nothing to a lost port.
TEST_F(PtyTest, SendTellsWhyNothingWasQueued) {
    const long blocks = OutstandingBlocks();
    EXPECT_EQ(comm.Send("closed", 6), TSendResult::PortClosed);
    EXPECT_EQ(comm.Send("", 0), TSendResult::PortClosed); // closed before empty
    OpenBinary();
    EXPECT_EQ(comm.Send("x", 0), TSendResult::NothingToSend);
    EXPECT_EQ(comm.Send("ok", 2), TSendResult::Queued);
    EXPECT_EQ(pair.ReadPeer(2), "ok");
    EXPECT_FALSE(comm.PortLost());

    pair.ClosePeer();
    ASSERT_TRUE(PumpUntil([&] { return comm.PortLost(); }));
    EXPECT_EQ(comm.Send("gone", 4), TSendResult::PortLost);
    EXPECT_EQ(comm.Send("", 0), TSendResult::PortLost); // lost before empty
    EXPECT_TRUE(comm.Opened());
    comm.ClosePort();
    // Closing ends the lost state too, so the next Send answers PortClosed and not PortLost.
    EXPECT_FALSE(comm.PortLost());
    EXPECT_EQ(comm.Send("x", 1), TSendResult::PortClosed);
    EXPECT_EQ(OutstandingBlocks(), blocks);
}

TEST_F(PtyTest, ThePeerGoingAwayRequestsAHangupAndLeavesTheOwnerInCharge) {
    OpenBinary();
    pair.ClosePeer();
    ASSERT_TRUE(PumpUntil([&] { return log.Count(Event::Hangup) == 1; }));
    // The wait above ends at the first request; this gives a repeated one time to arrive and be
    // counted.
    PumpFor(200ms);
    EXPECT_EQ(log.Count(Event::Hangup), 1u);
    EXPECT_TRUE(log.All().back().FromComm);
    EXPECT_TRUE(comm.Opened());
    comm.ClosePort();
    EXPECT_FALSE(comm.Opened());

    NullModemPair another;
    comm.SetCommName(another.PortName());
    comm.OpenPort();
    // Attaching the log after opening misses nothing, as events reach the owner only when this
    // thread dispatches its messages.
    EventLog seen(comm);
    another.WritePeer("back");
    EXPECT_TRUE(PumpUntil([&] { return seen.Received() == "back"; }));
}

// ---- opening

TEST_F(PtyTest, OpeningAnOpenPortRaisesAndLeavesItWorking) {
    OpenBinary();
    // OpenFailure gives "(opened)" when nothing is thrown, so a second open that quietly succeeds
    // fails here too.
    EXPECT_EQ(OpenFailure(comm), "This serial port already opened");
    EXPECT_TRUE(comm.Opened());
    ExpectRoundTrip(comm);
}

} // namespace
} // namespace serialtest
