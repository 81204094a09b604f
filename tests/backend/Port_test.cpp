// A serial port through the platform layer on either backend: a pseudo-terminal pair on
// Linux, two COM ports joined by a relay on Windows. Opening, line settings, reads under
// each kind of time-out, writes, purges and line-event waits.
#include "platform/Comm.h"
#include "platform/Sync.h"
#include "tests/support/NullModemPair.h"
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

// Milliseconds allowed for a wait that should succeed. It is far above the delays used below, so
// only a stuck operation reaches it. Waits that are meant to time out pass their own 100 or 300.
constexpr DWORD kWait = 5000;

// Share mode 0 asks for sole use of the port, which the second-open test relies on. The overlapped
// flag is what lets a read or write come back pending. Failure is INVALID_HANDLE_VALUE, not null.
HANDLE OpenPortNamed(const std::string& name) {
    return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
}

// The pair's port end open as a comm handle, raw 8N1 as the component sets it.
struct OpenedPort {
    // Has to stay above port: members are initialised in declaration order and port's initialiser
    // asks the pair for its name. In the other direction, the destructor's body closes the port
    // before the pair goes.
    testsupport::NullModemPair pair;
    HANDLE port = OpenPortNamed(pair.PortName());

    OpenedPort() {
        if (port == INVALID_HANDLE_VALUE)
            throw std::runtime_error("CreateFileA failed: " + std::to_string(GetLastError()));
        DCB dcb{};
        GetCommState(port, &dcb);
        dcb.BaudRate = 9600;
        // Assigns the whole word, so any other flag that GetCommState returned is switched off and
        // binary mode alone remains.
        dcb.Flags = DCB::fBinary;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        if (!SetCommState(port, &dcb))
            throw std::runtime_error("SetCommState failed: " + std::to_string(GetLastError()));
        // Each test starts with no transfer running and both queues empty.
        PurgeComm(port, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    }
    ~OpenedPort() {
        // The close test closes the handle itself and then stores INVALID_HANDLE_VALUE here, which
        // keeps it from being closed twice.
        if (port != INVALID_HANDLE_VALUE)
            CloseHandle(port);
    }
    OpenedPort(const OpenedPort&) = delete;
    OpenedPort& operator=(const OpenedPort&) = delete;

    // Sets the three read time-outs in milliseconds. The two write values stay 0, which means no
    // time limit, so a write the peer does not drain stays pending until it is purged.
    void SetTimeouts(DWORD interval, DWORD multiplier, DWORD constant) {
        COMMTIMEOUTS t{interval, multiplier, constant, 0, 0};
        if (!SetCommTimeouts(port, &t))
            throw std::runtime_error("SetCommTimeouts failed");
    }
};

// An OVERLAPPED record with its manual-reset event, created signalled as the
// component's are.
struct Record {
    // Starting an overlapped operation resets the event, so its signalled start does not let a
    // later wait through early. Manual reset keeps it signalled after a wait has seen it.
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    OVERLAPPED ov{};
    Record() { ov.hEvent = event; }
    ~Record() { CloseHandle(event); }
    // A copy would close the event twice. A running operation also holds the address of ov, so the
    // record must stay in place until that operation has ended.
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
};

// Starts an overlapped read; gives the count if it completed at once, -1 if it is pending.
long StartRead(OpenedPort& p, Record& r, char* buffer, DWORD size) {
    DWORD got = 0;
    if (ReadFile(p.port, buffer, size, &got, &r.ov))
        return got;
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. Any other error
    // is recorded as a failure and still gives -1.
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    return -1;
}

// Second half of a read for which StartRead gave -1; it needs the same record and buffer. The
// count sets the string's length, so NUL bytes in the data are kept.
std::string FinishRead(OpenedPort& p, Record& r, const char* buffer) {
    EXPECT_EQ(WaitForSingleObject(r.event, kWait), WAIT_OBJECT_0);
    DWORD got = 0;
    // FALSE means this call does not block. The bounded wait above does the waiting, so a stuck
    // read fails the test instead of hanging it.
    EXPECT_TRUE(GetOverlappedResult(p.port, &r.ov, &got, FALSE)) << GetLastError();
    return std::string(buffer, got);
}

// Does one read and returns when the port's time-outs or a full buffer end it, so the result may
// be short or empty. With all time-outs 0 and fewer than size bytes arriving, the wait in
// FinishRead fails.
std::string ReadOnce(OpenedPort& p, DWORD size) {
    Record r;
    std::vector<char> buffer(size);
    const long now = StartRead(p, r, buffer.data(), size);
    // Zero is a finished read too: with an interval of MAXDWORD alone an empty queue completes at
    // once with no bytes. Only -1 means pending.
    if (now >= 0)
        return std::string(buffer.data(), static_cast<std::size_t>(now));
    return FinishRead(p, r, buffer.data());
}

// Accepts a write that finishes at once as well as a pending one. A failed ASSERT leaves this
// helper only; the calling test carries on.
void WriteAll(OpenedPort& p, const std::string& bytes) {
    Record w;
    DWORD written = 0;
    if (!WriteFile(p.port, bytes.data(), static_cast<DWORD>(bytes.size()), &written, &w.ov)) {
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        ASSERT_EQ(WaitForSingleObject(w.event, kWait), WAIT_OBJECT_0);
        ASSERT_TRUE(GetOverlappedResult(p.port, &w.ov, &written, TRUE));
    }
    EXPECT_EQ(written, bytes.size());
}

} // namespace

