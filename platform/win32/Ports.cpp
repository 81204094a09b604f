#include "platform/Exception.h"
#include "platform/win32/Internal.h"

#include <string>

namespace platform {

// The serial port driver lists every port it owns under this key, one string value per
// port whose data is the name to open. Values come in the registry's own order.
void EnumerateSerialPorts(const std::function<void(const std::string& name)>& add) {
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return;
    struct KeyCloser {
        HKEY key;
        ~KeyCloser() { ::RegCloseKey(key); }
    } closer{key};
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
        // A value the list cannot use stops it, as a port list that silently lacks a port
        // would mislead: the operator is told, and keeps the ports read so far.
        if (result == ERROR_SUCCESS && type != REG_SZ && type != REG_EXPAND_SZ)
            throw Exception("Invalid data type for '" + std::string(valueName, nameLength) + "'");
        if (result != ERROR_SUCCESS)
            throw Exception("Cannot read the serial port list from the registry (error " +
                            std::to_string(result) + ")");
        // Registry strings need not carry their terminating zero.
        data[dataLength] = 0;
        add(reinterpret_cast<const char*>(data));
    }
}

} // namespace platform
