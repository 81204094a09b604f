// Remote ports against a real ser2net on the loopback: bytes both ways through the telnet
// framing and as raw TCP, line settings carried to the served line and read back, the
// modem lines, a server that goes away and comes back, and the connect failures.
#include "platform/Comm.h"
#include "platform/FaultInjection.h"
#include "platform/RemoteName.h"
#include "platform/Rfc2217.h"
#include "platform/Sync.h"
#include "platform/posix/Internal.h"
#include "tests/support/PortFixture.h"
#include "tests/support/SerialServer.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace platform;
using namespace std::chrono_literals;
using testsupport::kWait;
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

std::string EveryByte(int rounds) {
    std::string bytes;
    for (int round = 0; round < rounds; ++round)
        for (int value = 0; value < 256; ++value)
            bytes.push_back(static_cast<char>(value));
    // Runs of 0xFF too: each is doubled on the wire.
    bytes.append(300, '\xff');
    return bytes;
}

DCB LineOf(DWORD baud, BYTE bits, BYTE parity, BYTE stop) {
    DCB dcb{};
    dcb.BaudRate = baud;
    dcb.ByteSize = bits;
    dcb.Parity = parity;
    dcb.StopBits = stop;
    dcb.Flags = DCB::fBinary;
    return dcb;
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

namespace {

// A server that says what the test tells it, for what a served pseudo-terminal cannot
// show: line errors, a modem line that changes, a server that refuses COM-PORT-OPTION or
// never answers.
class ScriptedServer {
public:
    ScriptedServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        socklen_t size = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~ScriptedServer() {
        if (client_ >= 0)
            ::close(client_);
        ::close(listener_);
    }
    std::string Name() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
    // The kernel completes the handshake; the connection is taken once the port is open.
    void Accept() { client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC); }
    // Whether the client sends `wanted`, reading what it sends until then (bounded).
    bool Receives(const std::string& wanted) {
        std::string got;
        char buffer[4096];
        while (got.find(wanted) == std::string::npos) {
            pollfd p{client_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(kWait)) <= 0)
                return false;
            const ssize_t n = ::recv(client_, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    // Sends what fits now, without waiting for room.
    void Offer(const rfc2217::Bytes& bytes) {
        ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    void Send(const rfc2217::Bytes& bytes) {
        ASSERT_EQ(::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }

private:
    int listener_ = -1;
    int client_ = -1;
    std::uint16_t port_ = 0;
};

using namespace rfc2217;

// Opens the port while the server's first words already wait for it.
HANDLE OpenScripted(ScriptedServer& server, const Bytes& opening) {
    HANDLE port = INVALID_HANDLE_VALUE;
    std::thread open([&] { port = testsupport::OpenPortNamed(server.Name()); });
    server.Accept();
    server.Send(opening);
    open.join();
    return port;
}

} // namespace

TEST(RemotePortScripted, LineErrorsAndModemChangesBecomeLineEvents) {
    ScriptedServer server;
    const HANDLE port = OpenScripted(server, {IAC, DO, OPTION_COM_PORT, IAC, SB, OPTION_COM_PORT,
                                              107, MODEM_CD | MODEM_CTS, IAC, SE});
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetCommMask(port, EV_RLSD | EV_ERR | EV_RING));
    COMMTIMEOUTS soon{MAXDWORD, MAXDWORD, 3000, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(port, &soon));
    Record read;
    char buffer[16];
    DWORD n = 0;
    ASSERT_FALSE(ReadFile(port, buffer, sizeof buffer, &n, &read.ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    Record wait;
    DWORD mask = 0;
    ASSERT_FALSE(WaitCommEvent(port, &mask, &wait.ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);

    // Carrier drops, and a framing error and an overrun are reported, among data.
    server.Send({'a', IAC, SB, OPTION_COM_PORT, 107, MODEM_CTS | MODEM_DELTA_CD, IAC, SE, IAC, SB,
                 OPTION_COM_PORT, 106, LINE_FRAMING | LINE_OVERRUN, IAC, SE});
    const HANDLE both[] = {wait.event, read.event};
    ASSERT_EQ(WaitForMultipleObjects(2, both, FALSE, kWait), WAIT_OBJECT_0);
    ASSERT_TRUE(GetOverlappedResult(port, &wait.ov, &n, FALSE));
    EXPECT_EQ(mask, EV_RLSD | EV_ERR);
    DWORD errors = 0;
    ASSERT_TRUE(ClearCommError(port, &errors, nullptr));
    EXPECT_EQ(errors, CE_FRAME | CE_OVERRUN);
    DWORD lines = 0;
    ASSERT_TRUE(GetCommModemStatus(port, &lines));
    EXPECT_EQ(lines, MS_CTS_ON);
    ASSERT_EQ(WaitForSingleObject(read.event, kWait), WAIT_OBJECT_0);
    ASSERT_TRUE(GetOverlappedResult(port, &read.ov, &n, FALSE));
    EXPECT_EQ(std::string(buffer, n), "a");
    CloseHandle(port);
}

TEST(RemotePortScripted, ServerThatRefusesComPortOptionKeepsItsSettings) {
    ScriptedServer server;
    const HANDLE port = OpenScripted(server, {IAC, DONT, OPTION_COM_PORT});
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(LineSettingsSetByServer(port));
    DCB line = LineOf(115200, 8, NOPARITY, ONESTOPBIT);
    EXPECT_TRUE(SetCommState(port, &line));
    DWORD lines = 0;
    EXPECT_FALSE(GetCommModemStatus(port, &lines));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    CloseHandle(port);
}

TEST(RemotePortScripted, SettingsTheServerNeverAnswersStayAsAsked) {
    ScriptedServer server;
    const HANDLE port = OpenScripted(server, {IAC, DO, OPTION_COM_PORT});
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(LineSettingsSetByServer(port));
    // Only the rate is answered, with a rate of the server's own.
    server.Send({IAC, SB, OPTION_COM_PORT, 101, 0x00, 0x00, 0x4B, 0x00, IAC, SE});
    DCB line = LineOf(115200, 7, ODDPARITY, ONESTOPBIT);
    ASSERT_TRUE(SetCommState(port, &line));
    DCB inEffect{};
    ASSERT_TRUE(GetCommStateInEffect(port, &inEffect));
    EXPECT_EQ(inEffect.BaudRate, 19200u);
    EXPECT_EQ(inEffect.ByteSize, 7);
    EXPECT_EQ(inEffect.Parity, ODDPARITY);
    // A round with no answer at all: waited for once, then no more, as the window sets
    // the line a property at a time.
    line.BaudRate = 9600;
    ASSERT_TRUE(SetCommState(port, &line));
    const auto start = std::chrono::steady_clock::now();
    line.BaudRate = 4800;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(SetCommState(port, &line));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s * 5 / 2); // not 2 s each
    ASSERT_TRUE(GetCommStateInEffect(port, &inEffect));
    EXPECT_EQ(inEffect.BaudRate, 4800u);
    // Not waited for, yet sent: the last rounds' rate is on its way to the server.
    const Bytes last = {IAC, SB, OPTION_COM_PORT, SET_BAUDRATE, 0x00, 0x00, 0x12, 0xC0, IAC, SE};
    EXPECT_TRUE(server.Receives(std::string(last.begin(), last.end())));
    CloseHandle(port);
}

// A raw TCP server typed as rfc2217://: it streams and never negotiates; the open waits
// a bounded time for the options, and the stream is data.
TEST(RemotePortScripted, AServerThatNeverNegotiatesOpensWithItsOwnSettings) {
    ScriptedServer server;
    HANDLE port = INVALID_HANDLE_VALUE;
    std::thread open([&] { port = testsupport::OpenPortNamed(server.Name()); });
    server.Accept();
    std::atomic<bool> opened{false};
    std::thread stream([&] {
        const Bytes chunk(4096, 'x');
        while (!opened.load())
            server.Offer(chunk);
    });
    open.join();
    opened.store(true);
    stream.join();
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(LineSettingsSetByServer(port));
    COMMTIMEOUTS now{MAXDWORD, 0, 0, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(port, &now));
    char buffer[16];
    DWORD n = 0;
    Record r;
    ASSERT_TRUE(ReadFile(port, buffer, sizeof buffer, &n, &r.ov));
    EXPECT_EQ(std::string(buffer, n), std::string(sizeof buffer, 'x'));
    CloseHandle(port);
}

// Why the open failed, as the operator reads it (the window's status bar, keldora-run).
std::string Why(const std::string& name) {
    const DWORD error = GetLastError();
    return DescribeOpenFailure(name, error, GetLastSystemError());
}

TEST(RemotePortOpen, ARefusedConnectionSaysSoAndNamesTheServer) {
    const std::uint16_t port = testsupport::FreeLoopbackPort();
    const std::string name = "rfc2217://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(testsupport::OpenPortNamed(name), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_CONNECTION_REFUSED);
    EXPECT_EQ(Why(name), name + ": connection refused");
}

TEST(RemotePortOpen, AServerThatNeverAnswersFailsWithinTheBound) {
    testsupport::SilentListener silent;
    const std::string name = "tcp://127.0.0.1:" + std::to_string(silent.Port());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(testsupport::OpenPortNamed(name), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
    // The bound is 5 s; a loaded machine may add to it, never double it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(Why(name), name + ": no answer within 5 s");
}

TEST(RemotePortOpen, ANameThatIsNoServerAddressIsRefusedBeforeAnyConnect) {
    for (const char* name : {"rfc2217://", "tcp://host", "tcp://:80", "tcp://h:0", "tcp://h:65536",
                             "tcp://h:80/x", "rfc2217://[::1:80", "tcp://a b:1"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(testsupport::OpenPortNamed(name), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);
        EXPECT_EQ(Why(name), std::string(name) +
                                 ": not a server address (rfc2217://HOST:PORT or tcp://HOST:PORT)");
    }
}

// Only names the machine's own hosts file knows are looked up: the tests ask no name
// server anything.
TEST(RemotePortOpen, AHostNameIsLookedUpAndItsServerReached) {
    const std::uint16_t port = testsupport::FreeLoopbackPort();
    const std::string name = "tcp://localhost:" + std::to_string(port);
    EXPECT_EQ(testsupport::OpenPortNamed(name), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_CONNECTION_REFUSED);
    EXPECT_EQ(Why(name), name + ": connection refused");
    EXPECT_EQ(DescribeOpenFailure(name, ERROR_BAD_NETPATH, 0), name + ": name not found");
    EXPECT_EQ(DescribeOpenFailure("tcp://[::1]:7", ERROR_HOST_UNREACHABLE, 0),
              "tcp://[::1]:7: host unreachable");
}
