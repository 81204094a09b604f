// Overlapped reads, writes and event waits on a pseudo-terminal: time-outs, completion,
// purge and close from other threads, a peer that goes away, and an idle port's cost.
#include "tests/platform/PortFixture.h"

#include <atomic>
#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <vector>

using namespace platform;
using namespace platformtest;
using namespace std::chrono_literals;

namespace {

// Runs overlapped operations on a port whose other end, the peer, is played by the test itself. A
// read goes through StartRead, which issues it, and if it is pending through FinishRead, which
// waits on the record's event and collects the count; ReadOnce joins the two. The time-outs set
// beforehand decide when a read or write ends, so they come before the operation in each test that
// depends on them. A record and its buffer belong to the operation until it completes. Later tests
// end pending operations by purge, close or hang-up, and finish with reader and writer threads
// sharing one handle.
constexpr DWORD kWait = 5000; // bound for anything that should happen "soon"

// Starts an overlapped read; gives the count if it completed at once, -1 if it is pending.
long StartRead(OpenedPort& p, Record& r, char* buffer, DWORD size) {
    DWORD got = 0;
    if (ReadFile(p.port, buffer, size, &got, &r.ov))
        return got;
    // Any error other than pending is recorded as a test failure, yet the function still returns
    // -1, so callers see just two outcomes.
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    return -1;
}

// Waits for a pending read and collects its bytes.
std::string FinishRead(OpenedPort& p, Record& r, const char* buffer) {
    // EXPECT is used because the fatal ASSERT macros only compile in functions returning void. If
    // collecting fails, the count stays 0 and the result is an empty string.
    EXPECT_EQ(WaitForSingleObject(r.event, kWait), WAIT_OBJECT_0);
    DWORD got = 0;
    EXPECT_TRUE(GetOverlappedResult(p.port, &r.ov, &got, FALSE)) << GetLastError();
    return std::string(buffer, got);
}

// Performs one whole read with a record and buffer of its own, whichever way it completes, and
// copies the bytes out before the buffer goes. Callers therefore need not care whether the data
// was already there.
std::string ReadOnce(OpenedPort& p, DWORD size) {
    Record r;
    std::vector<char> buffer(size);
    const long now = StartRead(p, r, buffer.data(), size);
    if (now >= 0)
        return std::string(buffer.data(), static_cast<std::size_t>(now));
    return FinishRead(p, r, buffer.data());
}

} // namespace

TEST(PortRead, IntervalTimerSplitsAReplyOnlyAtAGap) {
    OpenedPort p;
    p.SetTimeouts(200, 0, 0);

    // The 20 ms pause is shorter than the 200 ms interval, so AB and CD end up in one read, which
    // completes during the 800 ms gap. The second read then sits through the rest of that gap
    // without ending empty, because the interval only counts from a first byte.
    std::thread peer([&] {
        p.pair.WritePeer("AB");
        std::this_thread::sleep_for(20ms);
        p.pair.WritePeer("CD");
        std::this_thread::sleep_for(800ms); // a gap well past the interval
        p.pair.WritePeer("EF");
    });
    EXPECT_EQ(ReadOnce(p, 2048), "ABCD");
    EXPECT_EQ(ReadOnce(p, 2048), "EF");
    peer.join();
}

TEST(PortRead, FullBufferCompletesAtOnceAndLeavesTheRest) {
    OpenedPort p;
    p.SetTimeouts(100, 0, 0);
    p.pair.WritePeer("0123456789");
    // Lets all ten bytes arrive first, so the first two reads fill their four bytes without
    // waiting. The last finds only two and ends through the 100 ms interval.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ReadOnce(p, 4), "0123");
    EXPECT_EQ(ReadOnce(p, 4), "4567");
    EXPECT_EQ(ReadOnce(p, 4), "89");
}

