#include "platform/Ports.h"

namespace platform {

// The registry's list names the ports and says nothing more of them.
std::vector<PortEntry> EnumerateSerialPortEntries() {
    std::vector<PortEntry> entries;
    for (std::string& name : EnumerateSerialPorts())
        entries.push_back({std::move(name), {}});
    return entries;
}

} // namespace platform
