#include "platform/FaultInjection.h"

#include "platform/Exception.h"

namespace platform::testing {

// A scripted device would need every port function to look its handle up first; on
// Windows the functions go straight to the system, so the scripted tests run on Linux.
void RegisterPortDevice(const std::string& name,
                        std::function<std::shared_ptr<PortDevice>()> /*make*/) {
    throw Exception("Scripted port devices are not available on Windows (port " + name + ")");
}

void UnregisterPortDevice(const std::string& /*name*/) {}

// Windows's waits are the system's: there is no wake-up of ours to count.
struct PortWakeups::Watch {};

PortWakeups::PortWakeups(HANDLE /*port*/) {
    throw Exception("Port wake-ups are counted on Linux only");
}

PortWakeups::~PortWakeups() = default;

std::uint64_t PortWakeups::Count() const {
    return 0;
}

} // namespace platform::testing
