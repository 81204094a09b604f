// The one base of every failure the system raises, and the run-time library's
// conversion error. Exceptions carry the exact text the operator is shown.
#pragma once

#include <exception>
#include <string>

namespace platform {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const noexcept { return message_; }

private:
    std::string message_;
};

// A text that is not a number where one is expected.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

} // namespace platform
