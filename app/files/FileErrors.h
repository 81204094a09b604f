// The run-time library's file exceptions, carrying the texts of platform::FileErrorText.
#pragma once

#include "platform/Exception.h"
#include "platform/Types.h"

#include <QString>
#include <string>

// A file that cannot be opened for reading: "Cannot open file "<full path>". <reason>".
class EFOpenError : public platform::Exception {
public:
    using Exception::Exception;
};

// A file that cannot be created or written: "Cannot create file "<full path>". <reason>".
class EFCreateError : public platform::Exception {
public:
    using Exception::Exception;
};

// A text-file operation that failed; the message is the run-time library's text alone
// ("File access denied", "Disk full", ...).
class EInOutError : public platform::Exception {
public:
    EInOutError(std::string message, platform::DWORD errorCode)
        : Exception(std::move(message)), ErrorCode(errorCode) {}
    platform::DWORD ErrorCode; // the file failure behind it (platform/Files.h)
};

// The name as the messages show it: absolute, with "." and ".." resolved.
QString FullFileName(const QString& fileName);

// Each with the texts of the failure that platform/Files.h gave.
[[noreturn]] void RaiseOpenError(const QString& fileName, platform::DWORD error);
[[noreturn]] void RaiseCreateError(const QString& fileName, platform::DWORD error);
[[noreturn]] void RaiseInOutError(platform::DWORD error);
