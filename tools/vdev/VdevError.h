// The failures of the virtual device: a command line it cannot take (exit code 2) and an
// operating-system call that failed (exit code 1).
#pragma once

#include "platform/Exception.h"

#include <string>

namespace vdev {

class UsageError : public platform::Exception {
public:
    using Exception::Exception;
};

class VdevError : public platform::Exception {
public:
    using Exception::Exception;
};

// "what: <text of errno>", raised as VdevError.
[[noreturn]] void ThrowSystemError(const std::string& what);

} // namespace vdev
