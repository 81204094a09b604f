// Any file's bytes as "sys.ini", in memory: at most three lines come back, none holding an
// LF or more than the kept length, each the start of its line in the file; the bytes
// written at close read back as what was written. The file I/O around it has unit tests.
#include "app/files/SysIniFile.h"
#include "app/files/TextCodec.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr qsizetype MAX_LINE_BYTES = 64 * 1024;

// The three lines as the format has them: ended by LF, a CR before it dropped.
QByteArray ExpectedLine(const QByteArray& bytes, int index) {
    qsizetype start = 0;
    for (int i = 0; i < index; ++i) {
        const qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            return {};
        start = end + 1;
    }
    qsizetype end = bytes.indexOf('\n', start);
    if (end < 0)
        end = bytes.size();
    else if (end > start && bytes[end - 1] == '\r')
        --end;
    return bytes.mid(start, std::min(end - start, MAX_LINE_BYTES));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const TSysIniLines lines = ParseSysIniFile(bytes);
    const QString got[3] = {lines.Line1, lines.Line2, lines.Line3};
    for (int i = 0; i < 3; ++i) {
        const QByteArray line = GridTextToBytes(got[i]);
        if (line != ExpectedLine(bytes, i))
            std::abort();
        if (CountsAsChecked(got[i]) != CountsAsChecked(line))
            std::abort();
    }

    // What close writes reads back, whatever the path holds (short of a line end).
    const QString path = lines.Line1;
    const bool box1 = size % 2 == 1, box2 = size % 3 == 1;
    const TSysIniLines back = ParseSysIniFile(SysIniFileBytes(path, box1, box2));
    if (back.Line1 != path || CountsAsChecked(back.Line2) != box1 ||
        CountsAsChecked(back.Line3) != box2)
        std::abort();
    return 0;
}
