#include "platform/Exception.h"
#include "platform/Ports.h"
#include "platform/RemoteName.h"

#include <algorithm>
#include <cctype>

namespace platform {

// The registry's list names the ports and says nothing more of them.
std::vector<PortEntry> EnumerateSerialPortEntries() {
    std::vector<PortEntry> entries;
    for (std::string& name : EnumerateSerialPorts())
        entries.push_back({std::move(name), {}});
    return entries;
}

// Windows gives each device its COM number for good, so while the port is listed its name
// is what it is.
std::string PortIdentity(const std::string& name) {
    // A server's address is the same server whenever it is typed again.
    if (ParseRemoteName(name))
        return "remote:" + name;
    const auto upper = [](std::string text) {
        if (text.rfind("\\\\.\\", 0) == 0)
            text = text.substr(4);
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        return text;
    };
    const std::string wanted = upper(name);
    try {
        for (const std::string& port : EnumerateSerialPorts())
            if (upper(port) == wanted)
                return "com:" + wanted;
    } catch (const Exception&) {
        // A list that cannot be read tells nothing.
    }
    return {};
}

bool IdentityCanReturn(const std::string&) {
    return true;
}

} // namespace platform
