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

    bool bom = false;
    const QStringList lines = ParseCommandFile(bytes, &bom);
    if (bom != bytes.startsWith("\xEF\xBB\xBF"))
        std::abort();

    QByteArray expected;
    for (const QString& line : lines) {
        const QByteArray lineBytes = GridTextToBytes(line);
        if (lineBytes.contains('\r') || lineBytes.contains('\n') || lineBytes.contains('\0'))
            std::abort();
        expected += lineBytes + "\r\n";
    }
    // The text after a byte order mark and before the first NUL, line by line, is what was
    // read.
    const QByteArray body = bom ? bytes.mid(3) : bytes;
    const QByteArray text = body.left(body.indexOf('\0') < 0 ? body.size() : body.indexOf('\0'));
    QByteArray joined = text;
    joined.replace("\r\n", "\n").replace('\r', '\n');
    if (!joined.isEmpty() && !joined.endsWith('\n'))
        joined += '\n';
    joined.replace("\n", "\r\n");
    if (joined != expected)
        std::abort();

    const QByteArray written = CommandFileBytes(lines, bom);
    if (written != (bom ? "\xEF\xBB\xBF" + expected : expected))
        std::abort();
    bool again = false;
    if (ParseCommandFile(written, &again) != lines || again != bom)
        std::abort();
    return 0;
}
