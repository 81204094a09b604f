// What only the Linux backend does with overlapped reads, writes and event waits on a
// pseudo-terminal: its refusals and synchronous forms, close and hang-up as the descriptor
// sees them, an idle port's cost and the line counters. The portable cases are in
// tests/platform/Port_test.cpp.
#include "platform/FaultInjection.h"
#include "tests/support/HostSignals.h"
#include "tests/support/ProcessResources.h"
#include "tests/support/posix/PortInternals.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <linux/futex.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace platform;
using namespace platformtest;
using namespace std::chrono_literals;

TEST(PortRead, OneReadAtATimeAndOnlyWithAnEvent) {
    OpenedPort p;
    p.SetTimeouts(0, 0, 0);
    Record r;
    Record second;
    char buffer[8];
    ASSERT_EQ(StartRead(p, r, buffer, sizeof buffer), -1);
    DWORD got = 0;
    EXPECT_FALSE(ReadFile(p.port, buffer, sizeof buffer, &got, &second.ov));
    EXPECT_EQ(GetLastError(), ERROR_BUSY);

    OVERLAPPED noEvent{};
    EXPECT_TRUE(PurgeComm(p.port, PURGE_RXABORT));
    EXPECT_FALSE(ReadFile(p.port, buffer, sizeof buffer, &got, &noEvent));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// A read that has waited longer than the interval before its first byte must not end
// at that byte: the interval runs from the last byte in.
TEST(PortRead, TheIntervalRunsFromTheLastByteNotFromTheStartOfTheRead) {
    OpenedPort p;
    p.SetTimeouts(100, 0, 0);
    Record r;
    char buffer[64];
    ASSERT_EQ(StartRead(p, r, buffer, sizeof buffer), -1);
    std::thread peer([&] {
        std::this_thread::sleep_for(300ms);
        p.pair.WritePeer("a");
        std::this_thread::sleep_for(50ms);
        p.pair.WritePeer("b");
        std::this_thread::sleep_for(50ms);
        p.pair.WritePeer("c");
    });
    EXPECT_EQ(FinishRead(p, r, buffer), "abc");
    peer.join();
}

TEST(PortRead, WithoutARecordTheReadWaitsForItsTimeouts) {
    OpenedPort p;
    p.SetTimeouts(50, 0, 0);
    p.pair.WritePeer("sync");
    char buffer[64];
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(p.port, buffer, sizeof buffer, &got, nullptr)) << GetLastError();
    EXPECT_EQ(std::string(buffer, got), "sync");
}

TEST(PortWrite, CompletesAtOnceWhenTheLineTakesItAll) {
    OpenedPort p;
    Record r;
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(p.port, "hello", 5, &written, &r.ov));
    EXPECT_EQ(written, 5u);
    EXPECT_EQ(WaitForSingleObject(r.event, 0), WAIT_OBJECT_0);
    DWORD collected = 0;
    EXPECT_TRUE(GetOverlappedResult(p.port, &r.ov, &collected, TRUE));
    EXPECT_EQ(collected, 5u);
    EXPECT_EQ(p.pair.ReadPeer(5), "hello");
}