TEST(BackendPortOpen, IsACharacterDeviceAndAMissingOneFails) {
    OpenedPort p;
    EXPECT_EQ(GetFileType(p.port), FILE_TYPE_CHAR);
    EXPECT_TRUE(SetupComm(p.port, 4096, 4096));
    EXPECT_EQ(OpenPortNamed("KeldoraNoSuchPort"), INVALID_HANDLE_VALUE);
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);
}

TEST(BackendPortOpen, ASecondOpenOfAnOpenPortFails) {
    if (testsupport::RunningUnderWine())
        GTEST_SKIP() << "Wine opens a serial port as often as asked (docs/windows.md)";
    OpenedPort p;
    EXPECT_EQ(OpenPortNamed(p.pair.PortName()), INVALID_HANDLE_VALUE);
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);
}

TEST(BackendPortOpen, LineSettingsAreReadBackAsSet) {
    OpenedPort p;
    DCB dcb{};
    ASSERT_TRUE(GetCommState(p.port, &dcb));
    dcb.BaudRate = 19200;
    dcb.ByteSize = 7;
    dcb.Parity = EVENPARITY;
    dcb.StopBits = TWOSTOPBITS;
    ASSERT_TRUE(SetCommState(p.port, &dcb));
    DCB back{};
    ASSERT_TRUE(GetCommState(p.port, &back));
    EXPECT_EQ(back.BaudRate, 19200u);
    // Compares the binary bit alone, so other flags reported by the backend do not matter.
    EXPECT_EQ(back.Flags & DCB::fBinary, DCB::fBinary);

    // Five different values, so a value returned in the wrong field shows in the two fields
    // compared below.
    COMMTIMEOUTS set{100, 2, 3, 4, 5};
    ASSERT_TRUE(SetCommTimeouts(p.port, &set));
    COMMTIMEOUTS got{};
    ASSERT_TRUE(GetCommTimeouts(p.port, &got));
    EXPECT_EQ(got.ReadIntervalTimeout, 100u);
    EXPECT_EQ(got.WriteTotalTimeoutConstant, 5u);
}

TEST(BackendPortIo, CarriesEveryByteValueBothWays) {
    OpenedPort p;
    p.SetTimeouts(100, 0, 0);
    std::string all;
    // The 256 values include NUL, CR, LF and the XON and XOFF codes, which a terminal line that is
    // not raw would change or swallow.
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    WriteAll(p, all);
    EXPECT_EQ(p.pair.ReadPeer(all.size()), all);
    p.pair.WritePeer(all);
    std::string got;
    // The reply may arrive in several parts. An empty part ends the loop, so lost bytes fail the
    // comparison below instead of looping for ever.
    while (got.size() < all.size()) {
        const std::string part = ReadOnce(p, 2048);
        if (part.empty())
            break;
        got += part;
    }
    EXPECT_EQ(got, all);
}

TEST(BackendPortRead, IntervalTimerSplitsAReplyOnlyAtAGap) {
    OpenedPort p;
    p.SetTimeouts(200, 0, 0);
    std::thread peer([&] {
        p.pair.WritePeer("AB");
        std::this_thread::sleep_for(20ms);
        p.pair.WritePeer("CD");
        std::this_thread::sleep_for(800ms); // a gap well past the interval
        p.pair.WritePeer("EF");
    });
    // The interval timer starts with the first byte. The 20 ms pause is inside the 200 ms limit,
    // so AB and CD join; the 800 ms pause exceeds it and ends the read. The next read then waits
    // without limit for the first byte of EF.
    EXPECT_EQ(ReadOnce(p, 2048), "ABCD");
    EXPECT_EQ(ReadOnce(p, 2048), "EF");
    peer.join();
}

