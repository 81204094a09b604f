// The machine's serial ports, as names that CreateFileA accepts, in a stable order.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Real ports only; the machine's active kernel console is never listed.
std::vector<std::string> EnumerateSerialPorts();

} // namespace platform
