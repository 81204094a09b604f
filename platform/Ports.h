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

namespace platform {

// The file a port name stands for ("COM1" -> /dev/ttyS0, "ttyUSB0" -> /dev/ttyUSB0, a path
// as it is), so that its coming and going can be watched; empty where ports are no files.
std::string PortDevicePath(const std::string& name);

// Whether a lost port's return can only be seen by opening it again, as for a port on a
// serial server: no file comes and goes with it.
bool ReturnSeenOnlyByReopening(const std::string& name);

// What the device a port name leads to is, to tell later (at the next start, when the name
// comes back) whether the name still leads to the same one: a USB adapter by its stable
// name, a port by where it sits, a pseudo-terminal by its number and when it was made (a
// number handed to a new terminal is another device). Empty when the name leads to no
// serial port.
std::string PortIdentity(const std::string& name);
// Whether the device an identity stands for can come back once it has gone: an adapter
// plugged in again can; a pseudo-terminal whose far end has closed never does.
bool IdentityCanReturn(const std::string& identity);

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
