// A serial port through the platform layer on either backend: a pseudo-terminal pair on
// Linux, two COM ports joined by a relay on Windows. Opening, line settings, reads under
// each kind of time-out, writes, purges and line-event waits.
#include "platform/Comm.h"
#include "platform/Sync.h"
#include "tests/support/PortFixture.h"
#include "tests/support/RawLine.h"
#include "tests/support/TestEnvironment.h"

#include <chrono>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

using namespace testsupport;

// How much sooner than its time-out a timed read may end: Windows counts in its coarser
// clock ticks.
#ifdef _WIN32
constexpr auto kTimerSlack = 50ms;
#else
constexpr auto kTimerSlack = 10ms;
#endif

// Linux never hands a closed handle's value out again. Windows gives it to the next object
// any thread of the process makes (Wine's own serial threads included), so there a closed
// handle cannot be probed: a second CloseHandle would close that object.
#ifdef _WIN32
constexpr bool kClosedHandlesStayInvalid = false;
#else
constexpr bool kClosedHandlesStayInvalid = true;
#endif

// The pair's port end, raw 8N1 as the component sets it.
struct RawPort : OpenedPort {
    // The base part is complete before this body runs, so a throw here still runs its destructor.
    // Throwing makes a test fail at its first line instead of going on with a line whose settings
    // are unknown.
    RawPort() {
        if (!SetRawLine(port))
            throw std::runtime_error("SetCommState failed: " + std::to_string(GetLastError()));
    }
};

} // namespace

TEST(BackendPortOpen, IsACharacterDeviceAndAMissingOneFails) {
    RawPort p;
    EXPECT_EQ(GetFileType(p.port), FILE_TYPE_CHAR);
    EXPECT_TRUE(SetupComm(p.port, 4096, 4096));
    EXPECT_EQ(OpenPortNamed("KeldoraNoSuchPort"), INVALID_HANDLE_VALUE);
    // Both errors are fetched before anything else calls into the platform layer, since a later
    // call may replace them. DescribeOpenFailure then works from these saved values.
    const DWORD error = GetLastError();
    const int systemError = GetLastSystemError();
    EXPECT_NE(error, ERROR_SUCCESS);
    EXPECT_NE(systemError, 0) << "the system's own error is kept beside";
    // Worded by the backend, led by the device's name as the system knows it.
    const std::string why = DescribeOpenFailure("KeldoraNoSuchPort", error, systemError);
    EXPECT_NE(why.find("KeldoraNoSuchPort: "), std::string::npos) << why;
    // "no such device" is 14 characters long, so this compares just the ending and leaves the
    // words between the name and the reason to the backend.
    EXPECT_EQ(why.substr(why.size() - 14), "no such device") << why;
}

TEST(BackendPortOpen, ASecondOpenOfAnOpenPortFails) {
    if (testsupport::RunningUnderWine())
        GTEST_SKIP() << "Wine opens a serial port as often as asked (docs/windows.md)";
    RawPort p;
    EXPECT_EQ(OpenPortNamed(p.pair.PortName()), INVALID_HANDLE_VALUE);
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);
}

TEST(BackendPortOpen, LineSettingsAreReadBackAsSet) {
    RawPort p;
    DCB dcb{};
    // Starting from the state in effect keeps the fields that are not changed below, the flags
    // among them, at values the port has already accepted.
    ASSERT_TRUE(GetCommState(p.port, &dcb));
    dcb.BaudRate = 19200;
    dcb.ByteSize = 7;
    dcb.Parity = EVENPARITY;
    dcb.StopBits = TWOSTOPBITS;
    ASSERT_TRUE(SetCommState(p.port, &dcb));
    DCB back{};
    ASSERT_TRUE(GetCommState(p.port, &back));
    EXPECT_EQ(back.BaudRate, 19200u);
    EXPECT_EQ(back.Flags & DCB::fBinary, DCB::fBinary);

    // In order: read interval, read multiplier, read constant, write multiplier, write constant.
    // The five values differ, so a field stored in the wrong place cannot pass for another; the
    // first and the last are compared.
    COMMTIMEOUTS set{100, 2, 3, 4, 5};
    ASSERT_TRUE(SetCommTimeouts(p.port, &set));
    COMMTIMEOUTS got{};
    ASSERT_TRUE(GetCommTimeouts(p.port, &got));
    EXPECT_EQ(got.ReadIntervalTimeout, 100u);
    EXPECT_EQ(got.WriteTotalTimeoutConstant, 5u);
}

