#include "app/files/FileErrors.h"
#include "app/files/SysIniFile.h"
#include "tests/app/files/FileTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

using filetest::ModeOf;
using filetest::ReadBytes;
using filetest::TempFolder;

TEST(SettingsFile, CountsAsCheckedOnlyForATrimmedOne) {
    struct {
        // Bytes, so that a case can hold NULs. The NUL case passes its length 3, because a bare
        // literal would end at its first NUL and arrive empty. Its literal is split before the
        // "1", which would otherwise join the octal escape.
        QByteArray line;
        bool checked;
    } const cases[] = {
        {"1", true},
        {" 1 ", true},
        {"\t1\t", true},
        {"1\r", true},
        {"\x1F 1 \x01", true},
        {QByteArray("\0"
                    "1\0",
                    3),
         true},
        {"01", false},
        {"2", false},
        {"true", false},
        {"", false},
        {"  ", false},
        {"1 1", false},
        {"11", false},
        {"0", false},
        {"\xC2\xA0"
         "1",
         false}, // a no-break space is not a code 0-32
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.toHex(' ').toStdString());
        EXPECT_EQ(CountsAsChecked(c.line), c.checked);
        // The text overload must agree with the byte one. Here C2 A0 becomes the single character
        // U+00A0, which QString::trimmed() would strip, so an overload built on that would wrongly
        // accept the line.
        EXPECT_EQ(CountsAsChecked(QString::fromUtf8(c.line)), c.checked);
    }
}

struct TReadCase {
    const char* name;
    QByteArray content;
    // A line the file lacks is expected as empty text, the same as a line that is there but blank.
    QString line1, line2, line3;
};

TEST(SettingsFile, ReadsThreeLinesEndedByCrLfOrLf) {
    TempFolder folder;
    const TReadCase cases[] = {
        {"as written at close", "/a/b.txt\r\n1\r\n0\r\n", "/a/b.txt", "1", "0"},
        {"LF ends", "/a/b.txt\n0\n1\n", "/a/b.txt", "0", "1"},
        {"lone CR stays in the line", "a\rb\r\n1\r", "a\rb", "1\r", ""},
        {"path alone, after a save", "/a/b.txt", "/a/b.txt", "", ""},
        {"empty file", "", "", "", ""},
        {"empty line 1", "\r\n1\r\n1\r\n", "", "1", "1"},
        {"blanks kept around the path", " /a b/c d.txt \r\n", " /a b/c d.txt ", "", ""},
        {"after line 3 ignored", "p\n1\n1\nmore\nlines\n", "p", "1", "1"},
        {"UTF-8 path", "/t/\xC3\xA9.txt\r\n", QString::fromUtf8("/t/\xC3\xA9.txt"), "", ""},
    };
    for (const TReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TSysIniLines lines = ReadSysIniFile(folder.Write("sys.ini", c.content));
        EXPECT_EQ(lines.Line1, c.line1);
        EXPECT_EQ(lines.Line2, c.line2);
        EXPECT_EQ(lines.Line3, c.line3);
    }
}

TEST(SettingsFile, HugeOrBinaryFileReadsOnlyWhatThreeLinesNeed) {
    TempFolder folder;
    const TSysIniLines longFirst =
        ReadSysIniFile(folder.Write("sys.ini", QByteArray(100000, 'x') + "\n1\n1\n"));
    EXPECT_EQ(longFirst.Line1, QString(65536, 'x'));
    EXPECT_EQ(longFirst.Line2, "1");
    EXPECT_EQ(longFirst.Line3, "1");

    // 16 MiB without a line end: line 1 is cut, the rest reads as missing.
    QByteArray binary(16 * 1024 * 1024, '\xFF');
    const TSysIniLines huge = ReadSysIniFile(folder.Write("sys.ini", binary));
    EXPECT_EQ(huge.Line1.size(), 65536);
    EXPECT_EQ(huge.Line2, "");
    EXPECT_EQ(huge.Line3, "");
}

