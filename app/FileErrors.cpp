/*
 * Turns an error number into the two texts of a file failure and throws them as exceptions.
 * RaiseOpenError and RaiseCreateError share FileMessage, which joins a prefix, the full path and
 * the system text, while RaiseInOutError uses the run-time text and keeps the number with it.
 * Nothing here reads errno, so callers pass the number they saved.
 */
#include "app/FileErrors.h"

#include "app/TextCodec.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

TFileErrorText FileErrorText(int errorNumber) {
    // Where Windows has the same failure, its texts; otherwise our own, equally short.
    switch (errorNumber) {
    case ENOENT:
        return {"File not found", "The system cannot find the file specified"};
    case ENOTDIR:
        return {"Path not found", "The system cannot find the path specified"};
    case EMFILE:
    case ENFILE:
        return {"Too many open files", "The system cannot open the file"};
    case EACCES:
    case EPERM:
        return {"File access denied", "Access is denied"};
    case EROFS:
        return {"File access denied", "The media is write protected"};
    case ETXTBSY:
    case EBUSY:
        return {"File access denied",
                "The process cannot access the file because it is being used by another "
                "process"};
    case EISDIR:
        return {"File access denied", "The name is that of a folder, not of a file"};
    // This one is our own -1, which cannot clash with the errno cases because those are positive.
    case ERROR_NOT_REGULAR_FILE:
        return {"File access denied",
                "The name is that of a pipe, socket or device, not of a file"};
    case ENOSPC:
    case EDQUOT:
        return {"Disk full", "There is not enough space on the disk"};
    case ENAMETOOLONG:
        return {"File name too long", "The filename or extension is too long"};
    case EINVAL:
        return {"Invalid file name",
                "The filename, directory name, or volume label syntax is incorrect"};
    case ELOOP:
        return {"Path not found", "The name of the file cannot be resolved by the system"};
    case EIO:
        return {"Disk read or write error",
                "The request could not be performed because of an I/O device error"};
    case ENOMEM:
        return {"Out of memory", "Not enough storage is available to process this command"};
    // Any other number still gives a usable text: on Linux 32 becomes "I/O error 32 (Broken
    // pipe)". The text is copied at once because a later strerror call may overwrite its buffer.
    default: {
        const std::string text = std::strerror(errorNumber);
        return {"I/O error " + std::to_string(errorNumber) + " (" + text + ")", text};
    }
    }
}

// Works on the name alone, so the file need not exist and symbolic links stay as written. With
// "/home/u" as the current folder, "logs/../a.txt" gives "/home/u/a.txt".
QString FullFileName(const QString& fileName) {
    return QDir::cleanPath(QFileInfo(fileName).absoluteFilePath());
}

namespace {

// The prefix must end with the opening quote; the closing one is added here.
std::string FileMessage(const char* prefix, const QString& fileName, int errorNumber) {
    return prefix + GridTextToBytes(FullFileName(fileName)).toStdString() + "\". " +
           FileErrorText(errorNumber).SystemText;
}

} // namespace

void RaiseOpenError(const QString& fileName, int errorNumber) {
    throw EFOpenError(FileMessage("Cannot open file \"", fileName, errorNumber));
}

void RaiseCreateError(const QString& fileName, int errorNumber) {
    throw EFCreateError(FileMessage("Cannot create file \"", fileName, errorNumber));
}

void RaiseInOutError(int errorNumber) {
    throw EInOutError(FileErrorText(errorNumber).RunTimeText, errorNumber);
}