TEST(BackendPortIo, CarriesEveryByteValueBothWays) {
    RawPort p;
    // The arguments are the read interval, the per-byte multiplier and the constant. With an
    // interval alone a read waits without limit for its first byte, then ends after 100 ms of
    // silence.
    p.SetTimeouts(100, 0, 0);
    std::string all;
    // The 256 values include those a line that is not raw would change or swallow, such as
    // carriage return (0x0D) and the flow-control characters 0x11 and 0x13.
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    WriteAll(p, all);
    EXPECT_EQ(p.pair.ReadPeer(all.size()), all);
    p.pair.WritePeer(all);
    std::string got;
    // The bytes may come back in several pieces, so they are gathered until all 256 are there. An
    // empty read breaks the loop, and the comparison below then shows how far it got.
    while (got.size() < all.size()) {
        const std::string part = ReadOnce(p, 2048);
        if (part.empty())
            break;
        got += part;
    }
    EXPECT_EQ(got, all);
}

TEST(BackendPortRead, IntervalTimerSplitsAReplyOnlyAtAGap) {
    RawPort p;
    // "CD" follows "AB" by 20 ms, well under the 200 ms interval, so one read takes both and ends
    // about 200 ms after "CD". The second read then sits through the rest of the 800 ms gap,
    // because the interval does not run until a first byte has come.
    p.SetTimeouts(200, 0, 0);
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

TEST(BackendPortRead, FullBufferCompletesAtOnceAndLeavesTheRest) {
    RawPort p;
    p.SetTimeouts(100, 0, 0);
    p.pair.WritePeer("0123456789");
    // Gives all ten bytes time to arrive, so that the reads split them 4, 4 and 2. The first two
    // end because the buffer is full; the last has room to spare and ends on the 100 ms interval.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ReadOnce(p, 4), "0123");
    EXPECT_EQ(ReadOnce(p, 4), "4567");
    EXPECT_EQ(ReadOnce(p, 4), "89");
}

TEST(BackendPortRead, AllZeroTimeoutsWaitUntilTheBufferIsFull) {
    RawPort p;
    p.SetTimeouts(0, 0, 0);
    Record r;
    char buffer[4];
    // StartRead gives -1 for a read left pending and otherwise the number of bytes it got at once.
    // With no time-out set, two of four bytes must leave this read pending, and the next two
    // complete it.
    ASSERT_EQ(StartRead(p, r, buffer, 4), -1);
    p.pair.WritePeer("ab");
    EXPECT_EQ(WaitForSingleObject(r.event, 300), WAIT_TIMEOUT);
    DWORD got = 0;
    // The last argument asks for the state without waiting, so a read still under way shows as a
    // failure with ERROR_IO_INCOMPLETE.
    EXPECT_FALSE(GetOverlappedResult(p.port, &r.ov, &got, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    p.pair.WritePeer("cd");
    EXPECT_EQ(FinishRead(p, r, buffer), "abcd");
}

TEST(BackendPortRead, MaxIntervalAloneReturnsAtOnceWithWhatIsThere) {
    RawPort p;
    if (testsupport::WineServesPort(p.pair.PortName()))
        GTEST_SKIP() << "Wine leaves such an overlapped read pending (docs/windows.md)";
    // An interval of MAXDWORD with both totals at zero means no waiting at all: a read takes what
    // is queued and succeeds, even with 0 bytes.
    p.SetTimeouts(MAXDWORD, 0, 0);
    Record r;
    char buffer[16];
    EXPECT_EQ(StartRead(p, r, buffer, sizeof buffer), 0);
    EXPECT_EQ(WaitForSingleObject(r.event, 0), WAIT_OBJECT_0) << "completed at once: event set";
    p.pair.WritePeer("xyz");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(StartRead(p, r, buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "xyz");
}

TEST(BackendPortRead, MaxIntervalAndMultiplierGiveTheFirstBytesOrNothingAfterTheConstant) {
    RawPort p;
    if (testsupport::WineServesPort(p.pair.PortName()))
        GTEST_SKIP() << "Wine multiplies MAXDWORD out and waits for ever (docs/windows.md)";
    // With interval and multiplier both at MAXDWORD the multiplier is a marker and is not
    // multiplied by the size: the read ends on the first bytes to come, or after the constant,
    // here 200 ms.
    p.SetTimeouts(MAXDWORD, MAXDWORD, 200);
    Record r;
    char buffer[16];
    // Nothing comes: 0 bytes, successfully, once the constant has passed.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(StartRead(p, r, buffer, sizeof buffer), -1);
    EXPECT_EQ(FinishRead(p, r, buffer), "");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms - kTimerSlack);

    p.pair.WritePeer("a");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(StartRead(p, r, buffer, sizeof buffer), 1) << "a byte already there: at once";

    // A constant of a full minute keeps the two ways of ending apart: a read that finishes soon
    // after "b" cannot have run into it.
    p.SetTimeouts(MAXDWORD, MAXDWORD, 60000);
    ASSERT_EQ(StartRead(p, r, buffer, sizeof buffer), -1);
    p.pair.WritePeer("b");
    EXPECT_EQ(FinishRead(p, r, buffer), "b") << "ends on the first byte, not the constant";
}

TEST(BackendPortRead, TotalTimeoutCompletesShortWithSuccess) {
    struct Case {
        DWORD multiplier, constant, size;
    };
    // Each row comes to 300 ms as multiplier * size + constant: 0 * 100 + 300, 10 * 30 + 0 and 5 *
    // 30 + 150. That is why one bound serves all three.
    const Case cases[] = {
        {0, 300, 100}, // constant only
        {10, 0, 30},   // 10 ms per byte asked for
        {5, 150, 30},  // both
    };
    RawPort p;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.multiplier << "/" << c.constant);
        // The interval is zero, so the pause after "abc" does not end the read, and each size is
        // above 3, so a full buffer does not either. That leaves the total.
        p.SetTimeouts(0, c.multiplier, c.constant);
        p.pair.WritePeer("abc");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ReadOnce(p, c.size), "abc");
        EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms - kTimerSlack);
    }
}

