// Any file's bytes through the command-file reader, in memory: the lines it gives, written
// and read again, are the same lines; the bytes written hold each line's bytes and CR LF;
// and any bytes survive the byte <-> text mapping. The file I/O around it has unit tests.
#include "app/files/CommandFile.h"
#include "app/files/TextCodec.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (GridTextToBytes(BytesToGridText(bytes)) != bytes)
        std::abort();

    const QStringList lines = ParseCommandFile(bytes);

    QByteArray expected;
    for (const QString& line : lines) {
        const QByteArray lineBytes = GridTextToBytes(line);
        if (lineBytes.contains('\r') || lineBytes.contains('\n') || lineBytes.contains('\0'))
            std::abort();
        expected += lineBytes + "\r\n";
    }
    // The text before the first NUL, line by line, is what was read.
    const QByteArray text =
        bytes.left(bytes.indexOf('\0') < 0 ? bytes.size() : bytes.indexOf('\0'));
    QByteArray joined = text;
    joined.replace("\r\n", "\n").replace('\r', '\n');
    if (!joined.isEmpty() && !joined.endsWith('\n'))
        joined += '\n';
    joined.replace("\n", "\r\n");
    if (joined != expected)
        std::abort();

    const QByteArray written = CommandFileBytes(lines);
    if (written != expected)
        std::abort();
    if (ParseCommandFile(written) != lines)
        std::abort();
    return 0;
}
