// The machine's serial ports, as names that CreateFileA accepts, in a stable order.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform {

// Hands each port name to add, in order. Real ports only; the machine's active kernel
// console is never listed. Raises platform::Exception where the system's list holds an
// entry that is not a port name (on Windows: a registry value whose data is not a
// string); the names before it have been handed on.
void EnumerateSerialPorts(const std::function<void(const std::string& name)>& add);

// All of them at once; raises as above, and then gives nothing.
inline std::vector<std::string> EnumerateSerialPorts() {
    std::vector<std::string> names;
    EnumerateSerialPorts([&names](const std::string& name) { names.push_back(name); });
    return names;
}

} // namespace platform