TEST(PortRead, AllZeroTimeoutsWaitUntilTheBufferIsFull) {
    OpenedPort p;
    p.SetTimeouts(0, 0, 0);
    Record r;
    char buffer[4];
    ASSERT_EQ(StartRead(p, r, buffer, 4), -1);
    p.pair.WritePeer("ab");
    // Two of four bytes are not enough: with no time-out set, only a full buffer completes the
    // read. The result query does not wait either and reports the operation as incomplete.
    EXPECT_EQ(WaitForSingleObject(r.event, 300), WAIT_TIMEOUT);
    DWORD got = 0;
    EXPECT_FALSE(GetOverlappedResult(p.port, &r.ov, &got, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    p.pair.WritePeer("cd");
    EXPECT_EQ(FinishRead(p, r, buffer), "abcd");
}

TEST(PortRead, MaxIntervalAloneReturnsAtOnceWithWhatIsThere) {
    OpenedPort p;
    p.SetTimeouts(MAXDWORD, 0, 0);
    Record r;
    char buffer[16];
    // Zero here means completed with no bytes, as opposed to -1 for pending. This setting never
    // leaves a read waiting.
    EXPECT_EQ(StartRead(p, r, buffer, sizeof buffer), 0);
    EXPECT_EQ(WaitForSingleObject(r.event, 0), WAIT_OBJECT_0) << "completed at once: event set";
    p.pair.WritePeer("xyz");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(StartRead(p, r, buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "xyz");
}

TEST(PortRead, MaxIntervalAndMultiplierReturnOnTheFirstByteOrAfterTheConstant) {
    OpenedPort p;
    p.SetTimeouts(MAXDWORD, MAXDWORD, 200);
    Record r;
    char buffer[16];

    // Nothing comes: 0 bytes, successfully, once the constant has passed.
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(StartRead(p, r, buffer, sizeof buffer), -1);
    EXPECT_EQ(FinishRead(p, r, buffer), "");
    // The bound sits 10 ms under the constant of 200 to allow for timer rounding.
    EXPECT_GE(Since(start), 190ms);

    // A byte already there: at once.
    p.pair.WritePeer("a");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(StartRead(p, r, buffer, sizeof buffer), 1);

    // A byte arriving while pending ends the read without waiting out the constant.
    p.SetTimeouts(MAXDWORD, MAXDWORD, 60000);
    // The constant is now 60 seconds while FinishRead gives up after 5, so the read can only pass
    // if the byte itself ends it.
    ASSERT_EQ(StartRead(p, r, buffer, sizeof buffer), -1);
    p.pair.WritePeer("b");
    EXPECT_EQ(FinishRead(p, r, buffer), "b");
}

TEST(PortRead, TotalTimeoutCompletesShortWithSuccess) {
    struct Case {
        DWORD multiplier, constant, size;
        std::chrono::milliseconds atLeast;
    };
    // Each row comes to 200 ms: 0 * 100 + 200, 10 * 20 + 0 and 5 * 20 + 100. The sizes all exceed
    // the three bytes sent, so a full buffer cannot be what ends the read.
    const Case cases[] = {
        {0, 200, 100, 190ms}, // constant only
        {10, 0, 20, 190ms},   // 10 ms per byte asked for
        {5, 100, 20, 190ms},  // both
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.multiplier << "/" << c.constant);
        OpenedPort p;
        p.SetTimeouts(0, c.multiplier, c.constant);
        p.pair.WritePeer("abc");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ReadOnce(p, c.size), "abc");
        EXPECT_GE(Since(start), c.atLeast);
    }
}

TEST(PortRead, HugeTotalsMeanWaitingNotAnEarlyEnd) {
    OpenedPort p;
    std::vector<char> buffer(1 << 20);
    // The total is multiplier times size plus constant, and with 2^20 bytes it outgrows 32 bits:
    // the smallest multiplier already gives 2^40 ms. The largest gives about 2^52 ms, which no
    // longer fits 64 bits once expressed in nanoseconds. A total that wrapped could fall due
    // early, which the 100 ms wait would notice.
    for (const DWORD multiplier : {MAXDWORD, MAXDWORD / 2, DWORD{1} << 20}) {
        SCOPED_TRACE(multiplier);
        p.SetTimeouts(0, multiplier, MAXDWORD - 1);
        Record r;
        ASSERT_EQ(StartRead(p, r, buffer.data(), static_cast<DWORD>(buffer.size())), -1);
        EXPECT_EQ(WaitForSingleObject(r.event, 100), WAIT_TIMEOUT);
        // The read has to be ended before the next round, since its record goes out of scope and a
        // port takes one read at a time.
        ASSERT_TRUE(PurgeComm(p.port, PURGE_RXABORT));
    }
}

TEST(PortRead, OneReadAtATimeAndOnlyWithAnEvent) {
    OpenedPort p;
    p.SetTimeouts(0, 0, 0);
    Record r;
    Record second;
    char buffer[8];
    ASSERT_EQ(StartRead(p, r, buffer, sizeof buffer), -1);
    DWORD got = 0;
    // The second record has its own event, so the refusal can only come from the read that is
    // still pending.
    EXPECT_FALSE(ReadFile(p.port, buffer, sizeof buffer, &got, &second.ov));
    EXPECT_EQ(GetLastError(), ERROR_BUSY);

    OVERLAPPED noEvent{};
    // Clears the way for the next check: with the first read still pending, the missing event
    // could be hidden behind ERROR_BUSY.
    EXPECT_TRUE(PurgeComm(p.port, PURGE_RXABORT));
    EXPECT_FALSE(ReadFile(p.port, buffer, sizeof buffer, &got, &noEvent));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(PortRead, WithoutARecordTheReadWaitsForItsTimeouts) {
    OpenedPort p;
    p.SetTimeouts(50, 0, 0);
    p.pair.WritePeer("sync");
    char buffer[64];
    DWORD got = 0;
    // With no record the call itself blocks. Four bytes do not fill the buffer of 64, so the 50 ms
    // interval after the last byte lets it return.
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
    // An operation that finished at once still fills in its record, so the count can be collected
    // again just like that of a pending one.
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

    // The peer must be read on another thread, because the collecting call below blocks until the
    // whole block has gone out, and that needs someone emptying the other end meanwhile.
    std::thread drain([&] { EXPECT_EQ(p.pair.ReadPeer(block.size()).size(), block.size()); });
    ASSERT_TRUE(GetOverlappedResult(p.port, &r.ov, &written, TRUE)) << GetLastError();
    EXPECT_EQ(written, block.size());
    drain.join();
}

TEST(PortWrite, TotalTimeoutCompletesShortWithTheCountSoFar) {
    OpenedPort p;
    // The last two values are for writes: multiplier 0 and constant 200 give a total of 200 ms
    // whatever the size of the block.
    p.SetTimeouts(0, 0, 0, 0, 200);
    const std::string block(1 << 20, 'y');
    Record r;
    DWORD written = 0;
    // Either way of completing is accepted; what matters is the count, which must be short but not
    // zero.
    if (!WriteFile(p.port, block.data(), static_cast<DWORD>(block.size()), &written, &r.ov)) {
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        ASSERT_EQ(WaitForSingleObject(r.event, kWait), WAIT_OBJECT_0);
        ASSERT_TRUE(GetOverlappedResult(p.port, &r.ov, &written, FALSE)) << GetLastError();
    }
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, block.size());
    // What the peer can still read must equal the reported count, so no byte is sent without being
    // counted or counted without being sent.
    EXPECT_EQ(p.pair.DrainPeer(200ms).size(), written);
}

TEST(PortPurge, AbortFromAnotherThreadWakesTheWaiterWithAbortedReads) {
    OpenedPort p;
    p.SetTimeouts(0, 0, 0);
    Record r;
    char buffer[16];
    ASSERT_EQ(StartRead(p, r, buffer, sizeof buffer), -1);
    std::thread purger([&] {
        std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(PurgeComm(p.port, PURGE_RXABORT | PURGE_RXCLEAR));
    });
    EXPECT_EQ(WaitForSingleObject(r.event, kWait), WAIT_OBJECT_0);
    purger.join();
    DWORD got = 0;
    EXPECT_FALSE(GetOverlappedResult(p.port, &r.ov, &got, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);

    // The port goes on: a new read works.
    p.SetTimeouts(50, 0, 0);
    // Five bytes do not fill the sixteen asked for. The read ends only because the time-outs were
    // changed from all zero to a 50 ms interval.
    p.pair.WritePeer("after");
    EXPECT_EQ(ReadOnce(p, 16), "after");
}

TEST(PortPurge, ClearDiscardsInputAndAbortLeavesTheOtherDirectionAlone) {
    OpenedPort p;
    // With these time-outs a read returns at once, so after the purge an empty string shows that
    // the old bytes are gone, without waiting for new ones.
    p.SetTimeouts(MAXDWORD, 0, 0);
    p.pair.WritePeer("stale");
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(PurgeComm(p.port, PURGE_RXCLEAR));
    EXPECT_EQ(ReadOnce(p, 16), "");

    // A pending write survives an RX abort.
    const std::string block(1 << 20, 'z');
    Record w;
    DWORD written = 0;
    ASSERT_FALSE(
        WriteFile(p.port, block.data(), static_cast<DWORD>(block.size()), &written, &w.ov));
    ASSERT_TRUE(PurgeComm(p.port, PURGE_RXABORT));
    // The peer is not reading, so the block cannot finish by itself. A time-out here therefore
    // means that the abort of the read side did not touch the write.
    EXPECT_EQ(WaitForSingleObject(w.event, 50), WAIT_TIMEOUT);
    ASSERT_TRUE(PurgeComm(p.port, PURGE_TXABORT | PURGE_TXCLEAR));
    EXPECT_EQ(WaitForSingleObject(w.event, kWait), WAIT_OBJECT_0);
    EXPECT_FALSE(GetOverlappedResult(p.port, &w.ov, &written, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);

    // The four purge flags occupy the bits up to 0x8, so this value holds none of them and is
    // refused.
    EXPECT_FALSE(PurgeComm(p.port, 0x10));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(PortClose, FromAnotherThreadAbortsEverythingAndInvalidatesTheHandle) {
    OpenedPort p;
    p.SetTimeouts(0, 0, 0);
    ASSERT_TRUE(SetCommMask(p.port, EV_RLSD | EV_ERR | EV_RING));
    Record read;
    Record line;
    Record stop;
    // A Record's event starts out signalled. Left that way, it would satisfy the wait below at
    // index 0 before anything was closed.
    ResetEvent(stop.event);
    char buffer[16];
    DWORD mask = 0;
    ASSERT_EQ(StartRead(p, read, buffer, sizeof buffer), -1);
    ASSERT_FALSE(WaitCommEvent(p.port, &mask, &line.ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);

    // The handle's value is kept apart from the fixture, whose member is overwritten further down,
    // so that the old value can still be tried after the close.
    const HANDLE port = p.port;
    std::thread closer([&] {
        std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(CloseHandle(port));
    });
    // Closing ends both operations, and with several events set the lowest index is reported. With
    // the line event placed before the read event, the expected answer is 1.
    const HANDLE list[] = {stop.event, line.event, read.event};
    const DWORD woke = WaitForMultipleObjects(3, list, FALSE, kWait);
    closer.join();
    // Keeps the fixture's destructor from closing the handle a second time. It is done after the
    // join, when the closer has finished.
    p.port = INVALID_HANDLE_VALUE;
    EXPECT_EQ(woke, WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForSingleObject(read.event, 0), WAIT_OBJECT_0);

    DWORD got = 0;
    EXPECT_FALSE(GetOverlappedResult(port, &read.ov, &got, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ReadFile(port, buffer, sizeof buffer, &got, &read.ov));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(PurgeComm(port, PURGE_RXABORT));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(port));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // Closed means closed: the device opens again at once.
    const HANDLE again = OpenPortNamed(p.pair.PortName());
    EXPECT_NE(again, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(again);
}

TEST(PortGone, PeerCloseFailsThePendingReadWithoutSpinning) {
    OpenedPort p;
    p.SetTimeouts(100, 0, 0);
    ASSERT_TRUE(SetCommMask(p.port, EV_RLSD | EV_ERR | EV_RING));
    Record read;
    Record line;
    char buffer[64];
    DWORD mask = 0;
    ASSERT_EQ(StartRead(p, read, buffer, sizeof buffer), -1);
    ASSERT_FALSE(WaitCommEvent(p.port, &mask, &line.ov));

    // The bytes come after about 500 ms and the first read ends 100 ms later through the interval.
    // That leaves some 200 ms to start the second read before the peer closes at about 800 ms, so
    // the hang-up meets a pending read.
    std::thread peer([&] {
        std::this_thread::sleep_for(500ms);
        p.pair.WritePeer("last words");
        std::this_thread::sleep_for(300ms);
        p.pair.ClosePeer();
    });
    // The figure covers the calling thread alone, which is the one that waits, so the peer
    // thread's work does not count towards the limit.
    const auto cpuBefore = ThreadCpuTime();
    // Bytes sent before the hang-up are delivered first.
    EXPECT_EQ(FinishRead(p, read, buffer), "last words");
    ASSERT_EQ(StartRead(p, read, buffer, sizeof buffer), -1);
    const HANDLE list[] = {read.event};
    EXPECT_EQ(WaitForMultipleObjects(1, list, FALSE, kWait), WAIT_OBJECT_0);
    peer.join();
    std::this_thread::sleep_for(200ms);
    const auto cpu = ThreadCpuTime() - cpuBefore;

    DWORD got = 0;
    EXPECT_FALSE(GetOverlappedResult(p.port, &read.ov, &got, FALSE));
    const DWORD error = GetLastError();
    // The exact code is left open. It must be a real failure, neither a closed handle nor an
    // operation still running, and the later calls have to repeat it.
    EXPECT_NE(error, ERROR_INVALID_HANDLE);
    EXPECT_NE(error, ERROR_SUCCESS);
    EXPECT_NE(error, ERROR_IO_INCOMPLETE);
    EXPECT_LT(cpu, 20ms) << "the wait spun after the hang-up";

    // Every later operation fails at once with the same loss, and the event wait ended too.
    EXPECT_EQ(WaitForSingleObject(line.event, 0), WAIT_OBJECT_0);
    EXPECT_FALSE(ReadFile(p.port, buffer, sizeof buffer, &got, &read.ov));
    EXPECT_EQ(GetLastError(), error);
    EXPECT_FALSE(WriteFile(p.port, "x", 1, &got, &read.ov));
    EXPECT_EQ(GetLastError(), error);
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
        // The delay lets the main thread settle into its wait first. The outcome is kept as 1 for
        // success or as a negative errno, which the skip message turns positive again.
        std::this_thread::sleep_for(100ms);
        // What the kernel does to a USB adapter's tty when it is pulled out.
        hangup = ::ioctl(fd, TIOCVHANGUP) == 0 ? 1 : -errno;
    });
    const auto cpuBefore = ThreadCpuTime();
    const DWORD woke = WaitForSingleObject(read.event, 1000);
    unplug.join();
    // Hanging up a terminal needs a privilege the test may not have. This is decided before the
    // wait's result is checked, since without a hang-up the read rightly stays pending.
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
    ASSERT_TRUE(SetCommMask(p.port, EV_RLSD | EV_ERR | EV_RING));
    Record read;
    Record line;
    Record stop;
    ResetEvent(stop.event);
    char buffer[2048];
    DWORD mask = 0;
    ASSERT_EQ(StartRead(p, read, buffer, sizeof buffer), -1);
    ASSERT_FALSE(WaitCommEvent(p.port, &mask, &line.ov));

    const HANDLE list[] = {stop.event, line.event, read.event};
    const auto cpuBefore = ThreadCpuTime();
    // The wait lasts fifteen times the 100 ms interval and still times out: with no byte received
    // the interval timer has not begun, so the read stays pending and nothing needs to run.
    EXPECT_EQ(WaitForMultipleObjects(3, list, FALSE, 1500), WAIT_TIMEOUT);
    EXPECT_LT(ThreadCpuTime() - cpuBefore, 20ms);

    // And the read is still alive.
    p.pair.WritePeer("wake");
    EXPECT_EQ(WaitForMultipleObjects(3, list, FALSE, kWait), WAIT_OBJECT_0 + 2);
    DWORD got = 0;
    ASSERT_TRUE(GetOverlappedResult(p.port, &read.ov, &got, FALSE));
    EXPECT_EQ(std::string(buffer, got), "wake");
}

TEST(PortEvents, MaskRulesAndAMaskChangeEndsTheWait) {
    OpenedPort p;
    Record line;
    // Starts out non-zero so that the 0 checked at the end must have been written when the wait
    // completed.
    DWORD mask = 0xFFFF;
    EXPECT_FALSE(WaitCommEvent(p.port, &mask, &line.ov));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << "no mask set yet";
    // Two different refusals: EV_RXCHAR is a genuine event this port does not offer, while 0x10000
    // is no event at all.
    EXPECT_FALSE(SetCommMask(p.port, EV_RXCHAR));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(SetCommMask(p.port, 0x10000));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    ASSERT_TRUE(SetCommMask(p.port, EV_RLSD | EV_ERR | EV_RING));
    DWORD current = 0;
    ASSERT_TRUE(GetCommMask(p.port, &current));
    EXPECT_EQ(current, EV_RLSD | EV_ERR | EV_RING);
    ASSERT_FALSE(WaitCommEvent(p.port, &mask, &line.ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    // A pseudo-terminal has no line events: the wait just stays.
    EXPECT_EQ(WaitForSingleObject(line.event, 200), WAIT_TIMEOUT);
    // Setting a new mask completes the pending wait with success and no events, which is why the
    // result is TRUE while the mask reads 0.
    ASSERT_TRUE(SetCommMask(p.port, EV_ERR));
    EXPECT_EQ(WaitForSingleObject(line.event, kWait), WAIT_OBJECT_0);
    DWORD unused = 0;
    EXPECT_TRUE(GetOverlappedResult(p.port, &line.ov, &unused, FALSE));
    EXPECT_EQ(mask, 0u);
}

TEST(PortEvents, ClearCommErrorReportsNoErrorsAndTheQueues) {
    OpenedPort p;
    p.pair.WritePeer("1234567");
    std::this_thread::sleep_for(50ms);
    // Preset to a non-zero value, so the 0 expected below shows that the call wrote it.
    DWORD errors = 0xFF;
    COMSTAT stat{};
    ASSERT_TRUE(ClearCommError(p.port, &errors, &stat));
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(stat.cbInQue, 7u);
}

TEST(PortEvents, CounterChangesMapToEventsAndErrors) {
    using C = posix::LineCounters;
    struct Case {
        const char* name;
        void (*change)(C&);
        DWORD events, errors;
    };
    // Errors share EV_ERR and are told apart by their CE_ flag, and a break raises EV_BREAK too.
    // Signal changes give events without an error. The overrun row adds 3 to show that the flag
    // depends on a change, not on its size.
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
        // The counters start at different non-zero values, so that only a difference between the
        // two snapshots, and not a count that is merely above zero, may raise an event.
        C before{1, 2, 3, 4, 5, 6, 7, 8, 9};
        C now = before;
        row.change(now);
        // Preset to junk because both outputs must be written even when nothing changed, as in the
        // first row.
        DWORD events = 0xDEAD;
        DWORD errors = 0xDEAD;
        posix::LineEvents(before, now, &events, &errors);
        EXPECT_EQ(events, row.events);
        EXPECT_EQ(errors, row.errors);
    }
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
            // The short time limit brings the loop back to its flag when no data comes, so the
            // thread can be stopped.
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
    // The main thread polls this count while the reader is still appending. The string itself and
    // the end code are plain variables, read only after the join.
    std::atomic<std::size_t> receivedCount{0};
    DWORD readerEnd = 0;
    std::thread reader([&] {
        Record r;
        char buffer[2048];
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(port, buffer, sizeof buffer, &got, &r.ov)) {
                // The steps run in order and stop at the first that fails: the read must be
                // pending, then signalled, then collected. Whichever fails leaves its error to be
                // stored as the reason for ending.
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
            // After the 200 real blocks the writer goes on with empty ones every 5 ms. These add
            // nothing to the echo but keep it calling into the port, so it notices the close.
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

    // The ten seconds only bound a run in which bytes go missing; the comparison at the end then
    // reports it instead of the loop waiting forever.
    const auto start = std::chrono::steady_clock::now();
    while (receivedCount < expected.size() && Since(start) < 10s)
        std::this_thread::sleep_for(10ms);
    // Must come before the joins: both loops run until a call on the port fails, and the close is
    // what makes that happen.
    ASSERT_TRUE(CloseHandle(port));
    p.port = INVALID_HANDLE_VALUE;
    reader.join();
    writer.join();
    // The echo stops last, since until the writer has ended there may still be output for the peer
    // to take.
    echoing = false;
    echo.join();
    EXPECT_EQ(received, expected);
    EXPECT_EQ(readerEnd, ERROR_INVALID_HANDLE);
    EXPECT_EQ(writerEnd, ERROR_INVALID_HANDLE);
}
