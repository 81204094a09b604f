// Whole-file reading and replacing for the window's command files and settings file, on
// the OS's own calls. A failure comes back as the Windows error code that names it on
// every system, so that one table gives the run-time library's texts (FileErrorText).
#pragma once

#include "platform/Types.h"

#include <cstdint>
#include <string>

namespace platform {

// The file codes beyond those the port functions use.
inline constexpr DWORD ERROR_WRITE_PROTECT = 19;
inline constexpr DWORD ERROR_DISK_FULL = 112;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr DWORD ERROR_IO_DEVICE = 1117;
inline constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;
// Our own codes (bit 29 marks a code as the application's): a name that exists but is a
// folder, or a pipe, socket or device. Both are refused rather than read or replaced.
inline constexpr DWORD ERROR_NAME_IS_FOLDER = 0x20000001;
inline constexpr DWORD ERROR_NOT_REGULAR_FILE = 0x20000002;
// A POSIX error number that no Windows code names: ERROR_POSIX_BASE + errno.
inline constexpr DWORD ERROR_POSIX_BASE = 0x20010000;

// File names are byte strings: UTF-8 where they are text, passed unchanged to a POSIX
// system; Windows gets them as UTF-16, and a name that is not valid UTF-8 is refused
// there with ERROR_INVALID_NAME, as is a name holding a NUL everywhere.

// Reads at most maxBytes (all when maxBytes < 0) from the start of a regular file,
// without waiting on a pipe. Gives ERROR_SUCCESS or the failure (ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND for a missing folder on the way, ERROR_NAME_IS_FOLDER, ...); bytes
// then holds nothing.
DWORD ReadFileBytes(const std::string& fileName, std::int64_t maxBytes, std::string& bytes);

// Gives the file exactly these bytes, creating it when it does not exist.
// Where it can, it writes a temporary file beside the target, flushes it and puts it in
// the target's place in one step, so that a failure part-way leaves the old content whole.
// It writes the target in place instead when the temporary file cannot be made or cannot
// take the target's place, when the target has more than one link, or when the new file
// could not keep the target's owner, permissions, ACL or other extended attributes; only
// if that fails too is the failure reported. Writing in place first takes the room the new
// content needs, so that a disk that cannot hold it fails the save with the old content
// whole. A symbolic link is written through and stays a link. A file marked read-only is
// refused, even for root, and so are folders, pipes and devices. Gives ERROR_SUCCESS or the
// failure, as ReadFileBytes.
DWORD ReplaceFileContents(const std::string& fileName, const std::string& bytes);

// The run-time library's texts for a file failure.
struct TFileErrorText {
    std::string RunTimeText; // "File not found", "File access denied", ...
    std::string SystemText;  // "The system cannot find the file specified", ...
};

// The one mapping from a file failure to both texts; the same texts on every system. A
// code without a text of its own gets the system's text for it.
TFileErrorText FileErrorText(DWORD error);

// The system's own text for an error code, without a final full stop.
std::string SystemErrorText(DWORD error);

} // namespace platform
