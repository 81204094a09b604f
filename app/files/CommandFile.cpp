/*
 * Turns the bytes of a command file into lines of grid text and back. Reading and writing each
 * have one step that works on bytes alone and one that goes to the disk and raises when the file
 * access gives an error. The mark flag reported on reading can be passed back on writing, so the
 * file keeps its byte order mark.
 */
#include "app/files/CommandFile.h"

#include "app/files/FileAccess.h"
#include "app/files/FileErrors.h"
#include "app/files/TextCodec.h"
#include "exchange/CommandFileText.h"

#include <utility>

QStringList ReadCommandFile(const QString& fileName, bool* bom) {
    QByteArray bytes;
    if (const platform::DWORD error = ReadFileBytes(fileName, -1, bytes)) {
        RaiseOpenError(fileName, error);
    }
    return ParseCommandFile(bytes, bom);
}

QStringList ParseCommandFile(const QByteArray& bytes, bool* bom) {
    const CommandFileText::TText text = CommandFileText::Split(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (bom != nullptr) {
        *bom = text.Bom;
    }
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(text.Lines.size()));
    for (const std::string& line : text.Lines) {
        // The wrapper borrows the line's bytes without copying them; text owns them for the whole
        // loop.
        lines.append(BytesToGridText(
            QByteArray::fromRawData(line.data(), static_cast<qsizetype>(line.size()))));
    }
    return lines;
}

QByteArray CommandFileBytes(const QStringList& lines, bool bom) {
    QByteArray bytes;
    if (bom) {
        bytes.append(CommandFileText::UTF8_BOM.data(),
                     static_cast<qsizetype>(CommandFileText::UTF8_BOM.size()));
    }
    // Lines "A" and "B" give A CR LF B CR LF; an empty list adds nothing.
    for (const QString& line : lines) {
        bytes += GridTextToBytes(line);
        bytes += "\r\n";
    }
    return bytes;
}

void WriteCommandFile(const QString& fileName, const QStringList& lines, bool bom) {
    if (const platform::DWORD error = ReplaceFileContents(fileName, CommandFileBytes(lines, bom))) {
        RaiseCreateError(fileName, error);
    }
}
