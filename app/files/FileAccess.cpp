#include "app/files/FileAccess.h"

#include "app/files/TextCodec.h"
#include "platform/Files.h"

namespace {

// The name as the OS takes it: the same bytes the grid text stands for, so a name read
// from a file reaches the disk unchanged.
std::string NativeName(const QString& fileName) {
    return GridTextToBytes(fileName).toStdString();
}

} // namespace

platform::DWORD ReadFileBytes(const QString& fileName, qint64 maxBytes, QByteArray& bytes) {
    std::string content;
    const platform::DWORD error = platform::ReadFileBytes(NativeName(fileName), maxBytes, content);
    bytes = QByteArray(content.data(), static_cast<qsizetype>(content.size()));
    return error;
}

platform::DWORD ReplaceFileContents(const QString& fileName, const QByteArray& bytes) {
    return platform::ReplaceFileContents(
        NativeName(fileName),
        std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}
