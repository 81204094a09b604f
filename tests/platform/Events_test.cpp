#include "platform/Comm.h"
#include "platform/Sync.h"
#include "tests/support/NullModemPair.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(Smoke, PtyReadWrite) {
    testsupport::NullModemPair pair;
    HANDLE port = CreateFileA(pair.PortName().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    COMMTIMEOUTS t{100, 0, 0, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(port, &t));
    HANDLE ev = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    OVERLAPPED ov{};
    ov.hEvent = ev;
    char buf[64];
    DWORD n = 0;
    ASSERT_FALSE(ReadFile(port, buf, sizeof buf, &n, &ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    pair.WritePeer("hello");
    ASSERT_EQ(WaitForSingleObject(ev, 5000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetOverlappedResult(port, &ov, &n, FALSE));
    EXPECT_EQ(std::string(buf, n), "hello");
    ASSERT_TRUE(WriteFile(port, "abc", 3, &n, &ov));
    EXPECT_EQ(pair.ReadPeer(3), "abc");
    CloseHandle(ev);
    CloseHandle(port);
}
