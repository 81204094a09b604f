/*
 * Puts the current errno into the message, so call it before anything changes errno.
 */
#include "tools/vdev/VdevError.h"

#include <cerrno>
#include <cstring>

namespace vdev {

void ThrowSystemError(const std::string& what) {
    throw VdevError(what + ": " + std::strerror(errno));
}

} // namespace vdev
