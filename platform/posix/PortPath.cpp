/*
 * Gives the device path behind a port name, or an empty string for a remote one.
 */
#include "platform/Ports.h"
#include "platform/posix/Internal.h"

namespace platform {

std::string PortDevicePath(const std::string& name) {
    if (IsRemoteName(name))
        return {};
    return posix::DevicePath(name);
}

} // namespace platform
