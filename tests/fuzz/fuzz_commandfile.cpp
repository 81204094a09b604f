// Any file through the command-file reader: the lines it gives, written and read again, are
// the same lines; the file written holds each line's bytes and CR LF; and any bytes survive
// the byte <-> text mapping.
#include "app/CommandFile.h"
#include "app/TextCodec.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

QString TempName(const char* what) {
    return QDir::tempPath() + QStringLiteral("/keldora-fuzz-commandfile-%1-%2.txt")
                                  .arg(::getpid())
                                  .arg(QString::fromLatin1(what));
}

void Put(const QString& name, const QByteArray& bytes) {
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
}

QByteArray Get(const QString& name) {
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        std::abort();
    return file.readAll();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (GridTextToBytes(BytesToGridText(bytes)) != bytes)
        std::abort();

    static const QString input = TempName("in");
    static const QString output = TempName("out");
    Put(input, bytes);
    const QStringList lines = ReadCommandFile(input);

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

    WriteCommandFile(output, lines);
    const QByteArray written = Get(output);
    if (written != expected)
        std::abort();
    if (ReadCommandFile(output) != lines)
        std::abort();
    return 0;
}