TEST(SettingsFile, UnreadableSettingsRaiseTheRunTimeText) {
    TempFolder folder;
    // A folder under the file's name: the path exists, yet it cannot be read as a file. For this
    // case only the exception type is checked, not the text.
    ASSERT_TRUE(QDir(folder.Root()).mkdir("sys.ini"));
    try {
        ReadSysIniFile(folder.Path("none.ini"));
        // Without this, a call that returns normally would let the test pass.
        ADD_FAILURE() << "no exception";
    } catch (const EInOutError& error) {
        EXPECT_EQ(error.Message(), "File not found");
    }
    EXPECT_THROW(ReadSysIniFile(folder.Path("sys.ini")), EInOutError);
}

TEST(SettingsFile, WritesThreeLinesAtCloseAndThePathAloneAtSave) {
    TempFolder folder;
    const QString path = folder.Path("sys.ini");
    WriteSysIniFile(path, "/x y/list.txt", true, false);
    EXPECT_EQ(ReadBytes(path), "/x y/list.txt\r\n1\r\n0\r\n");
    // The second content is shorter, 8 bytes after 21, so anything left over from the first write
    // would show at the end.
    WriteSysIniFile(path, "", false, true);
    EXPECT_EQ(ReadBytes(path), "\r\n0\r\n1\r\n");
    RewriteSysIniFileName(path, "/x y/list.txt");
    EXPECT_EQ(ReadBytes(path), "/x y/list.txt");
    const TSysIniLines lines = ReadSysIniFile(path);
    EXPECT_EQ(lines.Line1, "/x y/list.txt");
    EXPECT_FALSE(CountsAsChecked(lines.Line2));
}

TEST(SettingsFile, ReadOnlySettingsFileStaysAsItWas) {
    TempFolder folder;
    const QString path = folder.Write("sys.ini", "/old.txt\r\n1\r\n1\r\n", 0444);
    // Both writers run through the same checks, the second on whatever the first left behind.
    for (const auto& write : std::initializer_list<std::function<void()>>{
             [&] { RewriteSysIniFileName(path, "/new.txt"); },
             [&] { WriteSysIniFile(path, "/new.txt", false, false); }}) {
        try {
            write();
            ADD_FAILURE() << "no exception";
        } catch (const EInOutError& error) {
            EXPECT_EQ(error.Message(), "File access denied");
        }
    }
    EXPECT_EQ(ReadBytes(path), "/old.txt\r\n1\r\n1\r\n");
    // The mode is compared as well, since a file replaced by a new one could hold the same bytes
    // under other permissions.
    EXPECT_EQ(ModeOf(path), 0444);
}

// Beside the executable where that folder can be written or already holds the file;
// otherwise in the user's configuration folder. Run unprivileged, a read-only folder is
// not writable; as root only a folder that is not there stands for it.
TEST(SettingsFile, LivesBesideTheExecutableOrInTheConfigFolder) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString writable = root.path() + "/portable";
    const QString installed = root.path() + "/missing-bin";
    const QString existing = root.path() + "/has-ini";
    const QString config = root.path() + "/config";
    ASSERT_TRUE(QDir().mkpath(writable));
    ASSERT_TRUE(QDir().mkpath(existing));
    {
        QFile file(existing + "/sys.ini");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The permission is taken away only now, because creating sys.ini inside needed a writable
    // folder.
    ASSERT_TRUE(QFile::setPermissions(existing, QFile::ReadOwner | QFile::ExeOwner));
    const struct {
        QString folder;
        QString expected;
    } cases[] = {
        {writable, writable + "/sys.ini"},
        {existing, existing + "/sys.ini"},
        {installed, config + "/keldora/sys.ini"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SysIniFileNameFor(c.folder, config), c.expected) << c.folder.toStdString();
    // Write permission comes back before root goes out of scope, as an unprivileged QTemporaryDir
    // could not delete the file inside without it.
    QFile::setPermissions(existing, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(SettingsFile, LivesBesideTheExecutable) {
    // QCoreApplication keeps references to argc and argv, so both are declared before it and
    // outlive it. It must exist before applicationFilePath() is asked.
    int argc = 1;
    char name[] = "SettingsFile_test";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    EXPECT_EQ(DefaultSysIniFileName(),
              QFileInfo(QCoreApplication::applicationFilePath()).absolutePath() + "/sys.ini");
}

} // namespace
