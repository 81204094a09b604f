// Windows only: the port list from the registry, and port names from COM10 up, which exist
// only in the device namespace. The runner maps COM1, COM2 and COM10 (the same line as
// COM1) in its prefix.
#include "platform/Comm.h"
#include "platform/Ports.h"
#include "platform/Sync.h"
#include "tests/support/NullModemPair.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

using namespace platform;

namespace {

std::string Variable(const char* name) {
    // getenv gives null for an unset variable, which a std::string cannot be built from, so
    // callers see unset and empty alike.
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool Listed(const std::vector<std::string>& ports, const std::string& name) {
    return std::find(ports.begin(), ports.end(), name) != ports.end();
}

} // namespace

TEST(BackendPorts, TheRegistryListsTheMachinesPortsByTheirNames) {
    const auto ports = EnumerateSerialPorts();
    EXPECT_TRUE(Listed(ports, Variable("KELDORA_TEST_PORT"))) << ports.size();
    EXPECT_TRUE(Listed(ports, Variable("KELDORA_TEST_PEER"))) << ports.size();
    // Searching from position 0 matches only at the very start: COM10 gives 0, while a device path
    // such as \\.\COM10 gives npos and fails.
    for (const auto& name : ports)
        EXPECT_EQ(name.rfind("COM", 0), 0u) << name;
}

TEST(BackendPorts, AHighNumberedPortOpensByItsPlainName) {
    const std::string alias = Variable("KELDORA_TEST_PORT_ALIAS");
    if (alias.empty())
        GTEST_SKIP() << "no COM10 or above on this machine (KELDORA_TEST_PORT_ALIAS)";
    // Skips the three letters of the prefix, so COM10 is read as 10; a name without digits there
    // reads as 0 and fails.
    ASSERT_GE(std::atoi(alias.c_str() + 3), 10) << alias;
    testsupport::NullModemPair pair;
    const HANDLE port =
        CreateFileA(alias.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(GetFileType(port), FILE_TYPE_CHAR);

    const HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED record{};
    record.hEvent = done;
    DWORD written = 0;
    // An overlapped write may finish at once or report ERROR_IO_PENDING; when pending, the count
    // is fetched only after the event is signalled, so GetOverlappedResult need not wait.
    if (!WriteFile(port, "via", 3, &written, &record)) {
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        ASSERT_EQ(WaitForSingleObject(done, 5000), WAIT_OBJECT_0);
        ASSERT_TRUE(GetOverlappedResult(port, &record, &written, FALSE));
    }
    EXPECT_EQ(written, 3u);
    // Reading the bytes at the pair's peer shows that the alias reached the same line, not just
    // some device that opens.
    EXPECT_EQ(pair.ReadPeer(3), "via");
    CloseHandle(done);
    CloseHandle(port);
}
