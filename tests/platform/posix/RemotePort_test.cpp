// Remote ports against a real ser2net on the loopback: bytes both ways through the telnet
// framing and as raw TCP, line settings carried to the served line and read back, the
// modem lines, a server that goes away and comes back. The scripted servers and the
// connect failures are the backends' common cases (tests/platform).
#include "platform/Comm.h"
#include "platform/FaultInjection.h"
#include "platform/Sync.h"
#include "platform/posix/Internal.h"
#include "tests/support/PortFixture.h"
#include "tests/support/RemoteLineCases.h"
#include "tests/support/SerialServer.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <termios.h>

using namespace platform;
using namespace std::chrono_literals;
using testsupport::EveryByte;
using testsupport::kWait;
using testsupport::LineOf;
using testsupport::Record;
using testsupport::SerialServer;

namespace {

// A remote port opened through CreateFileA, and the served line's device end.
struct RemotePort {
    HANDLE port = INVALID_HANDLE_VALUE;
    explicit RemotePort(const std::string& name) {
        port = testsupport::OpenPortNamed(name);
        if (port == INVALID_HANDLE_VALUE)
            throw std::runtime_error(
                "CreateFileA failed: " +
                DescribeOpenFailure(name, GetLastError(), GetLastSystemError()));
    }
    ~RemotePort() {
        if (port != INVALID_HANDLE_VALUE)
            CloseHandle(port);
    }
    void SetTimeouts(DWORD interval, DWORD multiplier, DWORD constant) {
        COMMTIMEOUTS t{interval, multiplier, constant, 0, 0};
        ASSERT_TRUE(SetCommTimeouts(port, &t));
    }
};

void WriteAll(HANDLE port, const std::string& bytes) {
    Record w;
    DWORD written = 0;
    if (!WriteFile(port, bytes.data(), static_cast<DWORD>(bytes.size()), &written, &w.ov)) {
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        ASSERT_EQ(WaitForSingleObject(w.event, kWait), WAIT_OBJECT_0);
        ASSERT_TRUE(GetOverlappedResult(port, &w.ov, &written, TRUE));
    }
    EXPECT_EQ(written, bytes.size());
}

// Reads until `count` bytes came or a read gives none within its time-out.
std::string ReadBytes(HANDLE port, std::size_t count) {
    std::string got;
    char buffer[4096];
    while (got.size() < count) {
        Record r;
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min(sizeof buffer, count - got.size()));
        if (!ReadFile(port, buffer, want, &n, &r.ov)) {
            EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
            EXPECT_EQ(WaitForSingleObject(r.event, 2 * kWait), WAIT_OBJECT_0);
            if (!GetOverlappedResult(port, &r.ov, &n, FALSE))
                break;
        }
        if (n == 0)
            break;
        got.append(buffer, n);
    }
    return got;
}

speed_t SpeedOnLine(testsupport::NullModemPair& line) {
    termios tio{};
    // A pseudo-terminal's two sides share one record: this is what the server set.
    if (tcgetattr(line.PeerFd(), &tio) != 0)
        return 0;
    return cfgetospeed(&tio);
}

class RemotePortTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!SerialServer::Available())
            GTEST_SKIP() << "ser2net is not installed";
        server_ = std::make_unique<SerialServer>();
    }
    bool ComPort() const { return GetParam(); }
    std::string Name() const { return ComPort() ? server_->Rfc2217Name() : server_->TcpName(); }
    testsupport::NullModemPair& Line() {
        return ComPort() ? server_->Rfc2217Line() : server_->TcpLine();
    }
    std::unique_ptr<SerialServer> server_;
};

std::string KindName(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "Rfc2217" : "RawTcp";
}

} // namespace

TEST_P(RemotePortTest, EveryByteValueGoesBothWaysUnchanged) {
    RemotePort p(Name());
    p.SetTimeouts(MAXDWORD, MAXDWORD, 3000);
    const std::string bytes = EveryByte(8);
    WriteAll(p.port, bytes);
    EXPECT_EQ(Line().ReadPeer(bytes.size(), 10s), bytes);
    Line().WritePeer(bytes);
    EXPECT_EQ(ReadBytes(p.port, bytes.size()), bytes);
}