TEST(BackendPortRead, HugeTotalsMeanWaitingNotAnEarlyEnd) {
    RawPort p;
    std::vector<char> buffer(1 << 20);
    // The total is multiplier * 2^20 bytes plus the constant. For MAXDWORD that is about 4.5e15
    // ms, or 4.5e21 ns, more than the 9.2e18 a signed 64-bit count can hold; 2^20 * 2^20 ms still
    // fits. A total that wrapped round could end the read early.
    for (const DWORD multiplier : {MAXDWORD, MAXDWORD / 2, DWORD{1} << 20}) {
        SCOPED_TRACE(multiplier);
        // The interval stays zero, so a multiplier of MAXDWORD is an ordinary factor here and not
        // the special pair tested above.
        p.SetTimeouts(0, multiplier, MAXDWORD - 1);
        Record r;
        ASSERT_EQ(StartRead(p, r, buffer.data(), static_cast<DWORD>(buffer.size())), -1);
        EXPECT_EQ(WaitForSingleObject(r.event, 100), WAIT_TIMEOUT);
        // The next round reads into the same buffer, so this read is aborted first.
        ASSERT_TRUE(PurgeComm(p.port, PURGE_RXABORT));
    }
}

TEST(BackendPortPurge, AbortFromAnotherThreadWakesTheWaiterWithAbortedReads) {
    RawPort p;
    p.SetTimeouts(0, 0, 0);
    Record r;
    char buffer[16];
    // With no time-outs and nothing sent, the purge is the one thing that can end this read.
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

    // Under the earlier all-zero time-outs a read of 16 would wait for 11 more bytes after
    // "after"; the interval lets it end short.
    p.SetTimeouts(50, 0, 0);
    p.pair.WritePeer("after");
    EXPECT_EQ(ReadOnce(p, 16), "after") << "the port goes on";
}

TEST(BackendPortPurge, ClearDiscardsWhatHasArrived) {
    RawPort p;
    // The total of 200 ms lets the read after the purge come back empty instead of waiting for
    // ever.
    p.SetTimeouts(0, 0, 200);
    p.pair.WritePeer("stale");
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(PurgeComm(p.port, PURGE_RXCLEAR));
    EXPECT_EQ(ReadOnce(p, 16), "");
}

