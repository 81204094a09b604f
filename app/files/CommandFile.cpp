/*
 * Converts between a command file's bytes and its lines. ParseCommandFile and CommandFileBytes do
 * the conversion without touching the disk; the read and write functions add file access and turn
 * a nonzero error into an exception.
 */
#include "app/files/CommandFile.h"

#include "app/files/FileAccess.h"
#include "app/files/FileErrors.h"
#include "app/files/TextCodec.h"

#include <utility>

QStringList ReadCommandFile(const QString& fileName) {
    QByteArray bytes;
    if (const platform::DWORD error = ReadFileBytes(fileName, -1, bytes)) {
        RaiseOpenError(fileName, error);
    }
    return ParseCommandFile(std::move(bytes));
}

QStringList ParseCommandFile(QByteArray bytes) {
    if (const qsizetype nul = bytes.indexOf('\0'); nul >= 0) {
        bytes.truncate(nul);
    }
    QStringList lines;
    const qsizetype size = bytes.size();
    qsizetype start = 0;
    // After a final line end start equals size, so "a\r\n" gives one line and an empty file none.
    while (start < size) {
        qsizetype end = start;
        while (end < size && bytes[end] != '\r' && bytes[end] != '\n') {
            ++end;
        }
        lines.append(BytesToGridText(bytes.mid(start, end - start)));
        // CR is tested before LF, so CR LF counts once but LF CR twice: "a\n\rb" gives "a", "" and
        // "b".
        if (end < size && bytes[end] == '\r') {
            ++end;
        }
        if (end < size && bytes[end] == '\n') {
            ++end;
        }
        start = end;
    }
    return lines;
}

QByteArray CommandFileBytes(const QStringList& lines) {
    QByteArray bytes;
    for (const QString& line : lines) {
        bytes += GridTextToBytes(line);
        bytes += "\r\n";
    }
    return bytes;
}

void WriteCommandFile(const QString& fileName, const QStringList& lines) {
    if (const platform::DWORD error = ReplaceFileContents(fileName, CommandFileBytes(lines))) {
        RaiseCreateError(fileName, error);
    }
}
