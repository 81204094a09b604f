// Ports on a serial server through Winsock, under Wine against a real ser2net on the
// loopback (tests/win32/wine-run.sh): the pair's port is one end of a pseudo-terminal
// pair served over RFC 2217, its peer the other end served as raw TCP. The scripted
// servers and the connect failures are the backends' common cases (tests/platform).
#include "platform/Comm.h"
#include "platform/FaultInjection.h"
#include "platform/RemoteName.h"
#include "platform/Sync.h"
#include "serial/ECommsError.h"
#include "serial/TComm.h"
#include "tests/support/Loopback.h"
#include "tests/support/PortFixture.h"
#include "tests/support/RemoteLineCases.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>

using namespace platform;
using namespace std::chrono_literals;
using namespace testsupport;

namespace {

// Reads until `count` bytes came or a read gives none within its time-out.
std::string ReadBytes(OpenedPort& p, std::size_t count) {
    p.SetTimeouts(MAXDWORD, MAXDWORD, 3000);
    std::string got;
    while (got.size() < count) {
        const std::string part = ReadOnce(p, 4096);
        if (part.empty())
            break;
        got += part;
    }
    return got;
}

} // namespace

TEST(RemotePortServed, EveryByteValueGoesBothWaysUnchanged) {
    OpenedPort p;
    const std::string bytes = EveryByte(8);
    WriteAll(p, bytes);
    EXPECT_EQ(p.pair.ReadPeer(bytes.size(), 10s), bytes);
    p.pair.WritePeer(bytes);
    EXPECT_EQ(ReadBytes(p, bytes.size()), bytes);
}

