/*
 * Picks where sys.ini lives and turns its three lines into text and back. On reading, the start of
 * the file is cut into raw lines, each is decoded by BytesToGridText, and CountsAsChecked can then
 * turn a line into a check state. On writing, the bytes are built in full first and handed to
 * ReplaceFileContents in one piece. A file error leaves through RaiseInOutError, and nothing is
 * remembered between calls.
 */
#include "app/files/SysIniFile.h"

#include "app/files/FileAccess.h"
#include "app/files/FileErrors.h"
#include "app/files/TextCodec.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

constexpr qsizetype MAX_LINE_BYTES = 64 * 1024;
constexpr int LINE_COUNT = 3;

unsigned Code(QChar c) {
    return c.unicode();
}
unsigned Code(char c) {
    // Goes through unsigned char so that byte 0xC3 gives 195 also where plain char is signed.
    return static_cast<unsigned char>(c);
}

template <typename Text>
bool IsOneTrimmed(const Text& line) {
    qsizetype first = 0;
    qsizetype last = line.size();
    while (first < last && Code(line[first]) <= 32) {
        ++first;
    }
    while (last > first && Code(line[last - 1]) <= 32) {
        --last;
    }
    // The length is tested first, so a blank line is never indexed. " 1\t" counts, "11" and "1 1"
    // do not.
    return last - first == 1 && line[first] == '1';
}

} // namespace

QString SysIniFileNameFor(const QString& executableFolder, const QString& configFolder) {
    const QString beside = executableFolder + "/sys.ini";
    // A file already beside the executable wins even when the folder is read-only. With no
    // configuration folder to turn to, the same path is returned whether or not it can be written.
    if (QFileInfo::exists(beside) || QFileInfo(executableFolder).isWritable() ||
        configFolder.isEmpty())
        return beside;
    return configFolder + "/keldora/sys.ini";
}

QString DefaultSysIniFileName() {
    // Without the application object there is no executable path; "/sys.ini" would be wrong.
    const QString folder = QCoreApplication::applicationDirPath();
    if (folder.isEmpty())
        return QStringLiteral("sys.ini");
    const QString name = SysIniFileNameFor(
        folder, QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    // Installed where the user cannot write: the settings must still be kept somewhere.
    QDir().mkpath(QFileInfo(name).absolutePath());
    return name;
}

TSysIniLines ReadSysIniFile(const QString& sysIniFileName) {
    QByteArray bytes;
    // Enough for three full lines and their CR LF; a longer line is cut where reading stops.
    if (const platform::DWORD error =
            ReadFileBytes(sysIniFileName, LINE_COUNT * (MAX_LINE_BYTES + 2), bytes)) {
        RaiseInOutError(error);
    }
    return ParseSysIniFile(bytes);
}

TSysIniLines ParseSysIniFile(const QByteArray& bytes) {
    QString lines[LINE_COUNT];
    qsizetype start = 0;
    for (QString& line : lines) {
        if (start >= bytes.size()) {
            break;
        }
        qsizetype end = bytes.indexOf('\n', start);
        // Taken before end moves back over a CR and before the cut at MAX_LINE_BYTES, so the next
        // line starts right after the LF in both cases.
        const qsizetype next = end < 0 ? bytes.size() : end + 1;
        if (end < 0) {
            end = bytes.size();
        } else if (end > start && bytes[end - 1] == '\r') {
            // In "a\r\nb" the LF is at 2, so end becomes 1 and next is 3. The end > start test
            // keeps an empty first line from looking at index -1.
            --end;
        }
        line = BytesToGridText(bytes.mid(start, std::min(end - start, MAX_LINE_BYTES)));
        start = next;
    }
    return {lines[0], lines[1], lines[2]};
}

bool CountsAsChecked(const QString& line) {
    return IsOneTrimmed(QStringView(line));
}

bool CountsAsChecked(const QByteArray& line) {
    return IsOneTrimmed(QByteArrayView(line));
}

QByteArray SysIniFileBytes(const QString& currentFileName, bool checkBox1, bool checkBox2) {
    return GridTextToBytes(currentFileName) + "\r\n" + (checkBox1 ? "1" : "0") + "\r\n" +
           (checkBox2 ? "1" : "0") + "\r\n";
}

void WriteSysIniFile(const QString& sysIniFileName, const QString& currentFileName, bool checkBox1,
                     bool checkBox2) {
    const QByteArray bytes = SysIniFileBytes(currentFileName, checkBox1, checkBox2);
    if (const platform::DWORD error = ReplaceFileContents(sysIniFileName, bytes)) {
        RaiseInOutError(error);
    }
}

// Replaces the whole file, so both check states are gone until WriteSysIniFile runs; until then
// they read as empty lines, which CountsAsChecked takes as false.
void RewriteSysIniFileName(const QString& sysIniFileName, const QString& currentFileName) {
    if (const platform::DWORD error =
            ReplaceFileContents(sysIniFileName, GridTextToBytes(currentFileName))) {
        RaiseInOutError(error);
    }
}
