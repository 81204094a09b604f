// Windows only: the port list when the registry holds a value it cannot use. Kept apart
// from the other port tests, which see the platform layer's own names for the Windows
// types, because this one writes to the registry with the real functions.
#include "platform/Exception.h"
#include "platform/Ports.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <windows.h>

namespace {

// A value whose data is not a string stops the list with an error; the ports before it
// have been handed on.
TEST(BackendPorts, AValueThatIsNotAStringStopsTheList) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0,
                            KEY_READ | KEY_SET_VALUE, &key),
              ERROR_SUCCESS);
    const char* const name = "KeldoraNotAString";
    const DWORD number = 7;
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                             sizeof number),
              ERROR_SUCCESS);
    struct Remove {
        HKEY key;
        const char* name;
        ~Remove() {
            RegDeleteValueA(key, name);
            RegCloseKey(key);
        }
    } remove{key, name};

    std::vector<std::string> before;
    try {
        platform::EnumerateSerialPorts([&](const std::string& port) { before.push_back(port); });
        ADD_FAILURE() << "the list did not stop";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message(), "Invalid data type for 'KeldoraNotAString'");
    }
    for (const auto& port : before)
        EXPECT_EQ(port.rfind("COM", 0), 0u) << port;
    EXPECT_THROW(platform::EnumerateSerialPorts(), platform::Exception);
}

} // namespace
