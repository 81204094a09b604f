#include "platform/FaultInjection.h"

#include "platform/Exception.h"
#include "platform/win32/Internal.h"

namespace platform::testing {

// A scripted device would need every port function to look its handle up first; on
// Windows the functions go straight to the system, so the scripted tests run on Linux.
void RegisterPortDevice(const std::string& name,
                        std::function<std::shared_ptr<PortDevice>()> /*make*/) {
    throw Exception("Scripted port devices are not available on Windows (port " + name + ")");
}

void UnregisterPortDevice(const std::string& /*name*/) {}

// A local port's waits are the system's; a port on a serial server wakes in callbacks of
// its own.
const void* PortWakeups::WatchedPort(HANDLE port) {
    const auto remote = win32::FindRemotePort(port);
    if (!remote)
        throw Exception("Wake-ups are counted only for a port on a serial server here");
    return remote.get();
}

} // namespace platform::testing
