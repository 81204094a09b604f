// TComm under load on real pseudo-terminal pairs: large transfers checked byte by byte,
// many open/close cycles with traffic, and closing while data flow both ways.
#include "serial/TComm.h"
#include "tests/support/BlockCounter.h"
#include "tests/support/BusyPeer.h"
#include "tests/support/OwnerQueue.h"
#include "tests/support/ProcessResources.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TwoWayTransfer.h"

#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace serialtest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t TransferBytes = testsupport::Sanitized ? 8ull << 20 : 64ull << 20;

TEST(TCommStress, CarriesManyMebibytesEachWayAtOnceByteExact) {
    BinaryLine line;
    // Queued ahead of the far end by at most a few blocks, so that memory stays small.
    TwoWayTransfer{.bytes = TransferBytes, .queueAhead = 1u << 20, .bound = 300s}.Run(
        line.comm, line.pair.PeerFd());
}

TEST(TCommStress, AThousandOpenCloseCyclesUnderTrafficLeaveNothingBehind) {
    BinaryLine line;
    line.CountReceived();
    PumpFor(0ms);

    long blocks = 0;
    {
        BusyPeer peer(line.pair.PeerFd());
        const auto before = HeldResources::Now();
        blocks = OutstandingBlocks();
        const std::string outgoing(300, 'o');
        for (int cycle = 0; cycle < 1000; ++cycle) {
            line.comm.OpenPort();
            EXPECT_TRUE(
                line.comm.SendData(outgoing.data(), static_cast<std::uint16_t>(outgoing.size())));
            if (cycle % 8 == 0)
                PumpFor(1ms);
            line.comm.ClosePort();
        }
        PumpFor(200ms); // blocks received before the last close are still on their way
        EXPECT_EQ(ChangesLeft(before), "");
        EXPECT_EQ(OutstandingBlocks(), blocks);
    }
    EXPECT_GT(line.received, 0u) << "no traffic reached the port";
}

TEST(TCommStress, ClosePortReturnsPromptlyWhileDataFlowBothWays) {
    BinaryLine line;
    line.CountReceived();
    const long blocks = OutstandingBlocks();
    {
        BusyPeer peer(line.pair.PeerFd());
        line.comm.OpenPort();
        const std::vector<char> big(65535, 'b');
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(line.comm.SendData(big.data(), static_cast<std::uint16_t>(big.size())));
        ASSERT_TRUE(PumpUntil([&] { return line.received > 10000; }));

        const auto started = Clock::now();
        line.comm.ClosePort();
        EXPECT_LT(Clock::now() - started, 2s) << "ClosePort hung behind the traffic";
    }
    PumpFor(100ms);
    EXPECT_EQ(OutstandingBlocks(), blocks);
}

} // namespace
} // namespace serialtest