// ser2net answers each setting with what it set; a pseudo-terminal takes every rate.
TEST(RemotePortServed, LineSettingsAreAskedAndReadBackFromTheServersAnswers) {
    OpenedPort p;
    EXPECT_FALSE(LineSettingsSetByServer(p.port));
    DCB fast = LineOf(115200, 8, NOPARITY, ONESTOPBIT);
    ASSERT_TRUE(SetCommState(p.port, &fast));
    DCB inEffect{};
    ASSERT_TRUE(GetCommStateInEffect(p.port, &inEffect));
    EXPECT_EQ(inEffect.BaudRate, 115200u);

    DCB slower = LineOf(57600, 7, EVENPARITY, TWOSTOPBITS);
    ASSERT_TRUE(SetCommState(p.port, &slower));
    ASSERT_TRUE(GetCommStateInEffect(p.port, &inEffect));
    EXPECT_EQ(inEffect.BaudRate, 57600u);
    EXPECT_EQ(inEffect.ByteSize, 7);
    EXPECT_EQ(inEffect.Parity, EVENPARITY);
    EXPECT_EQ(inEffect.StopBits, TWOSTOPBITS);
    DCB asked{};
    ASSERT_TRUE(GetCommState(p.port, &asked));
    EXPECT_EQ(asked.BaudRate, 57600u);

    // Data still flow after the settings went through the same connection.
    p.pair.WritePeer("\xff\x01");
    EXPECT_EQ(ReadBytes(p, 2), "\xff\x01");

    DCB bad = LineOf(9600, 9, NOPARITY, ONESTOPBIT);
    EXPECT_FALSE(SetCommState(p.port, &bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Raw TCP carries bytes only: the server keeps its settings, and the line shows what was
// asked as set by the server.
TEST(RemotePortServed, OverRawTcpTheSettingsAreTheServers) {
    const HANDLE peer = OpenPortNamed(std::getenv("KELDORA_TEST_PEER"));
    ASSERT_NE(peer, INVALID_HANDLE_VALUE) << WhyOpenFailed(std::getenv("KELDORA_TEST_PEER"));
    EXPECT_TRUE(LineSettingsSetByServer(peer));
    DCB asked = LineOf(115200, 8, NOPARITY, ONESTOPBIT);
    EXPECT_TRUE(SetCommState(peer, &asked));
    DCB inEffect{};
    ASSERT_TRUE(GetCommStateInEffect(peer, &inEffect));
    EXPECT_EQ(inEffect.BaudRate, 115200u);
    DWORD lines = 0;
    EXPECT_FALSE(GetCommModemStatus(peer, &lines));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    CloseHandle(peer);
}

TEST(RemotePortServed, TheModemStateNoticeGivesTheLines) {
    OpenedPort p;
    // The server answers in order: once a setting is answered, its notice has come.
    DCB line = LineOf(9600, 8, NOPARITY, ONESTOPBIT);
    ASSERT_TRUE(SetCommState(p.port, &line));
    DWORD lines = 0xFFFF;
    EXPECT_TRUE(GetCommModemStatus(p.port, &lines)) << GetLastError();
    EXPECT_EQ(lines & ~(MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON), 0u);
}

TEST(RemotePortServed, ArrivingBytesEndAnEventWaitForThemAndAReadTakesThem) {
    OpenedPort p;
    ASSERT_TRUE(SetCommMask(p.port, EV_RXCHAR));
    Record wait;
    DWORD mask = 0;
    ASSERT_FALSE(WaitCommEvent(p.port, &mask, &wait.ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    p.pair.WritePeer("abc");
    ASSERT_EQ(WaitForSingleObject(wait.event, kWait), WAIT_OBJECT_0);
    DWORD n = 0;
    ASSERT_TRUE(GetOverlappedResult(p.port, &wait.ov, &n, FALSE));
    EXPECT_EQ(mask, EV_RXCHAR);
    p.SetTimeouts(50, 0, 0);
    EXPECT_EQ(ReadOnce(p, 16), "abc");
}

// A pending read and line-event wait on a quiet connection wake no thread-pool callback
// until the server sends: an idle port costs nothing.
TEST(RemotePortServed, AnIdlePortNeverWakes) {
    OpenedPort p;
    const platform::testing::PortWakeups wakeups(p.port);
    // The server answers in order: once a setting is answered, what it had to say since
    // the connection opened has been said.
    DCB line = LineOf(9600, 8, NOPARITY, ONESTOPBIT);
    ASSERT_TRUE(SetCommState(p.port, &line));
    p.SetTimeouts(100, 0, 0);
    PendingReader r;
    ASSERT_NO_FATAL_FAILURE(r.Start(p));
    const std::uint64_t before = wakeups.Count();
    const HANDLE list[] = {r.line.event, r.read.event};
    EXPECT_EQ(WaitForMultipleObjects(2, list, FALSE, 1500), WAIT_TIMEOUT);
    EXPECT_EQ(wakeups.Count(), before);

    p.pair.WritePeer("wake");
    EXPECT_EQ(WaitForMultipleObjects(2, list, FALSE, kWait), WAIT_OBJECT_0 + 1);
    DWORD n = 0;
    ASSERT_TRUE(GetOverlappedResult(p.port, &r.read.ov, &n, FALSE));
    EXPECT_EQ(std::string(r.buffer, n), "wake");
}

// The server killed while connected: the pending read and event wait end with a failure
// (the reader's hang-up), later operations fail at once, and once the server is back a
// new open works.
TEST(RemotePortServed, AServerGoingAwayIsAHangUpAndItsReturnOpens) {
    {
        OpenedPort p;
        p.SetTimeouts(0, 0, 0);
        PendingReader r;
        ASSERT_NO_FATAL_FAILURE(r.Start(p));
        p.pair.ClosePeer();
        ASSERT_EQ(WaitForSingleObject(r.read.event, kWait), WAIT_OBJECT_0);
        ASSERT_EQ(WaitForSingleObject(r.line.event, kWait), WAIT_OBJECT_0);
        DWORD n = 0;
        EXPECT_FALSE(GetOverlappedResult(p.port, &r.read.ov, &n, FALSE));
        EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
        EXPECT_FALSE(GetOverlappedResult(p.port, &r.line.ov, &n, FALSE));
        EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
        Record again;
        EXPECT_FALSE(ReadFile(p.port, r.buffer, sizeof r.buffer, &n, &again.ov));
        EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
        EXPECT_FALSE(WriteFile(p.port, "x", 1, &n, &again.ov));
        EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    }
    OpenedPort back;
    back.pair.WritePeer("back");
    EXPECT_EQ(ReadBytes(back, 4), "back");
}

// The component over a remote name, as the window and the runner open it.
TEST(RemotePortServed, TheComponentOpensARemoteNameAndSaysWhyOneFails) {
    NullModemPair pair;
    TComm comm(nullptr);
    comm.SetCommName(pair.PortName());
    comm.OpenPort();
    EXPECT_TRUE(comm.Opened());
    comm.ClosePort();

    const std::string refused = "rfc2217://127.0.0.1:" + std::to_string(FreeLoopbackPort());
    comm.SetCommName(refused);
    try {
        comm.OpenPort();
        ADD_FAILURE() << "opened " << refused;
    } catch (const ECommsError& error) {
        EXPECT_EQ(error.Message(), "Error opening serial port");
        EXPECT_EQ(error.Reason(), refused + ": connection refused");
    }
    EXPECT_FALSE(comm.Opened());
}
