// TComm through faults and long runs: a busy owner during a large transfer, the device
// going away mid-transfer (a closed peer, and the errors of an unplugged adapter), and
// many open and failed-open cycles that must leave no descriptor, thread or memory behind.
#include "serial/ECommsError.h"
#include "serial/TComm.h"
#include "tests/support/BlockCounter.h"
#include "tests/support/BusyPeer.h"
#include "tests/support/EventLog.h"
#include "tests/support/FakePortFixture.h"
#include "tests/support/NullModemPair.h"
#include "tests/support/OwnerQueue.h"
#include "tests/support/ProcessResources.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TwoWayTransfer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace serialtest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::NullModemPair;
using testsupport::Sanitized;

// Sanitizers run several times slower; the smaller sizes still cross every boundary.
constexpr std::uint64_t TransferBytes = Sanitized ? 8ull << 20 : 64ull << 20;
constexpr int Cycles = Sanitized ? 200 : 1000;

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __sanitizer_purge_allocator();
#endif

// Resident memory in KiB, from /proc.
long ResidentKiB() {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer keeps freed blocks in quarantine a while; only what is still held counts.
    __sanitizer_purge_allocator();
#endif
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(4096, '\n');
    }
    return -1;
}

std::string OpenFailure(TComm& comm) {
    try {
        comm.OpenPort();
    } catch (const ECommsError& error) {
        return error.Message();
    }
    return "(opened)";
}

// ---- the owner busy during a large transfer

TEST(TCommSoak, ABusyOwnerLosesNoByteEitherWay) {
    BinaryLine line;
    TwoWayTransfer transfer{.bytes = TransferBytes, .queueAhead = 2u << 20, .bound = 600s};
    // The window now and then busy with something else while the reader goes on...
    transfer.afterBlock = [](std::uint64_t calls) {
        if (calls % 500 == 0)
            std::this_thread::sleep_for(30ms);
    };
    // ...and busy between events too, so that blocks pile up in the owner's queue.
    transfer.betweenRounds = [](int round) {
        if (round % 50 == 0)
            std::this_thread::sleep_for(50ms);
    };
    transfer.Run(line.comm, line.pair.PeerFd());
}

// ---- the device going away mid-transfer

TEST(TCommSoak, ThePeerGoingAwayMidTransferRequestsAHangupAndNothingHangs) {
    // Counted after the first round: the owner's message queue is made on first use.
    long blocks = 0;
    HeldResources before;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        {
            NullModemPair pair;
            ::fcntl(pair.PeerFd(), F_SETFL, ::fcntl(pair.PeerFd(), F_GETFL) | O_NONBLOCK);
            TComm comm(nullptr);
            MakeBinary(comm, pair.PortName());
            EventLog log(comm);
            comm.OpenPort();

            std::atomic<bool> stop{false};
            std::atomic<std::uint64_t> peerRead{0};
            std::thread peer([&] {
                const std::string filler(4096, '\x5A');
                std::vector<char> sink(65536);
                while (!stop) {
                    pollfd p{pair.PeerFd(), POLLIN | POLLOUT, 0};
                    if (::poll(&p, 1, 10) <= 0)
                        continue;
                    if (p.revents & POLLIN) {
                        const ssize_t n = ::read(pair.PeerFd(), sink.data(), sink.size());
                        if (n > 0)
                            peerRead += static_cast<std::uint64_t>(n);
                    }
                    if (p.revents & POLLOUT) [[maybe_unused]]
                        auto n = ::write(pair.PeerFd(), filler.data(), filler.size());
                }
            });
            const std::vector<char> big(65535, 'b');
            for (int i = 0; i < 8; ++i)
                ASSERT_TRUE(comm.SendData(big.data(), static_cast<std::uint16_t>(big.size())));
            ASSERT_TRUE(PumpUntil([&] { return log.Count(Event::Data) > 20 && peerRead > 20000; }))
                << "no traffic both ways";

            stop = true;
            peer.join();
            pair.ClosePeer(); // the device unplugged with blocks still queued both ways
            EXPECT_TRUE(PumpUntil([&] { return log.Count(Event::Hangup) >= 1; }, 10s));
            EXPECT_TRUE(comm.Opened()); // the owner decides

            const auto started = Clock::now();
            comm.ClosePort();
            EXPECT_LT(Clock::now() - started, 5s) << "ClosePort hung after the device left";
            EXPECT_FALSE(comm.Opened());
            // Blocks read before the close are still queued for the owner; they belong to
            // the device that left.
            PumpFor(0ms);

            // A device on a line again opens and works.
            NullModemPair back;
            comm.SetCommName(back.PortName());
            comm.OpenPort();
            EventLog seen(comm);
            back.WritePeer("back");
            EXPECT_TRUE(PumpUntil([&] { return seen.Received() == "back"; }))
                << "received \"" << seen.Received() << "\", hang-ups " << seen.Count(Event::Hangup);
            ASSERT_TRUE(comm.SendData("ok", 2));
            EXPECT_EQ(back.ReadPeer(2), "ok");
            comm.ClosePort();
        }
        PumpFor(50ms);
        if (round == 0) {
            blocks = OutstandingBlocks();
            before = HeldResources::Now();
            continue;
        }
        EXPECT_EQ(OutstandingBlocks(), blocks);
        EXPECT_EQ(ChangesLeft(before), "");
    }
}

