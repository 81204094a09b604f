/*
 * Throws file failures as exceptions whose texts come from the platform's error table, adding the
 * full path for open and create failures.
 */
#include "app/files/FileErrors.h"

#include "app/files/TextCodec.h"
#include "platform/Files.h"

#include <QDir>
#include <QFileInfo>

QString FullFileName(const QString& fileName) {
    // Only the text is tidied: "/a/../b.txt" gives "/b.txt" whether or not it exists.
    return QDir::cleanPath(QFileInfo(fileName).absoluteFilePath());
}

namespace {

std::string FileMessage(const char* prefix, const QString& fileName, platform::DWORD error) {
    return prefix + GridTextToBytes(FullFileName(fileName)).toStdString() + "\". " +
           platform::FileErrorText(error).SystemText;
}

} // namespace

void RaiseOpenError(const QString& fileName, platform::DWORD error) {
    throw EFOpenError(FileMessage("Cannot open file \"", fileName, error));
}

void RaiseCreateError(const QString& fileName, platform::DWORD error) {
    throw EFCreateError(FileMessage("Cannot create file \"", fileName, error));
}

// No file name goes in; the code travels beside the text.
void RaiseInOutError(platform::DWORD error) {
    throw EInOutError(platform::FileErrorText(error).RunTimeText, error);
}