TEST(PortWrite, PendsWhileThePeerDoesNotReadThenCompletesInFull) {
    OpenedPort p;
    const std::string block(1 << 20, 'x'); // far more than the pty buffers
    Record r;
    DWORD written = 0;
    ASSERT_FALSE(
        WriteFile(p.port, block.data(), static_cast<DWORD>(block.size()), &written, &r.ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(WaitForSingleObject(r.event, 100), WAIT_TIMEOUT);

    std::thread drain([&] { EXPECT_EQ(p.pair.ReadPeer(block.size()).size(), block.size()); });
    ASSERT_TRUE(GetOverlappedResult(p.port, &r.ov, &written, TRUE)) << GetLastError();
    EXPECT_EQ(written, block.size());
    drain.join();
}

TEST(PortWrite, TotalTimeoutCompletesShortWithTheCountSoFar) {
    OpenedPort p;
    p.SetTimeouts(0, 0, 0, 0, 200);
    const std::string block(1 << 20, 'y');
    Record r;
    DWORD written = 0;
    if (!WriteFile(p.port, block.data(), static_cast<DWORD>(block.size()), &written, &r.ov)) {
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        ASSERT_EQ(WaitForSingleObject(r.event, kWait), WAIT_OBJECT_0);
        ASSERT_TRUE(GetOverlappedResult(p.port, &r.ov, &written, FALSE)) << GetLastError();
    }
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, block.size());
    EXPECT_EQ(p.pair.DrainPeer(200ms).size(), written);
}

// The Linux backend checks the flags itself rather than passing them to a driver.
TEST(PortPurge, UnknownFlagsAreRefused) {
    OpenedPort p;
    EXPECT_FALSE(PurgeComm(p.port, 0x10));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// The reader waits on its stop, line and read events in that order: closing the port
// from another thread must end the line wait no later than the read, and the Linux backend
// then answers the closed port's records with "invalid handle".
TEST(PortClose, FromAnotherThreadEndsTheLineWaitFirstAndLeavesRecordsOfAnInvalidHandle) {
    OpenedPort p;
    p.SetTimeouts(0, 0, 0);
    Record stop;
    ResetEvent(stop.event);
    PendingReader r;
    ASSERT_NO_FATAL_FAILURE(r.Start(p));

    const HANDLE port = p.port;
    std::thread closer = testsupport::CloseFromAnotherThread(p);
    const HANDLE list[] = {stop.event, r.line.event, r.read.event};
    const DWORD woke = WaitForMultipleObjects(3, list, FALSE, kWait);
    closer.join();
    EXPECT_EQ(woke, WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForSingleObject(r.read.event, 0), WAIT_OBJECT_0);

    DWORD got = 0;
    EXPECT_FALSE(GetOverlappedResult(port, &r.read.ov, &got, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Each call takes only the kinds of handle it is for: an event is no port or file, and a
// port is no event (on Windows a file handle is waitable, so this is the Linux backend's).
TEST(PortHandles, ACallGivenAnotherKindOfHandleRefusesIt) {
    OpenedPort p;
    const HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(event, nullptr);
    char byte = 'x';
    DWORD count = 0;
    Record r;

    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(p.port, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    const HANDLE mixed[] = {event, p.port};
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(2, mixed, FALSE, 0), WAIT_FAILED) << "a port in the list";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(SetEvent(p.port));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    SetLastError(0);
    EXPECT_FALSE(WriteFile(event, &byte, 1, &count, &r.ov));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(ReadFile(event, &byte, 1, &count, &r.ov));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(GetOverlappedResult(event, &r.ov, &count, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetFileType(event), static_cast<DWORD>(FILE_TYPE_UNKNOWN));
    SetLastError(0);
    EXPECT_FALSE(SetCommMask(event, EV_RXCHAR));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);

    // Both still work as what they are.
    EXPECT_EQ(GetFileType(p.port), static_cast<DWORD>(FILE_TYPE_CHAR));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(event));
}

TEST(PortGone, PeerCloseFailsThePendingReadWithoutSpinning) {
    OpenedPort p;
    p.SetTimeouts(100, 0, 0);
    PendingReader r;
    ASSERT_NO_FATAL_FAILURE(r.Start(p));

    std::thread peer([&] {
        std::this_thread::sleep_for(500ms);
        p.pair.WritePeer("last words");
        std::this_thread::sleep_for(300ms);
        p.pair.ClosePeer();
    });
    const auto cpuBefore = ThreadCpuTime();
    // Bytes sent before the hang-up are delivered first.
    EXPECT_EQ(FinishRead(p, r.read, r.buffer), "last words");
    ASSERT_EQ(StartRead(p, r.read, r.buffer, sizeof r.buffer), -1);
    const HANDLE list[] = {r.read.event};
    EXPECT_EQ(WaitForMultipleObjects(1, list, FALSE, kWait), WAIT_OBJECT_0);
    peer.join();
    std::this_thread::sleep_for(200ms);
    const auto cpu = ThreadCpuTime() - cpuBefore;

    DWORD got = 0;
    EXPECT_FALSE(GetOverlappedResult(p.port, &r.read.ov, &got, FALSE));
    const DWORD error = GetLastError();
    EXPECT_NE(error, ERROR_INVALID_HANDLE);
    EXPECT_NE(error, ERROR_SUCCESS);
    EXPECT_NE(error, ERROR_IO_INCOMPLETE);
    EXPECT_LT(cpu, 20ms) << "the wait spun after the hang-up";

    // Every later operation fails at once with the same loss, and the event wait ended too.
    EXPECT_EQ(WaitForSingleObject(r.line.event, 0), WAIT_OBJECT_0);
    EXPECT_FALSE(ReadFile(p.port, r.buffer, sizeof r.buffer, &got, &r.read.ov));
    EXPECT_EQ(GetLastError(), error);
    EXPECT_FALSE(WriteFile(p.port, "x", 1, &got, &r.read.ov));
    EXPECT_EQ(GetLastError(), error);
}

// The port reads ahead of what is asked for; what it holds when the far end goes is still
// handed out before the loss is reported.
TEST(PortGone, BytesReadAheadBeforeAHangUpAreStillDelivered) {
    OpenedPort p;
    p.SetTimeouts(0, 0, 200);
    p.pair.WritePeer("abcdefgh");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ReadOnce(p, 3), "abc");
    p.pair.ClosePeer();
    std::this_thread::sleep_for(100ms);
    Record r;
    char buffer[16];
    DWORD got = 0;
    if (!ReadFile(p.port, buffer, sizeof buffer, &got, &r.ov)) {
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        ASSERT_EQ(WaitForSingleObject(r.event, kWait), WAIT_OBJECT_0);
        ASSERT_TRUE(GetOverlappedResult(p.port, &r.ov, &got, FALSE)) << GetLastError();
    }
    EXPECT_EQ(std::string(buffer, got), "defgh");
    EXPECT_FALSE(ReadFile(p.port, buffer, sizeof buffer, &got, &r.ov));
    EXPECT_NE(GetLastError(), ERROR_IO_PENDING);
    EXPECT_NE(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(PortGone, AHungUpTerminalFailsThePendingReadLikeAnUnpluggedAdapter) {
    OpenedPort p;
    p.SetTimeouts(100, 0, 0);
    Record read;
    char buffer[64];
    ASSERT_EQ(StartRead(p, read, buffer, sizeof buffer), -1);
    const int fd = p.Fd();
    std::atomic<int> hangup{0};
    std::thread unplug([&] {
        std::this_thread::sleep_for(100ms);
        // What the kernel does to a USB adapter's tty when it is pulled out.
        hangup = ::ioctl(fd, TIOCVHANGUP) == 0 ? 1 : -errno;
    });
    const auto cpuBefore = ThreadCpuTime();
    const DWORD woke = WaitForSingleObject(read.event, 1000);
    unplug.join();
    if (hangup != 1)
        GTEST_SKIP() << "cannot hang up a terminal here: errno " << -hangup;
    ASSERT_EQ(woke, WAIT_OBJECT_0);
    DWORD got = 0;
    EXPECT_FALSE(GetOverlappedResult(p.port, &read.ov, &got, FALSE));
    EXPECT_NE(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);
    EXPECT_LT(ThreadCpuTime() - cpuBefore, 20ms);
}

TEST(PortIdle, PendingReadAndEventWaitCostNoCpu) {
    OpenedPort p;
    p.SetTimeouts(100, 0, 0);
    Record stop;
    ResetEvent(stop.event);
    PendingReader r;
    ASSERT_NO_FATAL_FAILURE(r.Start(p));

    const HANDLE list[] = {stop.event, r.line.event, r.read.event};
    const auto cpuBefore = ThreadCpuTime();
    EXPECT_EQ(WaitForMultipleObjects(3, list, FALSE, 1500), WAIT_TIMEOUT);
    EXPECT_LT(ThreadCpuTime() - cpuBefore, 20ms);

    // And the read is still alive.
    p.pair.WritePeer("wake");
    EXPECT_EQ(WaitForMultipleObjects(3, list, FALSE, kWait), WAIT_OBJECT_0 + 2);
    DWORD got = 0;
    ASSERT_TRUE(GetOverlappedResult(p.port, &r.read.ov, &got, FALSE));
    EXPECT_EQ(std::string(r.buffer, got), "wake");
}

// What the Linux backend refuses of the event mask, and with which error: a wait before
// any mask, a mask bit it does not watch for, and an unknown bit.
TEST(PortEvents, MaskRules) {
    OpenedPort p;
    Record line;
    DWORD mask = 0xFFFF;
    EXPECT_FALSE(WaitCommEvent(p.port, &mask, &line.ov));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << "no mask set yet";
    EXPECT_FALSE(SetCommMask(p.port, EV_RXCHAR));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(SetCommMask(p.port, 0x10000));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(PortEvents, CounterChangesMapToEventsAndErrors) {
    using C = posix::LineCounters;
    struct Case {
        const char* name;
        void (*change)(C&);
        DWORD events, errors;
    };
    const Case table[] = {
        {"nothing", [](C&) {}, 0, 0},
        {"frame", [](C& c) { ++c.frame; }, EV_ERR, CE_FRAME},
        {"parity", [](C& c) { ++c.parity; }, EV_ERR, CE_RXPARITY},
        {"overrun", [](C& c) { c.overrun += 3; }, EV_ERR, CE_OVERRUN},
        {"buffer overrun", [](C& c) { ++c.bufOverrun; }, EV_ERR, CE_RXOVER},
        {"break", [](C& c) { ++c.brk; }, EV_ERR | EV_BREAK, CE_BREAK},
        {"carrier", [](C& c) { ++c.dcd; }, EV_RLSD, 0},
        {"ring", [](C& c) { ++c.rng; }, EV_RING, 0},
        {"carrier and ring", [](C& c) { ++c.dcd, ++c.rng; }, EV_RLSD | EV_RING, 0},
        {"cts, dsr", [](C& c) { ++c.cts, ++c.dsr; }, EV_CTS | EV_DSR, 0},
        {"frame and ring", [](C& c) { ++c.frame, ++c.rng; }, EV_ERR | EV_RING, CE_FRAME},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        C before{1, 2, 3, 4, 5, 6, 7, 8, 9};
        C now = before;
        row.change(now);
        DWORD events = 0xDEAD;
        DWORD errors = 0xDEAD;
        posix::LineEvents(before, now, &events, &errors);
        EXPECT_EQ(events, row.events);
        EXPECT_EQ(errors, row.errors);
    }
}

namespace {

// A UART's line services over a pseudo-terminal, which has none: counters the test moves
// and a modem wait that, like the driver's, sees only the changes made after it began, is
// taken up again after a handler that restarts calls and ends with EINTR after one that
// does not. The port's modem watch calls it in a process of its own, so what the test and
// the wait share lives in memory mapped shared, and the wait sleeps on a futex there.
class FakeUart : public posix::LineDriver {
public:
    explicit FakeUart(bool canWait = true) : canWait_(canWait) {
        void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            throw std::runtime_error("mmap failed");
        shared_ = new (memory) Shared;
    }
    ~FakeUart() override { ::munmap(shared_, sizeof(Shared)); }
    FakeUart(const FakeUart&) = delete;
    FakeUart& operator=(const FakeUart&) = delete;

    __attribute__((no_sanitize("address", "thread", "undefined"))) bool
    ReadCounters(int, posix::LineCounters* counters) override {
        counters->cts = Load(shared_->cts);
        counters->dsr = Load(shared_->dsr);
        counters->rng = Load(shared_->rng);
        counters->dcd = Load(shared_->dcd);
        counters->frame = Load(shared_->frame);
        counters->overrun = Load(shared_->overrun);
        counters->parity = Load(shared_->parity);
        counters->brk = Load(shared_->brk);
        counters->bufOverrun = Load(shared_->bufOverrun);
        return true;
    }
    __attribute__((no_sanitize("address", "thread", "undefined"))) int
    WaitForModemChange(int fd) override {
        if (!canWait_) {
            errno = ENOTTY;
            return -1;
        }
        posix::LineCounters start;
        ReadCounters(fd, &start);
        __atomic_store_n(&shared_->waiter, static_cast<int>(::syscall(SYS_gettid)),
                         __ATOMIC_SEQ_CST);
        for (;;) {
            const int generation = Load(shared_->generation);
            posix::LineCounters now;
            ReadCounters(fd, &now);
            if (now.cts != start.cts || now.dsr != start.dsr || now.rng != start.rng ||
                now.dcd != start.dcd) {
                __atomic_store_n(&shared_->waiter, 0, __ATOMIC_SEQ_CST);
                return 0;
            }
            // FUTEX_WAIT without a time limit is taken up again after a handler that
            // restarts calls, as the driver's wait is.
            if (::syscall(SYS_futex, &shared_->generation, FUTEX_WAIT, generation, nullptr, nullptr,
                          0) != 0 &&
                errno == EINTR) {
                __atomic_store_n(&shared_->waiter, 0, __ATOMIC_SEQ_CST);
                return -1;
            }
        }
    }

    void Change(const std::function<void(posix::LineCounters&)>& change) {
        posix::LineCounters c;
        ReadCounters(-1, &c);
        change(c);
        for (auto [field, value] : {std::pair{&shared_->cts, c.cts},
                                    {&shared_->dsr, c.dsr},
                                    {&shared_->rng, c.rng},
                                    {&shared_->dcd, c.dcd},
                                    {&shared_->frame, c.frame},
                                    {&shared_->overrun, c.overrun},
                                    {&shared_->parity, c.parity},
                                    {&shared_->brk, c.brk},
                                    {&shared_->bufOverrun, c.bufOverrun}})
            __atomic_store_n(field, value, __ATOMIC_SEQ_CST);
        __atomic_add_fetch(&shared_->generation, 1, __ATOMIC_SEQ_CST);
        ::syscall(SYS_futex, &shared_->generation, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
    }
    // Whether something sleeps in the modem wait now: a thread or process that has begun
    // it, has not come out and is still there.
    bool Waiting() const {
        const int waiter = __atomic_load_n(&shared_->waiter, __ATOMIC_SEQ_CST);
        if (waiter == 0)
            return false;
        std::ifstream status("/proc/" + std::to_string(waiter) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("State:", 0) == 0)
                return line.find('Z') == std::string::npos && line.find('X') == std::string::npos;
        return false;
    }
    // Whether something sleeps in the modem wait within the bound, or (expected false)
    // nothing does any more.
    bool WaitUntilWaiting(bool expected) const {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
        while (Waiting() != expected) {
            if (std::chrono::steady_clock::now() > giveUp)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

private:
    struct Shared {
        int cts = 0, dsr = 0, rng = 0, dcd = 0;
        int frame = 0, overrun = 0, parity = 0, brk = 0, bufOverrun = 0;
        int generation = 0;
        int waiter = 0; // the thread id in the wait, 0 when none
    };
    __attribute__((no_sanitize("address", "thread", "undefined"))) static int Load(int& field) {
        return __atomic_load_n(&field, __ATOMIC_SEQ_CST);
    }

    const bool canWait_;
    Shared* shared_ = nullptr;
};

// A port opened while the fake UART stands in for the driver, with the reader's read
// and line-event wait pending on it.
struct UartPort {
    explicit UartPort(bool canWait = true) : uart(std::make_shared<FakeUart>(canWait)) {}
    std::uint64_t Wakeups() const { return wakeups.Count(); }

    struct Installed {
        explicit Installed(std::shared_ptr<posix::LineDriver> driver) {
            posix::SetLineDriver(std::move(driver));
        }
        ~Installed() { posix::SetLineDriver(nullptr); }
        Installed(const Installed&) = delete;
        Installed& operator=(const Installed&) = delete;
    };
    std::shared_ptr<FakeUart> uart;
    Installed installed{uart};
    OpenedPort p;
    platform::testing::PortWakeups wakeups{p.port};
};

} // namespace

// A real UART keeps interrupt counters, which a pending line-event wait must not poll:
// the port's wait stays asleep until the line does something.
TEST(PortIdle, WithInterruptCountersAPendingReadAndEventWaitNeverWake) {
    UartPort u;
    u.p.SetTimeouts(100, 0, 0);
    PendingReader r;
    ASSERT_NO_FATAL_FAILURE(r.Start(u.p));
    ASSERT_TRUE(u.uart->WaitUntilWaiting(true));
    Record stop;
    ResetEvent(stop.event);
    const HANDLE list[] = {stop.event, r.line.event, r.read.event};

    EXPECT_EQ(WaitForMultipleObjects(3, list, FALSE, 2000), WAIT_TIMEOUT);
    EXPECT_EQ(u.Wakeups(), 0u);

    // And the wait is still alive.
    u.uart->Change([](posix::LineCounters& c) { ++c.dcd; });
    EXPECT_EQ(WaitForMultipleObjects(3, list, FALSE, kWait), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(r.mask, static_cast<DWORD>(EV_RLSD));
}

// Every line event the reader's mask asks for still completes the sleeping wait, before
// the data that came with it: modem lines through the driver's modem wait, errors with
// the byte a break, framing or parity error leaves in raw mode or the data after an
// overrun. A line the mask does not name wakes nobody's wait.
TEST(PortEvents, WithInterruptCountersEachLineEventCompletesTheSleepingWait) {
    using C = posix::LineCounters;
    struct Case {
        const char* name;
        void (*change)(C&);
        const char* bytes;
        DWORD events, errors;
    };
    const Case table[] = {
        {"carrier", [](C& c) { ++c.dcd; }, "", EV_RLSD, 0},
        {"ring", [](C& c) { ++c.rng; }, "", EV_RING, 0},
        {"cts first, then carrier", [](C& c) { ++c.cts, ++c.dcd; }, "", EV_RLSD, 0},
        {"break", [](C& c) { ++c.brk; }, "\0", EV_ERR, CE_BREAK},
        {"framing", [](C& c) { ++c.frame; }, "\0", EV_ERR, CE_FRAME},
        {"parity", [](C& c) { ++c.parity; }, "x", EV_ERR, CE_RXPARITY},
        {"overrun", [](C& c) { ++c.overrun; }, "after", EV_ERR, CE_OVERRUN},
        {"framing and ring", [](C& c) { ++c.frame, ++c.rng; }, "\0", EV_ERR | EV_RING, CE_FRAME},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        UartPort u;
        u.p.SetTimeouts(100, 0, 0);
        PendingReader r;
        ASSERT_NO_FATAL_FAILURE(r.Start(u.p));
        ASSERT_TRUE(u.uart->WaitUntilWaiting(true));
        const HANDLE list[] = {r.line.event, r.read.event};

        u.uart->Change(row.change);
        const std::string bytes(row.bytes, row.bytes[0] == 0 ? 1 : std::strlen(row.bytes));
        if (row.errors)
            u.p.pair.WritePeer(bytes);
        ASSERT_EQ(WaitForMultipleObjects(2, list, FALSE, kWait), WAIT_OBJECT_0);
        DWORD unused = 0;
        ASSERT_TRUE(GetOverlappedResult(u.p.port, &r.line.ov, &unused, FALSE));
        EXPECT_EQ(r.mask, row.events);
        DWORD errors = 0xDEAD;
        ASSERT_TRUE(ClearCommError(u.p.port, &errors, nullptr));
        EXPECT_EQ(errors, row.errors);
        if (row.errors) {
            EXPECT_EQ(FinishRead(u.p, r.read, r.buffer), bytes);
        }
    }
}

// A driver that cannot wait for its modem lines still delivers their changes, by the
// counters being looked at now and then; such a port is not idle, and says so.
TEST(PortEvents, WithCountersButNoModemWaitTheCountersAreLookedAtNowAndThen) {
    UartPort u(false);
    PendingReader r;
    ASSERT_NO_FATAL_FAILURE(r.Start(u.p));
    EXPECT_EQ(WaitForSingleObject(r.line.event, 300), WAIT_TIMEOUT);
    EXPECT_GT(u.Wakeups(), 0u);
    u.uart->Change([](posix::LineCounters& c) { ++c.rng; });
    ASSERT_EQ(WaitForSingleObject(r.line.event, kWait), WAIT_OBJECT_0);
    EXPECT_EQ(r.mask, static_cast<DWORD>(EV_RING));
}

// What an owner's event loop watches in place of reading the modem lines now and then:
// a descriptor that turns readable on a change of any of them (CTS and DSR included, which
// the reader's mask does not name), none on a device without counters, and none once the
// driver cannot wait.
TEST(PortEvents, TheModemChangeDescriptorTurnsReadableOnEveryLineChange) {
    const auto readable = [](int fd, int ms) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms) == 1;
    };
    {
        OpenedPort plain;
        EXPECT_EQ(ModemChangeDescriptor(plain.port), -1) << "a pseudo-terminal cannot tell";
    }
    using C = posix::LineCounters;
    for (void (*change)(C&) : {+[](C& c) { ++c.cts; }, +[](C& c) { ++c.dsr; },
                               +[](C& c) { ++c.rng; }, +[](C& c) { ++c.dcd; }}) {
        UartPort u;
        PendingReader r;
        ASSERT_NO_FATAL_FAILURE(r.Start(u.p));
        const int fd = ModemChangeDescriptor(u.p.port);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(ModemChangeDescriptor(u.p.port), fd) << "one watch a port";
        ASSERT_TRUE(u.uart->WaitUntilWaiting(true));
        EXPECT_FALSE(readable(fd, 100));
        u.uart->Change(change);
        EXPECT_TRUE(readable(fd, kWait));
        EXPECT_TRUE(TakeModemChange(u.p.port));
        EXPECT_FALSE(readable(fd, 0));
        EXPECT_FALSE(TakeModemChange(u.p.port));
    }
    {
        // A driver that cannot wait: the descriptor rings once, then there is none.
        UartPort u(false);
        const int fd = ModemChangeDescriptor(u.p.port);
        if (fd >= 0) {
            EXPECT_TRUE(readable(fd, kWait));
            TakeModemChange(u.p.port);
        }
        EXPECT_EQ(ModemChangeDescriptor(u.p.port), -1);
    }
}

// A new mask and closing the port end a wait that sleeps in the driver at once, and the
// modem wait's thread leaves the driver before the descriptor goes.
TEST(PortEvents, NewMaskAndCloseEndAWaitThatSleepsInTheDriver) {
    UartPort u;
    PendingReader r;
    ASSERT_NO_FATAL_FAILURE(r.Start(u.p));
    ASSERT_TRUE(u.uart->WaitUntilWaiting(true));

    ASSERT_TRUE(SetCommMask(u.p.port, EV_RLSD | EV_ERR | EV_RING));
    ASSERT_EQ(WaitForSingleObject(r.line.event, kWait), WAIT_OBJECT_0);
    EXPECT_EQ(r.mask, 0u);

    ASSERT_FALSE(WaitCommEvent(u.p.port, &r.mask, &r.line.ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    std::thread closer = CloseFromAnotherThread(u.p);
    const HANDLE list[] = {r.line.event, r.read.event};
    EXPECT_EQ(WaitForMultipleObjects(2, list, FALSE, kWait), WAIT_OBJECT_0);
    closer.join();
    EXPECT_EQ(r.line.ov.Internal, static_cast<ULONG_PTR>(ERROR_OPERATION_ABORTED));
    EXPECT_TRUE(u.uart->WaitUntilWaiting(false));
}

// The modem watch is a process of its own with descriptors of its own: a closed port
// leaves none of them behind, whether the watch was asked for or the reader's wait
// started it.
TEST(PortEvents, AClosedPortLeavesNothingOfItsModemWatchBehind) {
    const auto before = serialtest::HeldResources::Now();
    for (const bool asked : {true, false}) {
        SCOPED_TRACE(asked ? "watch asked for" : "watch started by the wait");
        UartPort u;
        PendingReader r;
        ASSERT_NO_FATAL_FAILURE(r.Start(u.p));
        ASSERT_TRUE(u.uart->WaitUntilWaiting(true));
        if (asked) {
            ASSERT_GE(ModemChangeDescriptor(u.p.port), 0);
        }
        ASSERT_TRUE(CloseHandle(u.p.port));
        u.p.port = INVALID_HANDLE_VALUE;
        EXPECT_TRUE(u.uart->WaitUntilWaiting(false));
    }
    EXPECT_EQ(serialtest::ChangesLeft(before), "");
}

// The modem wait's thread is stopped with a signal the host left free, which that thread
// alone takes: a host handler stays where it was, and a process whose threads start with
// the real-time signals blocked still gets its port closed.
TEST(PortEvents, CloseEndsTheDriverWaitWhateverTheHostDidWithSignals) {
    testsupport::HostSignals host;
    ASSERT_TRUE(host.Ready());
    {
        UartPort u;
        PendingReader r;
        ASSERT_NO_FATAL_FAILURE(r.Start(u.p));
        ASSERT_TRUE(u.uart->WaitUntilWaiting(true));
        std::thread closer = CloseFromAnotherThread(u.p);
        const HANDLE list[] = {r.line.event, r.read.event};
        EXPECT_EQ(WaitForMultipleObjects(2, list, FALSE, kWait), WAIT_OBJECT_0);
        closer.join();
        EXPECT_TRUE(u.uart->WaitUntilWaiting(false));
    }
    EXPECT_TRUE(host.HandlerRuns());
}

namespace {

// A host that puts its own handler (restarting calls) on every real-time signal, as a
// program may once it is running, and puts the old ones back when it goes.
class HostTakesEverySignal {
public:
    HostTakesEverySignal() {
        calls = 0;
        for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
            struct sigaction action {};
            action.sa_handler = [](int) { ++calls; };
            action.sa_flags = SA_RESTART;
            sigemptyset(&action.sa_mask);
            struct sigaction before {};
            if (::sigaction(signal, &action, &before) == 0)
                saved_.push_back({signal, before});
        }
    }
    ~HostTakesEverySignal() {
        for (const auto& [signal, before] : saved_)
            ::sigaction(signal, &before, nullptr);
    }
    HostTakesEverySignal(const HostTakesEverySignal&) = delete;
    HostTakesEverySignal& operator=(const HostTakesEverySignal&) = delete;

    static inline std::atomic<int> calls{0};

private:
    std::vector<std::pair<int, struct sigaction>> saved_;
};

} // namespace

// The host takes every signal for itself after the modem watch has begun to wait in the
// driver: closing the port still ends the watch before the close returns, nothing of it
// is left holding the device, and the port opens again at once with a watch that works.
// None of the host's handlers runs.
TEST(PortEvents, APortClosedAfterTheHostTookEverySignalIsReleasedAndReopensAtOnce) {
    UartPort u;
    PendingReader r;
    ASSERT_NO_FATAL_FAILURE(r.Start(u.p));
    ASSERT_TRUE(u.uart->WaitUntilWaiting(true));
    HostTakesEverySignal host;

    std::thread closer = CloseFromAnotherThread(u.p);
    const HANDLE list[] = {r.line.event, r.read.event};
    EXPECT_EQ(WaitForMultipleObjects(2, list, FALSE, kWait), WAIT_OBJECT_0);
    closer.join();
    EXPECT_EQ(r.line.ov.Internal, static_cast<ULONG_PTR>(ERROR_OPERATION_ABORTED));
    EXPECT_FALSE(u.uart->Waiting()) << "the modem wait outlived the port's close";

    u.p.port = OpenPortNamed(u.p.pair.PortName());
    ASSERT_NE(u.p.port, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    PendingReader again;
    ASSERT_NO_FATAL_FAILURE(again.Start(u.p));
    ASSERT_TRUE(u.uart->WaitUntilWaiting(true));
    u.uart->Change([](posix::LineCounters& c) { ++c.dcd; });
    const HANDLE reopened[] = {again.line.event, again.read.event};
    ASSERT_EQ(WaitForMultipleObjects(2, reopened, FALSE, kWait), WAIT_OBJECT_0);
    EXPECT_EQ(again.mask, static_cast<DWORD>(EV_RLSD));
    PurgeComm(u.p.port, PURGE_RXABORT);
    EXPECT_EQ(WaitForSingleObject(again.read.event, kWait), WAIT_OBJECT_0);
    EXPECT_EQ(HostTakesEverySignal::calls.load(), 0);
}

// The component's shape: a reader and a writer thread on one port, the owner closing it
// under them. Everything sent comes back in order through an echoing peer, and closing
// ends both threads with "invalid handle" rather than a hang or a crash.
TEST(PortConcurrency, ReaderAndWriterShareThePortUntilTheOwnerClosesIt) {
    OpenedPort p;
    p.SetTimeouts(20, 0, 0);
    const HANDLE port = p.port;
    std::atomic<bool> echoing{true};
    std::thread echo([&] {
        while (echoing) {
            const std::string got = p.pair.ReadPeer(4096, 20ms);
            if (!got.empty())
                p.pair.WritePeer(got);
        }
    });

    constexpr int kBlocks = 200;
    std::string expected;
    for (int i = 0; i < kBlocks; ++i)
        expected += "block " + std::to_string(i) + ";";
    std::string received;
    std::atomic<std::size_t> receivedCount{0};
    DWORD readerEnd = 0;
    std::thread reader([&] {
        Record r;
        char buffer[2048];
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(port, buffer, sizeof buffer, &got, &r.ov)) {
                if (GetLastError() != ERROR_IO_PENDING ||
                    WaitForSingleObject(r.event, kWait) != WAIT_OBJECT_0 ||
                    !GetOverlappedResult(port, &r.ov, &got, FALSE)) {
                    readerEnd = GetLastError();
                    return;
                }
            }
            received.append(buffer, got);
            receivedCount = received.size();
        }
    });
    DWORD writerEnd = 0;
    std::thread writer([&] {
        Record w;
        for (int i = 0;; ++i) {
            const std::string block = i < kBlocks ? "block " + std::to_string(i) + ";" : "";
            if (i >= kBlocks)
                std::this_thread::sleep_for(5ms);
            DWORD done = 0;
            if (!WriteFile(port, block.data(), static_cast<DWORD>(block.size()), &done, &w.ov) &&
                (GetLastError() != ERROR_IO_PENDING ||
                 !GetOverlappedResult(port, &w.ov, &done, TRUE))) {
                writerEnd = GetLastError();
                return;
            }
        }
    });

    const auto start = std::chrono::steady_clock::now();
    while (receivedCount < expected.size() && Since(start) < 10s)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(CloseHandle(port));
    p.port = INVALID_HANDLE_VALUE;
    reader.join();
    writer.join();
    echoing = false;
    echo.join();
    EXPECT_EQ(received, expected);
    EXPECT_EQ(readerEnd, ERROR_INVALID_HANDLE);
    EXPECT_EQ(writerEnd, ERROR_INVALID_HANDLE);
}