// What the driver of a USB adapter answers once it has been pulled out.
class UnpluggedTest : public FakePortTest, public ::testing::WithParamInterface<platform::DWORD> {};

TEST_P(UnpluggedTest, ReadsAndWritesFailingRequestAHangupAndTheDeviceReopensWhenBack) {
    const platform::DWORD error = GetParam();
    Open();
    device.SetWritesPend(true);
    ASSERT_TRUE(device.CompleteRead("abc"));
    ASSERT_TRUE(PumpUntil([&] { return log.Received() == "abc"; }));
    ASSERT_TRUE(comm.SendData("0123456789", 10));
    ASSERT_TRUE(comm.SendData("more", 4)); // still queued behind the outstanding write
    ASSERT_TRUE(device.WaitUntil([&] { return device.WriteOutstanding(); }));
    ASSERT_TRUE(device.WaitUntil([&] { return device.ReadOutstanding(); }));

    ASSERT_TRUE(device.FailWrite(error));
    ASSERT_TRUE(device.FailRead(error));
    ASSERT_TRUE(PumpUntil([&] { return log.Count(Event::Hangup) >= 1; }));
    PumpFor(50ms);
    EXPECT_TRUE(comm.Opened());

    const auto started = Clock::now();
    comm.ClosePort();
    EXPECT_LT(Clock::now() - started, 5s);
    PumpFor(0ms);
    EXPECT_EQ(OutstandingBlocks(), blocksAtStart);

    // Plugged in again under the same name: the same component opens it and it works.
    platform::testing::ClearInjectedFaults();
    device.SetWritesPend(false);
    log.Clear();
    Open();
    ASSERT_TRUE(device.CompleteRead("again"));
    EXPECT_TRUE(PumpUntil([&] { return log.Received() == "again"; }));
    ASSERT_TRUE(comm.SendData("xyz", 3));
    EXPECT_TRUE(device.WaitUntil([&] {
        const std::string written = device.Written();
        return written.size() >= 3 && written.compare(written.size() - 3, 3, "xyz") == 0;
    }));
    EXPECT_EQ(log.Count(Event::Hangup), 0u);
}

INSTANTIATE_TEST_SUITE_P(Errors, UnpluggedTest,
                         ::testing::Values(platform::ERROR_BAD_COMMAND,
                                           platform::ERROR_ACCESS_DENIED,
                                           platform::ERROR_GEN_FAILURE,
                                           platform::ERROR_OPERATION_ABORTED),
                         [](const auto& info) { return "Error" + std::to_string(info.param); });

// ---- many cycles, nothing left behind

TEST(TCommSoak, OpenSendReceiveCloseCyclesLeaveNoDescriptorThreadOrMemory) {
    NullModemPair pair;
    TComm comm(nullptr);
    MakeBinary(comm, pair.PortName());
    comm.SetReadIntervalTimeout(5); // a reply is delivered 5 ms after its last byte
    std::string received;
    comm.OnReceiveData = [&](platform::TObject*, void* buffer, std::uint16_t length) {
        received.append(static_cast<const char*>(buffer), length);
    };
    PumpFor(0ms);

    HeldResources before;
    long blocks = 0, rss = 0;
    for (int cycle = 0; cycle < Cycles; ++cycle) {
        if (cycle == 20) { // settled: allocator pools and the sanitizer's helpers are in place
            before = HeldResources::Now();
            blocks = OutstandingBlocks();
            rss = ResidentKiB();
        }
        comm.OpenPort();
        const std::string outgoing = "cycle " + std::to_string(cycle);
        ASSERT_TRUE(comm.SendData(outgoing.data(), static_cast<std::uint16_t>(outgoing.size())));
        ASSERT_EQ(pair.ReadPeer(outgoing.size()), outgoing);
        received.clear();
        pair.WritePeer("reply");
        ASSERT_TRUE(PumpUntil([&] { return received == "reply"; })) << "cycle " << cycle;
        comm.ClosePort();
    }
    PumpFor(20ms);
    EXPECT_EQ(ChangesLeft(before), "");
    EXPECT_EQ(OutstandingBlocks(), blocks);
    EXPECT_LT(ResidentKiB() - rss, 16 * 1024) << "resident memory grew from " << rss << " KiB";
}