TEST(BackendPortPurge, AnAbortEndsOnlyItsOwnDirection) {
    RawPort p;
    p.SetTimeouts(0, 0, 0);
    Record read;
    char buffer[16];
    // This read stays pending through the first half of the test: nothing is sent and no time-out
    // is set, so an end to it there would come from the write's purge.
    ASSERT_EQ(StartRead(p, read, buffer, sizeof buffer), -1);
    const std::string block(1 << 20, 'z');
    Record write;
    DWORD written = 0;
    // The peer is not read in this test, so a block of 1 MiB cannot drain away. A fatal failure
    // inside the helper returns from the helper alone, hence the wrapper that stops the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(StartStuckWrite(p, write, block));

    ASSERT_TRUE(PurgeComm(p.port, PURGE_TXABORT | PURGE_TXCLEAR));
    EXPECT_EQ(WaitForSingleObject(write.event, kWait), WAIT_OBJECT_0);
    EXPECT_FALSE(GetOverlappedResult(p.port, &write.ov, &written, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(WaitForSingleObject(read.event, 100), WAIT_TIMEOUT) << "the read goes on";

    // And the other way round: a write still pending goes on through a read abort.
    Record second;
    ASSERT_NO_FATAL_FAILURE(StartStuckWrite(p, second, block));
    ASSERT_TRUE(PurgeComm(p.port, PURGE_RXABORT));
    EXPECT_EQ(WaitForSingleObject(read.event, kWait), WAIT_OBJECT_0);
    DWORD got = 0;
    EXPECT_FALSE(GetOverlappedResult(p.port, &read.ov, &got, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(WaitForSingleObject(second.event, 100), WAIT_TIMEOUT) << "the write goes on";
    // A pending write still uses the block and its Record, so it is ended before both go out of
    // scope.
    ASSERT_TRUE(PurgeComm(p.port, PURGE_TXABORT | PURGE_TXCLEAR));
    EXPECT_EQ(WaitForSingleObject(second.event, kWait), WAIT_OBJECT_0);
}

// A thread that waits without a time limit for nothing but a write that the line cannot
// take yet: whatever else it waits for, an abort and a close still end that wait at
// once, and a write left alone delivers every byte in order.
TEST(BackendPortWrite, AWaitForAWriteEndsOnAnotherEventAndTheWriteGoesOn) {
    RawPort p;
    std::string block(1 << 20, '\0');
    // The i / 251 term shifts the pattern so that it does not repeat every 256 bytes: byte 0 is 0,
    // byte 256 is 1 and byte 4096 is 16. A lost, doubled or swapped piece of a round size
    // therefore shows.
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    Record write;
    ASSERT_NO_FATAL_FAILURE(StartStuckWrite(p, write, block));

    const HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(stop, nullptr);
    // The lowest signalled index is reported, so 0 stands for the stop event and 1 for the
    // finished write.
    const HANDLE list[] = {stop, write.event};
    std::thread setter([&] {
        std::this_thread::sleep_for(200ms);
        SetEvent(stop);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForMultipleObjects(2, list, FALSE, INFINITE), WAIT_OBJECT_0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kWait));
    setter.join();
    EXPECT_EQ(WaitForSingleObject(write.event, 0), WAIT_TIMEOUT) << "the write is still on";

    std::string got;
    // Reading the peer is what makes room for the write, and it has to happen while this thread
    // waits, so it gets a thread of its own. The received bytes are looked at after the join.
    std::thread reader([&] { got = p.pair.ReadPeer(block.size()); });
    // The stop event is manual-reset and still set; left so, the next wait would return index 0 at
    // once again.
    ResetEvent(stop);
    EXPECT_EQ(WaitForMultipleObjects(2, list, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    DWORD written = 0;
    EXPECT_TRUE(GetOverlappedResult(p.port, &write.ov, &written, FALSE)) << GetLastError();
    EXPECT_EQ(written, block.size());
    reader.join();
    // Compared as a plain truth value so that a failure does not print two strings of 1 MiB.
    EXPECT_TRUE(got == block) << "received " << got.size() << " bytes, not all in order";
    CloseHandle(stop);
}

TEST(BackendPortWrite, AnAbortOrACloseEndsAWriteWaitedForWithoutATimeLimit) {
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "close" : "abort");
        RawPort p;
        const std::string block(1 << 20, 'w');
        Record write;
        ASSERT_NO_FATAL_FAILURE(StartStuckWrite(p, write, block));
        // The handle's value is kept apart from the fixture because it is used again after the
        // port may have been closed.
        const HANDLE port = p.port;
        std::thread ender = close ? CloseFromAnotherThread(p) : std::thread([&] {
            std::this_thread::sleep_for(100ms);
            EXPECT_TRUE(PurgeComm(port, PURGE_TXABORT | PURGE_TXCLEAR));
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(WaitForSingleObject(write.event, INFINITE), WAIT_OBJECT_0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kWait));
        ender.join();
        DWORD written = 0;
        EXPECT_FALSE(GetOverlappedResult(port, &write.ov, &written, FALSE));
        // After a close the failure is enough, whatever its error, and no port is left for the
        // next write.
        if (close)
            continue;
        EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
        // The port goes on: what reached the line before the abort, then the next write.
        p.pair.DrainPeer();
        WriteAll(p, "after");
        EXPECT_EQ(p.pair.ReadPeer(5), "after");
    }
}

TEST(BackendPortEvents, TheLineEventWaitStaysPendingUntilTheMaskChanges) {
    RawPort p;
    Record line;
    // Starts with bits set, so the 0 expected at the end must have been written by the finished
    // wait.
    DWORD mask = 0xFFFF;
    ASSERT_TRUE(SetCommMask(p.port, EV_RLSD | EV_ERR | EV_RING));
    DWORD current = 0;
    ASSERT_TRUE(GetCommMask(p.port, &current));
    EXPECT_EQ(current, EV_RLSD | EV_ERR | EV_RING);
    ASSERT_FALSE(WaitCommEvent(p.port, &mask, &line.ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    // Data are no line event here, and a null-modem line raises none by itself.
    p.pair.WritePeer("data");
    EXPECT_EQ(WaitForSingleObject(line.event, 300), WAIT_TIMEOUT);
    // Setting a new mask completes the pending wait successfully with an empty event mask; no
    // event needs to occur.
    ASSERT_TRUE(SetCommMask(p.port, EV_ERR));
    EXPECT_EQ(WaitForSingleObject(line.event, kWait), WAIT_OBJECT_0);
    DWORD unused = 0;
    EXPECT_TRUE(GetOverlappedResult(p.port, &line.ov, &unused, FALSE));
    EXPECT_EQ(mask, 0u);
}

TEST(BackendPortEvents, ClearCommErrorReportsNoErrorsAndTheInputQueue) {
    RawPort p;
    p.pair.WritePeer("1234567");
    std::this_thread::sleep_for(100ms);
    // A non-zero start shows that the call itself writes the 0.
    DWORD errors = 0xFF;
    COMSTAT stat{};
    ASSERT_TRUE(ClearCommError(p.port, &errors, &stat));
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(stat.cbInQue, 7u);
}

// Bytes that have arrived but were not asked for stay queued, whether the driver or the
// port holds them: the next read gets them, ClearCommError counts them and a purge
// discards them.
TEST(BackendPortRead, AShortReadLeavesTheRestQueuedCountedAndPurgeable) {
    RawPort p;
    p.SetTimeouts(0, 0, 200);
    p.pair.WritePeer("1234567");
    std::this_thread::sleep_for(100ms);
    // Of seven bytes this takes three and leaves four to be counted; the next read takes "45", and
    // "67" remains for the purge to discard.
    EXPECT_EQ(ReadOnce(p, 3), "123");
    DWORD errors = 0xFF;
    COMSTAT stat{};
    ASSERT_TRUE(ClearCommError(p.port, &errors, &stat));
    EXPECT_EQ(stat.cbInQue, 4u);
    EXPECT_EQ(ReadOnce(p, 2), "45");

    ASSERT_TRUE(PurgeComm(p.port, PURGE_RXCLEAR));
    ASSERT_TRUE(ClearCommError(p.port, &errors, &stat));
    EXPECT_EQ(stat.cbInQue, 0u);
    // Empty after the 200 ms total. The "89" sent next must then arrive without the purged "67" in
    // front of it.
    EXPECT_EQ(ReadOnce(p, 16), "");
    p.pair.WritePeer("89");
    EXPECT_EQ(ReadOnce(p, 2), "89");
}

TEST(BackendPortClose, FromAnotherThreadEndsThePendingReadAndLineEventWait) {
    RawPort p;
    p.SetTimeouts(0, 0, 0);
    PendingReader r;
    ASSERT_NO_FATAL_FAILURE(r.Start(p));

    const HANDLE port = p.port;
    std::thread closer = CloseFromAnotherThread(p);
    EXPECT_EQ(WaitForSingleObject(r.line.event, kWait), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(r.read.event, kWait), WAIT_OBJECT_0);
    closer.join();
    DWORD count = 0;
    EXPECT_FALSE(GetOverlappedResult(port, &r.read.ov, &count, FALSE));
    // Which error a closed port gives is left open; it must just not say that the read is still
    // under way.
    EXPECT_NE(GetLastError(), ERROR_IO_INCOMPLETE);

    // Closed means closed: the handle is refused, and the device opens again at once.
    if (kClosedHandlesStayInvalid) {
        EXPECT_FALSE(ReadFile(port, r.buffer, sizeof r.buffer, &count, &r.read.ov));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(PurgeComm(port, PURGE_RXABORT));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(CloseHandle(port));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    // Outside Wine a port that is still open refuses a second open, so success here shows that the
    // close has let go of the device.
    p.port = OpenPortNamed(p.pair.PortName());
    EXPECT_NE(p.port, INVALID_HANDLE_VALUE) << GetLastError();
}
