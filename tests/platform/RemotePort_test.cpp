// Ports on a serial server through the platform layer on either backend, against servers
// of the test's own on the loopback: the server's notices as line events and modem lines,
// settings answered otherwise or not at all, a server that refuses COM-PORT-OPTION, never
// negotiates or reads nothing, and the connect failures with their reasons. The tests
// against a real ser2net are each backend's own (tests/platform/posix, tests/platform/win32).
#include "platform/Comm.h"
#include "platform/Ports.h"
#include "platform/RemoteName.h"
#include "platform/Rfc2217.h"
#include "platform/Sync.h"
#include "tests/support/Loopback.h"
#include "tests/support/PortFixture.h"
#include "tests/support/RemoteLineCases.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>

using namespace platform;
using namespace platform::rfc2217;
using namespace std::chrono_literals;
using namespace testsupport;

namespace {

std::string NameOf(const ScriptedListener& server) {
    return "rfc2217://127.0.0.1:" + std::to_string(server.Port());
}

// Opens the port while the server's first words already wait for it.
HANDLE OpenScripted(ScriptedListener& server, const Bytes& opening) {
    HANDLE port = INVALID_HANDLE_VALUE;
    std::thread open([&] { port = OpenPortNamed(NameOf(server)); });
    server.Accept();
    EXPECT_TRUE(server.Send(opening));
    open.join();
    return port;
}

} // namespace

TEST(RemotePortScripted, LineErrorsAndModemChangesBecomeLineEvents) {
    ScriptedListener server;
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
    ASSERT_TRUE(
        server.Send({'a', IAC, SB, OPTION_COM_PORT, 107, MODEM_CTS | MODEM_DELTA_CD, IAC, SE, IAC,
                     SB, OPTION_COM_PORT, 106, LINE_FRAMING | LINE_OVERRUN, IAC, SE}));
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
    ScriptedListener server;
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

// A setting answered otherwise is not taken; one never answered stays as asked.
TEST(RemotePortScripted, SettingsTheServerTakesOtherwiseOrNotAtAllAreReadBackSo) {
    ScriptedListener server;
    const HANDLE port = OpenScripted(server, {IAC, DO, OPTION_COM_PORT});
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(LineSettingsSetByServer(port));
    // Only the rate is answered, once asked, with a rate of the server's own: not taken.
    std::thread answer([&] {
        const Bytes asked = {IAC, SB, OPTION_COM_PORT, SET_BAUDRATE, 0x00, 0x01, 0xC2, 0x00,
                             IAC, SE};
        EXPECT_TRUE(server.Receives(std::string(asked.begin(), asked.end())));
        EXPECT_TRUE(server.Send({IAC, SB, OPTION_COM_PORT, 101, 0x00, 0x00, 0x4B, 0x00, IAC, SE}));
    });
    DCB line = LineOf(115200, 7, ODDPARITY, ONESTOPBIT);
    EXPECT_TRUE(SetCommState(port, &line));
    answer.join();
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
    ScriptedListener server;
    HANDLE port = INVALID_HANDLE_VALUE;
    std::thread open([&] { port = OpenPortNamed(NameOf(server)); });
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

// A server that reads nothing: a write stays pending, an abort or a close from another
// thread ends it.
TEST(RemotePortScripted, AWriteTheServerDoesNotTakeEndsOnAnAbortOrAClose) {
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "close" : "abort");
        ScriptedListener server;
        HANDLE port = OpenScripted(server, {IAC, DONT, OPTION_COM_PORT});
        ASSERT_NE(port, INVALID_HANDLE_VALUE);
        // More than the two ends' socket buffers hold.
        const std::string block(64 << 20, 'w');
        Record write;
        DWORD written = 0;
        ASSERT_FALSE(
            WriteFile(port, block.data(), static_cast<DWORD>(block.size()), &written, &write.ov));
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        EXPECT_EQ(WaitForSingleObject(write.event, 300), WAIT_TIMEOUT);
        std::thread ender([&] {
            std::this_thread::sleep_for(100ms);
            if (close)
                EXPECT_TRUE(CloseHandle(port));
            else
                EXPECT_TRUE(PurgeComm(port, PURGE_TXABORT | PURGE_TXCLEAR));
        });
        EXPECT_EQ(WaitForSingleObject(write.event, kWait), WAIT_OBJECT_0);
        ender.join();
        if (close)
            continue;
        EXPECT_FALSE(GetOverlappedResult(port, &write.ov, &written, FALSE));
        EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
        EXPECT_LT(written, block.size());
        CloseHandle(port);
    }
}

TEST(RemotePortOpen, ARefusedConnectionSaysSoAndNamesTheServer) {
    const std::uint16_t port = FreeLoopbackPort();
    const std::string name = "rfc2217://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(OpenPortNamed(name), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_CONNECTION_REFUSED);
    EXPECT_EQ(WhyOpenFailed(name), name + ": connection refused");
}

TEST(RemotePortOpen, AServerThatNeverAnswersFailsWithinTheBound) {
    SilentListener silent;
    const std::string name = "tcp://127.0.0.1:" + std::to_string(silent.Port());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(OpenPortNamed(name), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
    // The bound is 5 s; a loaded machine may add to it, never double it.
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 4500ms);
    EXPECT_LT(took, 10s);
    EXPECT_EQ(WhyOpenFailed(name), name + ": no answer within 5 s");
}

// A server's address is the same server whenever it is typed again, and its return is
// seen only by connecting again.
TEST(RemotePortOpen, AServersAddressStandsForTheServer) {
    const std::string name = "rfc2217://lab-server:7001";
    EXPECT_EQ(PortIdentity(name), "remote:" + name);
    EXPECT_TRUE(IdentityCanReturn(PortIdentity(name)));
    EXPECT_TRUE(ReturnSeenOnlyByReopening(name));
    EXPECT_EQ(PortDevicePath(name), "");
}

TEST(RemotePortOpen, ANameThatIsNoServerAddressIsRefusedBeforeAnyConnect) {
    for (const char* name : {"rfc2217://", "tcp://host", "tcp://:80", "tcp://h:0", "tcp://h:65536",
                             "tcp://h:80/x", "rfc2217://[::1:80", "tcp://a b:1"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(OpenPortNamed(name), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);
        EXPECT_EQ(WhyOpenFailed(name),
                  std::string(name) +
                      ": not a server address (rfc2217://HOST:PORT or tcp://HOST:PORT)");
    }
}

// Only names the machine's own hosts file knows are looked up: the tests ask no name
// server anything.
TEST(RemotePortOpen, AHostNameIsLookedUpAndItsServerReached) {
    const std::uint16_t port = FreeLoopbackPort();
    const std::string name = "tcp://localhost:" + std::to_string(port);
    EXPECT_EQ(OpenPortNamed(name), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_CONNECTION_REFUSED);
    EXPECT_EQ(WhyOpenFailed(name), name + ": connection refused");
    EXPECT_EQ(DescribeOpenFailure(name, ERROR_BAD_NETPATH, 0), name + ": name not found");
    EXPECT_EQ(DescribeOpenFailure("tcp://[::1]:7", ERROR_HOST_UNREACHABLE, 0),
              "tcp://[::1]:7: host unreachable");
}