struct FailingOpen {
    const char* Name;
    // Makes the next OpenPort fail; gives the name to open (empty: the pair's port).
    std::function<std::string()> Arrange;
    const char* Message;
};

TEST(TCommSoak, RepeatedOpenFailuresOfEveryKindLeaveNothingBehind) {
    NullModemPair pair;
    const auto plainFile = std::filesystem::temp_directory_path() /
                           ("keldora-soak-" + std::to_string(::getpid()) + ".txt");
    std::ofstream(plainFile) << "not a port\n";
    // A second component holding the pair's port keeps every other out.
    TComm holder(nullptr);
    MakeBinary(holder, pair.PortName());

    const FailingOpen kinds[] = {
        {"Held", [] { return std::string(); }, "Error opening serial port"},
        {"Missing", [] { return std::string("/dev/keldora-none"); }, "Error opening serial port"},
        {"OrdinaryFile", [&] { return plainFile.string(); }, "File handle is not a comm handle "},
        {"NotASerialPort", [] { return std::string("/dev/null"); },
         "/dev/null is not a serial port"},
        {"StopEventRefused",
         [] {
             platform::testing::FailNextCreateEvent();
             return std::string();
         },
         "Unable to create event"},
        {"ReaderRefused",
         [] {
             platform::testing::FailThreadCreation(0);
             return std::string();
         },
         "Unable to create read thread"},
        {"WriterRefused",
         [] {
             platform::testing::FailThreadCreation(1);
             return std::string();
         },
         "Unable to create write thread"},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.Name);
        const bool held = std::string(kind.Name) == "Held";
        if (held) {
            // Both of its threads up, so that what they hold is there before counting.
            bool idle = false, got = false;
            holder.OnSendDataEmpty = [&](platform::TObject*) { idle = true; };
            holder.OnReceiveData = [&](platform::TObject*, void*, std::uint16_t) { got = true; };
            holder.OpenPort();
            pair.WritePeer("x");
            ASSERT_TRUE(PumpUntil([&] { return idle && got; }));
            holder.OnSendDataEmpty = nullptr;
            holder.OnReceiveData = nullptr;
        }
        TComm comm(nullptr);
        MakeBinary(comm, pair.PortName());
        HeldResources before;
        long blocks = 0, rss = 0;
        int wrong = 0;
        for (int cycle = 0; cycle < Cycles; ++cycle) {
            if (cycle == 20) {
                before = HeldResources::Now();
                blocks = OutstandingBlocks();
                rss = ResidentKiB();
            }
            const std::string name = kind.Arrange();
            comm.SetCommName(name.empty() ? pair.PortName() : name);
            wrong += OpenFailure(comm) != kind.Message;
            wrong += comm.Opened();
            platform::testing::ClearInjectedFaults();
        }
        PumpFor(0ms);
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(ChangesLeft(before), "");
        EXPECT_EQ(OutstandingBlocks(), blocks);
        EXPECT_LT(ResidentKiB() - rss, 16 * 1024) << "resident memory grew from " << rss << " KiB";
        if (held)
            holder.ClosePort();

        // The port is free and works after all those failures.
        comm.SetCommName(pair.PortName());
        comm.OpenPort();
        ASSERT_TRUE(comm.SendData("k", 1));
        EXPECT_EQ(pair.ReadPeer(1), "k");
        comm.ClosePort();
    }
    std::filesystem::remove(plainFile);
}

TEST(TCommSoak, ClosePortDuringFullTrafficBothWaysAlwaysReturns) {
    BinaryLine line;
    line.CountReceived();
    const long blocks = OutstandingBlocks();

    auto slowest = Clock::duration::zero();
    {
        BusyPeer peer(line.pair.PeerFd());
        const std::vector<char> big(65535, 'c');
        for (int round = 0; round < (Sanitized ? 10 : 40); ++round) {
            line.comm.OpenPort();
            for (int i = 0; i < 4; ++i)
                ASSERT_TRUE(line.comm.SendData(big.data(), static_cast<std::uint16_t>(big.size())));
            const std::uint64_t before = line.received;
            ASSERT_TRUE(PumpUntil([&] { return line.received > before + 8192; }));
            const auto started = Clock::now();
            line.comm.ClosePort();
            slowest = std::max(slowest, Clock::now() - started);
        }
    }
    EXPECT_LT(slowest, 5s) << "ClosePort hung behind the traffic";
    PumpFor(50ms);
    EXPECT_EQ(OutstandingBlocks(), blocks);
}

} // namespace
} // namespace serialtest