TEST(BackendPortRead, FullBufferCompletesAtOnceAndLeavesTheRest) {
    OpenedPort p;
    p.SetTimeouts(100, 0, 0);
    p.pair.WritePeer("0123456789");
    // Lets all ten bytes arrive, so the reads below are cut by the buffer size and not by timing.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ReadOnce(p, 4), "0123");
    EXPECT_EQ(ReadOnce(p, 4), "4567");
    // Only two bytes are left for a buffer of four, so this read ends on the 100 ms interval; the
    // two before it ended because the buffer was full.
    EXPECT_EQ(ReadOnce(p, 4), "89");
}

TEST(BackendPortRead, AllZeroTimeoutsWaitUntilTheBufferIsFull) {
    OpenedPort p;
    p.SetTimeouts(0, 0, 0);
    Record r;
    char buffer[4];
    ASSERT_EQ(StartRead(p, r, buffer, 4), -1);
    p.pair.WritePeer("ab");
    // Two of four bytes have arrived and no timer runs, so the read has to be still pending.
    EXPECT_EQ(WaitForSingleObject(r.event, 300), WAIT_TIMEOUT);
    DWORD got = 0;
    EXPECT_FALSE(GetOverlappedResult(p.port, &r.ov, &got, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    p.pair.WritePeer("cd");
    EXPECT_EQ(FinishRead(p, r, buffer), "abcd");
}

TEST(BackendPortRead, MaxIntervalAloneReturnsAtOnceWithWhatIsThere) {
    if (testsupport::RunningUnderWine())
        GTEST_SKIP() << "Wine leaves such an overlapped read pending (docs/windows.md)";
    OpenedPort p;
    p.SetTimeouts(MAXDWORD, 0, 0);
    EXPECT_EQ(ReadOnce(p, 16), "");
    p.pair.WritePeer("xyz");
    // Such a read does not wait for bytes on their way, so they must be in the queue before it
    // starts.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ReadOnce(p, 16), "xyz");
}

TEST(BackendPortRead, MaxIntervalAndMultiplierGiveTheFirstBytesOrNothingAfterTheConstant) {
    if (testsupport::RunningUnderWine())
        GTEST_SKIP() << "Wine multiplies MAXDWORD out and waits for ever (docs/windows.md)";
    OpenedPort p;
    p.SetTimeouts(MAXDWORD, MAXDWORD, 200);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadOnce(p, 16), "");
    // The constant is 200 ms; the lower bound of 150 leaves room for coarse timers.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);

    // A constant of 60000 is longer than kWait, so a read that sat it out would fail in
    // FinishRead.
    p.SetTimeouts(MAXDWORD, MAXDWORD, 60000);
    Record r;
    char buffer[16];
    ASSERT_EQ(StartRead(p, r, buffer, sizeof buffer), -1);
    p.pair.WritePeer("b");
    EXPECT_EQ(FinishRead(p, r, buffer), "b") << "ends on the first byte, not the constant";
}

TEST(BackendPortRead, TotalTimeoutCompletesShortWithSuccess) {
    OpenedPort p;
    // The total is multiplier times size plus constant, here 0 * 16 + 300 = 300 ms. Running out is
    // a success with the two bytes received, not an error.
    p.SetTimeouts(0, 0, 300);
    p.pair.WritePeer("ab");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadOnce(p, 16), "ab");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
}

