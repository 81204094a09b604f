// An idle remote port costs nothing: a pending read and line-event wait on a quiet
// connection to a real ser2net wake no thread-pool callback until the server sends.
// The backend's own header brings <windows.h>, whose names clash with the platform's: the
// platform's functions are named in full, the constants are the system's macros of the
// same values.
#include "platform/win32/Internal.h"
#include "tests/support/NullModemPair.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// An overlapped record with its own event.
struct Record {
    platform::HANDLE event = platform::CreateEventA(nullptr, TRUE, TRUE, nullptr);
    platform::OVERLAPPED ov{};
    Record() { ov.hEvent = event; }
    ~Record() { platform::CloseHandle(event); }
};

TEST(RemotePortIdle, APendingReadAndEventWaitWakeNothingUntilDataCome) {
    testsupport::NullModemPair pair;
    struct Port {
        platform::HANDLE port;
        ~Port() { platform::CloseHandle(port); }
    } p{platform::CreateFileA(pair.PortName().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED,
                              nullptr)};
    ASSERT_NE(p.port, INVALID_HANDLE_VALUE);
    // The server answers in order: once a setting is answered, what it had to say since
    // the connection opened has been said.
    platform::DCB line{};
    line.BaudRate = 9600;
    line.ByteSize = 8;
    line.Flags = platform::DCB::fBinary;
    ASSERT_TRUE(platform::SetCommState(p.port, &line));
    platform::COMMTIMEOUTS timeouts{100, 0, 0, 0, 0};
    ASSERT_TRUE(platform::SetCommTimeouts(p.port, &timeouts));
    ASSERT_TRUE(platform::SetCommMask(p.port, EV_RLSD | EV_ERR));
    Record read;
    Record wait;
    char buffer[64];
    platform::DWORD n = 0;
    platform::DWORD mask = 0;
    ASSERT_FALSE(platform::ReadFile(p.port, buffer, sizeof buffer, &n, &read.ov));
    ASSERT_FALSE(platform::WaitCommEvent(p.port, &mask, &wait.ov));
    const auto remote = platform::win32::FindRemotePort(p.port);
    ASSERT_TRUE(remote);
    const auto before = remote->Wakeups();
    const platform::HANDLE list[] = {wait.event, read.event};
    EXPECT_EQ(platform::WaitForMultipleObjects(2, list, FALSE, 1500), WAIT_TIMEOUT);
    EXPECT_EQ(remote->Wakeups(), before);

    pair.WritePeer("wake");
    EXPECT_EQ(platform::WaitForMultipleObjects(2, list, FALSE, 5000), WAIT_OBJECT_0 + 1);
    ASSERT_TRUE(platform::GetOverlappedResult(p.port, &read.ov, &n, FALSE));
    EXPECT_EQ(std::string(buffer, n), "wake");
}

} // namespace