TEST_P(RemotePortTest, ReadTimeOutsBehaveAsOnALocalLine) {
    RemotePort p(Name());
    // Take what is there, even nothing, at once.
    p.SetTimeouts(MAXDWORD, 0, 0);
    Record r;
    char buffer[16];
    DWORD n = 99;
    ASSERT_TRUE(ReadFile(p.port, buffer, sizeof buffer, &n, &r.ov));
    EXPECT_EQ(n, 0u);
    // A total time-out with nothing arriving completes empty, successfully.
    p.SetTimeouts(0, 0, 50);
    Record quiet;
    if (!ReadFile(p.port, buffer, sizeof buffer, &n, &quiet.ov)) {
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        ASSERT_EQ(WaitForSingleObject(quiet.event, kWait), WAIT_OBJECT_0);
        ASSERT_TRUE(GetOverlappedResult(p.port, &quiet.ov, &n, FALSE));
    }
    EXPECT_EQ(n, 0u);
    // The interval ends a read once bytes stop coming.
    p.SetTimeouts(20, 0, 0);
    Record some;
    ASSERT_FALSE(ReadFile(p.port, buffer, sizeof buffer, &n, &some.ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    Line().WritePeer("abc");
    ASSERT_EQ(WaitForSingleObject(some.event, kWait), WAIT_OBJECT_0);
    ASSERT_TRUE(GetOverlappedResult(p.port, &some.ov, &n, FALSE));
    EXPECT_EQ(std::string(buffer, n), "abc");
}

TEST_P(RemotePortTest, ServerGoingAwayIsAHangUpAndItsReturnCanBeOpened) {
    auto p = std::make_unique<RemotePort>(Name());
    p->SetTimeouts(0, 0, 0);
    Record r;
    char buffer[16];
    DWORD n = 0;
    ASSERT_FALSE(ReadFile(p->port, buffer, sizeof buffer, &n, &r.ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    server_->Stop();
    ASSERT_EQ(WaitForSingleObject(r.event, kWait), WAIT_OBJECT_0);
    EXPECT_FALSE(GetOverlappedResult(p->port, &r.ov, &n, FALSE));
    Record again;
    EXPECT_FALSE(ReadFile(p->port, buffer, sizeof buffer, &n, &again.ov));
    EXPECT_NE(GetLastError(), ERROR_IO_PENDING);
    p.reset();

    server_->Start();
    RemotePort back(Name());
    back.SetTimeouts(MAXDWORD, MAXDWORD, 3000);
    Line().WritePeer("back");
    EXPECT_EQ(ReadBytes(back.port, 4), "back");
}

// A pending read and line-event wait on a quiet connection sleep in poll() on the socket:
// nothing wakes the waiting thread until the server sends.
TEST_P(RemotePortTest, AnIdlePortNeverWakes) {
    RemotePort p(Name());
    const platform::testing::PortWakeups wakeups(p.port);
    // The server answers requests in order: once a setting is answered, what it had to
    // say since the connection opened has been said.
    DCB settings = LineOf(9600, 8, NOPARITY, ONESTOPBIT);
    ASSERT_TRUE(SetCommState(p.port, &settings));
    p.SetTimeouts(100, 0, 0);
    ASSERT_TRUE(SetCommMask(p.port, EV_RLSD | EV_ERR | EV_RING));
    Record read;
    Record line;
    char buffer[64];
    DWORD n = 0;
    DWORD mask = 0;
    ASSERT_FALSE(ReadFile(p.port, buffer, sizeof buffer, &n, &read.ov));
    ASSERT_FALSE(WaitCommEvent(p.port, &mask, &line.ov));
    Record stop;
    ResetEvent(stop.event);
    const HANDLE list[] = {stop.event, line.event, read.event};
    EXPECT_EQ(WaitForMultipleObjects(3, list, FALSE, 1500), WAIT_TIMEOUT);
    EXPECT_EQ(wakeups.Count(), 0u);

    Line().WritePeer("wake");
    EXPECT_EQ(WaitForMultipleObjects(3, list, FALSE, kWait), WAIT_OBJECT_0 + 2);
    ASSERT_TRUE(GetOverlappedResult(p.port, &read.ov, &n, FALSE));
    EXPECT_EQ(std::string(buffer, n), "wake");
}

TEST_P(RemotePortTest, LineSettingsAreTheServersOnlyOverRawTcp) {
    RemotePort p(Name());
    EXPECT_EQ(LineSettingsSetByServer(p.port), !ComPort());
    DCB asked = LineOf(115200, 8, NOPARITY, ONESTOPBIT);
    ASSERT_TRUE(SetCommState(p.port, &asked));
    DCB now{};
    ASSERT_TRUE(GetCommState(p.port, &now));
    EXPECT_EQ(now.BaudRate, 115200u);
    if (!ComPort()) {
        // Once a byte has crossed, the server has the line open with its own settings.
        WriteAll(p.port, "x");
        EXPECT_EQ(Line().ReadPeer(1), "x");
        EXPECT_EQ(SpeedOnLine(Line()), static_cast<speed_t>(B9600));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RemotePortTest, ::testing::Values(true, false), KindName);

using Rfc2217Test = RemotePortTest;

TEST_P(Rfc2217Test, BaudRateReachesTheServedLineAndChangesWhileOpen) {
    RemotePort p(Name());
    DCB fast = LineOf(115200, 8, NOPARITY, ONESTOPBIT);
    ASSERT_TRUE(SetCommState(p.port, &fast));
    EXPECT_EQ(SpeedOnLine(Line()), static_cast<speed_t>(B115200));
    DCB inEffect{};
    ASSERT_TRUE(GetCommStateInEffect(p.port, &inEffect));
    EXPECT_EQ(inEffect.BaudRate, 115200u);

    DCB slower = LineOf(57600, 7, EVENPARITY, TWOSTOPBITS);
    ASSERT_TRUE(SetCommState(p.port, &slower));
    EXPECT_EQ(SpeedOnLine(Line()), static_cast<speed_t>(B57600));
    ASSERT_TRUE(GetCommStateInEffect(p.port, &inEffect));
    EXPECT_EQ(inEffect.BaudRate, 57600u);
    EXPECT_EQ(inEffect.ByteSize, 7);
    EXPECT_EQ(inEffect.Parity, EVENPARITY);
    EXPECT_EQ(inEffect.StopBits, TWOSTOPBITS);

    // Data still flow after the settings went through the same connection.
    p.SetTimeouts(MAXDWORD, MAXDWORD, 3000);
    Line().WritePeer("\xff\x01");
    EXPECT_EQ(ReadBytes(p.port, 2), "\xff\x01");
}

TEST_P(Rfc2217Test, DataReadWhileAnswersWereAwaitedReachThePendingRead) {
    RemotePort p(Name());
    p.SetTimeouts(0, 0, 0);
    Record r;
    char buffer[16];
    DWORD n = 0;
    ASSERT_FALSE(ReadFile(p.port, buffer, 4, &n, &r.ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    Line().WritePeer("late");
    // Once the bytes wait in the socket, the settings' answers are read after them.
    COMSTAT stat{};
    for (DWORD errors = 0; stat.cbInQue < 4;)
        ASSERT_TRUE(ClearCommError(p.port, &errors, &stat));
    DCB line = LineOf(19200, 8, NOPARITY, ONESTOPBIT);
    ASSERT_TRUE(SetCommState(p.port, &line));
    ASSERT_EQ(WaitForSingleObject(r.event, kWait), WAIT_OBJECT_0);
    ASSERT_TRUE(GetOverlappedResult(p.port, &r.ov, &n, FALSE));
    EXPECT_EQ(std::string(buffer, n), "late");
}

TEST_P(Rfc2217Test, ASettingOutOfRangeIsRefusedAsOnALocalLine) {
    RemotePort p(Name());
    DCB bad = LineOf(9600, 9, NOPARITY, ONESTOPBIT);
    EXPECT_FALSE(SetCommState(p.port, &bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_P(Rfc2217Test, ModemLinesComeFromTheServersNotices) {
    RemotePort p(Name());
    // The server tells the lines once COM-PORT-OPTION is agreed; a pending read takes its
    // notice in.
    p.SetTimeouts(0, 0, 200);
    char buffer[4];
    Record r;
    DWORD n = 0;
    if (!ReadFile(p.port, buffer, sizeof buffer, &n, &r.ov)) {
        ASSERT_EQ(WaitForSingleObject(r.event, kWait), WAIT_OBJECT_0);
        GetOverlappedResult(p.port, &r.ov, &n, FALSE);
    }
    DWORD lines = 0;
    EXPECT_TRUE(GetCommModemStatus(p.port, &lines)) << GetLastError();
    EXPECT_GE(ModemChangeDescriptor(p.port), 0);
}

TEST_P(Rfc2217Test, PurgeAndLineEventWaitsGoOnWhileDataFlow) {
    RemotePort p(Name());
    ASSERT_TRUE(PurgeComm(p.port, PURGE_TXCLEAR | PURGE_RXCLEAR));
    // The server takes requests in order: once a setting is answered, the purge is done
    // and it throws away nothing that comes from now on.
    DCB line = LineOf(9600, 8, NOPARITY, ONESTOPBIT);
    ASSERT_TRUE(SetCommState(p.port, &line));
    ASSERT_TRUE(SetCommMask(p.port, EV_RLSD | EV_ERR | EV_RING));
    Record wait;
    DWORD mask = 0;
    ASSERT_FALSE(WaitCommEvent(p.port, &mask, &wait.ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    p.SetTimeouts(MAXDWORD, MAXDWORD, 3000);
    Line().WritePeer("ok");
    EXPECT_EQ(ReadBytes(p.port, 2), "ok");
    // A new mask ends the wait with nothing, as on a local line.
    ASSERT_TRUE(SetCommMask(p.port, EV_RLSD));
    ASSERT_EQ(WaitForSingleObject(wait.event, kWait), WAIT_OBJECT_0);
    DWORD n = 0;
    EXPECT_TRUE(GetOverlappedResult(p.port, &wait.ov, &n, FALSE));
    EXPECT_EQ(mask, 0u);
}

INSTANTIATE_TEST_SUITE_P(Served, Rfc2217Test, ::testing::Values(true), KindName);
