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

namespace platform {

// One port as a list offers it: the name to open, and what it is ("FTDI FT232R USB UART,
// serial A50285BI" for a USB adapter; for a stable alias, the port it stands for; empty
// where nothing more is known).
struct PortEntry {
    std::string Name;
    std::string Description;
    bool operator==(const PortEntry&) const = default;
};

// The machine's ports as EnumerateSerialPorts gives them, each with its description, then
// the stable aliases of those ports (/dev/serial/by-id on Linux). Never the console.
std::vector<PortEntry> EnumerateSerialPortEntries();

} // namespace platform
