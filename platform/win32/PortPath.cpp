#include "platform/Ports.h"

namespace platform {

// Windows ports live in the device namespace, not in folders that can be watched.
std::string PortDevicePath(const std::string&) {
    return {};
}

} // namespace platform
