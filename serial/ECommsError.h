// The port component's failure to open a port; one of seven fixed messages, with the
// system's error behind it kept beside, as the system gave it and as the operator reads it.
#pragma once

#include "platform/Exception.h"
#include "platform/Types.h"

#include <string>

class ECommsError : public platform::Exception {
public:
    using platform::Exception::Exception;
    ECommsError(std::string message, platform::DWORD error, int systemError, std::string reason)
        : Exception(std::move(message)), error_(error), systemError_(systemError),
          reason_(std::move(reason)) {}

    // GetLastError's and GetLastSystemError's values for the failed call; 0 where none was.
    platform::DWORD Error() const noexcept { return error_; }
    int SystemError() const noexcept { return systemError_; }
    // Why, led by the device's name ("/dev/ttyUSB0: busy, held by another program"); empty
    // where the message says all there is.
    const std::string& Reason() const noexcept { return reason_; }

private:
    platform::DWORD error_ = 0;
    int systemError_ = 0;
    std::string reason_;
};
