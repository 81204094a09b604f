#include "platform/win32/Internal.h"

#include <string>
#include <vector>

namespace platform {

// The serial port driver lists every port it owns under this key, one string value per
// port whose data is the name to open. Values come in the registry's own order.
std::vector<std::string> EnumerateSerialPorts() {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return names;
    for (::DWORD index = 0;; ++index) {
        char valueName[16384];
        ::DWORD nameLength = sizeof valueName;
        ::DWORD type = 0;
        BYTE data[1024];
        ::DWORD dataLength = sizeof data - 1;
        const LONG result =
            ::RegEnumValueA(key, index, valueName, &nameLength, nullptr, &type, data, &dataLength);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result != ERROR_SUCCESS || type != REG_SZ)
            continue;
        // Registry strings need not carry their terminating zero.
        data[dataLength] = 0;
        names.emplace_back(reinterpret_cast<const char*>(data));
    }
    ::RegCloseKey(key);
    return names;
}

} // namespace platform
