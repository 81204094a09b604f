/*
 * Turns an error code into two texts, a short heading and a fuller sentence, through one switch.
 * Codes with a case get fixed texts; the rest take theirs from SystemErrorText, with the number
 * put into the heading.
 */
#include "platform/Files.h"

namespace platform {

TFileErrorText FileErrorText(DWORD error) {
    // Windows' texts where it has the failure; our own, equally short, where it has not.
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
        return {"File not found", "The system cannot find the file specified"};
    case ERROR_PATH_NOT_FOUND:
        return {"Path not found", "The system cannot find the path specified"};
    case ERROR_TOO_MANY_OPEN_FILES:
        return {"Too many open files", "The system cannot open the file"};
    case ERROR_ACCESS_DENIED:
        return {"File access denied", "Access is denied"};
    case ERROR_WRITE_PROTECT:
        return {"File access denied", "The media is write protected"};
    // Several codes share this heading, so only the second text tells a file in use from a
    // write-protected disk or a folder.
    case ERROR_SHARING_VIOLATION:
        return {"File access denied",
                "The process cannot access the file because it is being used by another "
                "process"};
    case ERROR_NAME_IS_FOLDER:
        return {"File access denied", "The name is that of a folder, not of a file"};
    case ERROR_NOT_REGULAR_FILE:
        return {"File access denied",
                "The name is that of a pipe, socket or device, not of a file"};
    case ERROR_DISK_FULL:
        return {"Disk full", "There is not enough space on the disk"};
    case ERROR_FILENAME_EXCED_RANGE:
        return {"File name too long", "The filename or extension is too long"};
    case ERROR_INVALID_NAME:
        return {"Invalid file name",
                "The filename, directory name, or volume label syntax is incorrect"};
    case ERROR_CANT_RESOLVE_FILENAME:
        return {"Path not found", "The name of the file cannot be resolved by the system"};
    case ERROR_IO_DEVICE:
        return {"Disk read or write error",
                "The request could not be performed because of an I/O device error"};
    case ERROR_NOT_ENOUGH_MEMORY:
        return {"Out of memory", "Not enough storage is available to process this command"};
    default: {
        const std::string text = SystemErrorText(error);
        // Takes the base off again, so that the user sees the plain errno: 0x20010005 is shown as
        // "I/O error 5". The upper bound is exclusive, and codes outside the range keep their
        // number, as 31 does. The two application codes lie below the base and have cases of their
        // own above.
        const DWORD number = error >= ERROR_POSIX_BASE && error < ERROR_POSIX_BASE + 0x10000
                                 ? error - ERROR_POSIX_BASE
                                 : error;
        // The fetched text serves twice, in brackets after the number and alone as the system's
        // text.
        return {"I/O error " + std::to_string(number) + " (" + text + ")", text};
    }
    }
}

} // namespace platform
