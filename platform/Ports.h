// The machine's serial ports, as names that CreateFileA accepts, in a stable order.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Real ports only; the machine's active kernel console is never listed.
std::vector<std::string> EnumerateSerialPorts();

} // namespace platform

namespace platform {

// The file a port name stands for ("COM1" -> /dev/ttyS0, "ttyUSB0" -> /dev/ttyUSB0, a path
// as it is), so that its coming and going can be watched; empty where ports are no files.
std::string PortDevicePath(const std::string& name);

} // namespace platform
