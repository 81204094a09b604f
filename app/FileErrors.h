// The run-time library's file exceptions and the one table that turns an OS error number
// into the texts they carry.
#pragma once

#include "platform/Exception.h"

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
    EInOutError(std::string message, int errorNumber)
        : Exception(std::move(message)), ErrorNumber(errorNumber) {}
    int ErrorNumber; // the errno behind it
};

// Our own error number for a name that exists but is not a regular file (pipe, socket,
// device): such files are refused rather than read or replaced.
inline constexpr int ERROR_NOT_REGULAR_FILE = -1;

struct TFileErrorText {
    std::string RunTimeText; // "File not found", "File access denied", ...
    std::string SystemText;  // "The system cannot find the file specified", ...
};

// The one mapping from an errno value (or ERROR_NOT_REGULAR_FILE) to both texts.
// ENOTDIR stands for "a folder on the path is missing" ("Path not found").
TFileErrorText FileErrorText(int errorNumber);

// The name as the messages show it: absolute, with "." and ".." resolved.
QString FullFileName(const QString& fileName);

[[noreturn]] void RaiseOpenError(const QString& fileName, int errorNumber);
[[noreturn]] void RaiseCreateError(const QString& fileName, int errorNumber);
[[noreturn]] void RaiseInOutError(int errorNumber);