TEST(BackendPortPurge, AbortFromAnotherThreadWakesTheWaiterWithAbortedReads) {
    OpenedPort p;
    p.SetTimeouts(0, 0, 0);
    Record r;
    char buffer[16];
    ASSERT_EQ(StartRead(p, r, buffer, sizeof buffer), -1);
    std::thread purger([&] {
        // Gives the main thread time to enter its wait, so the abort has to wake a thread that is
        // already blocked.
        std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(PurgeComm(p.port, PURGE_RXABORT | PURGE_RXCLEAR));
    });
    EXPECT_EQ(WaitForSingleObject(r.event, kWait), WAIT_OBJECT_0);
    purger.join();
    DWORD got = 0;
    EXPECT_FALSE(GetOverlappedResult(p.port, &r.ov, &got, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);

    // With the zero time-outs still set, the five bytes of "after" would never complete a read of
    // 16. The 50 ms interval ends it.
    p.SetTimeouts(50, 0, 0);
    p.pair.WritePeer("after");
    EXPECT_EQ(ReadOnce(p, 16), "after") << "the port goes on";
}

TEST(BackendPortPurge, ClearDiscardsWhatHasArrived) {
    OpenedPort p;
    p.SetTimeouts(0, 0, 200);
    p.pair.WritePeer("stale");
    // A purge discards only what has already arrived, so the bytes need time to get there first.
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(PurgeComm(p.port, PURGE_RXCLEAR));
    EXPECT_EQ(ReadOnce(p, 16), "");
}

TEST(BackendPortPurge, AnAbortEndsOnlyItsOwnDirection) {
    OpenedPort p;
    p.SetTimeouts(0, 0, 0);
    Record read;
    char buffer[16];
    ASSERT_EQ(StartRead(p, read, buffer, sizeof buffer), -1);
    // More than the line holds while the peer reads nothing: the write stays pending.
    const std::string block(1 << 20, 'z');
    Record write;
    DWORD written = 0;
    ASSERT_FALSE(
        WriteFile(p.port, block.data(), static_cast<DWORD>(block.size()), &written, &write.ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);

    // Ends the write alone. Its event is signalled and its result is an abort, while the wait on
    // the read's event below must still time out.
    ASSERT_TRUE(PurgeComm(p.port, PURGE_TXABORT | PURGE_TXCLEAR));
    EXPECT_EQ(WaitForSingleObject(write.event, kWait), WAIT_OBJECT_0);
    EXPECT_FALSE(GetOverlappedResult(p.port, &write.ov, &written, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(WaitForSingleObject(read.event, 100), WAIT_TIMEOUT) << "the read goes on";

    // Also ends the read before its record and buffer, which are locals of this test, go out of
    // scope.
    ASSERT_TRUE(PurgeComm(p.port, PURGE_RXABORT));
    EXPECT_EQ(WaitForSingleObject(read.event, kWait), WAIT_OBJECT_0);
    DWORD got = 0;
    EXPECT_FALSE(GetOverlappedResult(p.port, &read.ov, &got, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
}

TEST(BackendPortEvents, TheLineEventWaitStaysPendingUntilTheMaskChanges) {
    OpenedPort p;
    Record line;
    // Starts non-zero, so the 0 expected at the end must have been written by the wait itself.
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
    // Setting a mask while a wait is pending completes that wait successfully with an event mask
    // of 0, meaning that no event occurred.
    ASSERT_TRUE(SetCommMask(p.port, EV_ERR));
    EXPECT_EQ(WaitForSingleObject(line.event, kWait), WAIT_OBJECT_0);
    // The byte count says nothing for an event wait; the outcome is in mask.
    DWORD unused = 0;
    EXPECT_TRUE(GetOverlappedResult(p.port, &line.ov, &unused, FALSE));
    EXPECT_EQ(mask, 0u);
}

TEST(BackendPortEvents, ClearCommErrorReportsNoErrorsAndTheInputQueue) {
    OpenedPort p;
    p.pair.WritePeer("1234567");
    std::this_thread::sleep_for(100ms);
    // Starts non-zero, so that the 0 checked below proves the call wrote it.
    DWORD errors = 0xFF;
    COMSTAT stat{};
    ASSERT_TRUE(ClearCommError(p.port, &errors, &stat));
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(stat.cbInQue, 7u);
}

TEST(BackendPortClose, FromAnotherThreadEndsThePendingReadAndLineEventWait) {
    OpenedPort p;
    p.SetTimeouts(0, 0, 0);
    ASSERT_TRUE(SetCommMask(p.port, EV_RLSD | EV_ERR | EV_RING));
    Record read;
    Record line;
    char buffer[16];
    DWORD mask = 0xFFFF;
    ASSERT_EQ(StartRead(p, read, buffer, sizeof buffer), -1);
    ASSERT_FALSE(WaitCommEvent(p.port, &mask, &line.ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);

    // A separate copy, because p.port is overwritten below while the old value is still needed for
    // GetOverlappedResult.
    const HANDLE port = p.port;
    std::thread closer([&] {
        std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(CloseHandle(port));
    });
    EXPECT_EQ(WaitForSingleObject(line.event, kWait), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(read.event, kWait), WAIT_OBJECT_0);
    closer.join();
    p.port = INVALID_HANDLE_VALUE;
    DWORD count = 0;
    EXPECT_FALSE(GetOverlappedResult(port, &read.ov, &count, FALSE));
    // Accepts any error after the close except the one that says the read is still running.
    EXPECT_NE(GetLastError(), ERROR_IO_INCOMPLETE);
}
