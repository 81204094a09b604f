/*
 * Checks how a command file turns into a list of lines and back, using real files in a temporary
 * folder. The table tests compare one direction at a time with exact bytes or lines; the
 * round-trip tests feed what ReadCommandFile returns straight into WriteCommandFile and compare
 * the file with its first content. The failure tests compare whole messages, which hold the
 * absolute path and the reason. Checks that depend on permissions, or that could block, run in a
 * child process, so only a pass or fail verdict comes back from them.
 */
#include "app/files/CommandFile.h"
#include "app/files/FileErrors.h"
#include "app/files/TextCodec.h"
#include "tests/app/files/FileTestSupport.h"

#include <QRandomGenerator>
#include <cstdio>

namespace {

using filetest::ReadBytes;
using filetest::RunAsOrdinaryUser;
using filetest::TempFolder;

// One reading check: the raw bytes put in the file and the lines expected back. The name appears
// only in the failure trace.
struct TReadCase {
    const char* name;
    QByteArray content;
    QStringList lines;
};

// CR LF counts as one line end, while a CR or LF on its own is one too. So "a\r\r\n" gives "a" and
// an empty line: the first CR ends "a", the pair ends the empty line. A line end at the very end
// of the file opens no further line. The cases with a NUL give their length, because a plain
// literal would be cut at that NUL.
TEST(CommandFile, SplitsLinesAtCrLfLoneCrAndLoneLf) {
    TempFolder folder;
    const TReadCase cases[] = {
        {"empty file", "", {}},
        {"no final line end", "01 03", {"01 03"}},
        {"CR LF", "01 03\r\n02 04\r\n", {"01 03", "02 04"}},
        {"LF", "01 03\n02 04\n", {"01 03", "02 04"}},
        {"CR", "01 03\r02 04\r", {"01 03", "02 04"}},
        {"mixed", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"one line end only", "\r\n", {""}},
        {"empty lines are commands", "a\r\n\r\n\nb\r\n", {"a", "", "", "b"}},
        {"LF then CR is two ends", "\n\r", {"", ""}},
        {"CR then CR LF is two ends", "a\r\r\n", {"a", ""}},
        {"nothing trimmed", " 01 03 \t\r\n\t\r\n", {" 01 03 \t", "\t"}},
        {"NUL ends the text", QByteArray("a\r\nb\0c\r\nd\r\n", 11), {"a", "b"}},
        {"NUL first", QByteArray("\0a\r\n", 4), {}},
        {"UTF-8 reads as such", "\xE4\xB8\xAD 01\r\n", {QString::fromUtf8("\xE4\xB8\xAD 01")}},
    };
    for (const TReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadCommandFile(folder.Write("list.txt", c.content)), c.lines);
    }
}

struct TWriteCase {
    const char* name;
    QStringList lines;
    QByteArray content;
};

// A line end follows each line, the last included, so no lines give an empty file and one empty
// line gives two bytes.
TEST(CommandFile, WritesCrLfAfterEveryLine) {
    TempFolder folder;
    const TWriteCase cases[] = {
        {"none", {}, ""},
        {"one empty", {""}, "\r\n"},
        {"several", {"01 03", "", " x "}, "01 03\r\n\r\n x \r\n"},
        {"UTF-8", {QString::fromUtf8("\xC3\xA9")}, "\xC3\xA9\r\n"},
    };
    // The old content is longer than what any case writes, so bytes left over from a file that was
    // not cut short would show in the comparison.
    const QString path = folder.Write("list.txt", "a much longer old content\r\n");
    for (const TWriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteCommandFile(path, c.lines);
        EXPECT_EQ(ReadBytes(path), c.content);
    }
}

// Load then save without edits: a CR LF file comes back byte for byte, whatever it holds.
TEST(CommandFile, CrLfFileOfAnyBytesRoundTripsExactly) {
    TempFolder folder;
    QByteArray everyByte;
    // Starts at 1 because a NUL ends the text when read, and nothing after it could come back.
    for (int value = 1; value < 256; ++value) {
        if (value != '\r' && value != '\n') {
            everyByte.append(static_cast<char>(value));
        }
        // Breaks the bytes into lines after 37, 74, 111, 148, 185 and 222; the line end added
        // after the loop closes the seventh. Many of these bytes are not valid UTF-8, so the lines
        // must carry such bytes through unchanged.
        if (value % 37 == 0) {
            everyByte.append("\r\n");
        }
    }
    everyByte.append("\r\n");
    QList<QByteArray> contents{everyByte};
    // The fixed seed gives the same contents on each run, so a failure can be repeated.
    QRandomGenerator random(99);
    for (int round = 0; round < 200; ++round) {
        QByteArray content;
        // Gives 0 to 5 lines of 0 to 29 bytes, so empty files and empty lines are possible
        // contents.
        const int lineCount = static_cast<int>(random.bounded(6));
        for (int line = 0; line < lineCount; ++line) {
            const int length = static_cast<int>(random.bounded(30));
            for (int i = 0; i < length; ++i) {
                char byte = 0;
                do {
                    // Gives 1 to 255, so no NUL; CR and LF are drawn again because they would
                    // split the line.
                    byte = static_cast<char>(1 + random.bounded(255));
                } while (byte == '\r' || byte == '\n');
                content.append(byte);
            }
            content.append("\r\n");
        }
        contents.append(content);
    }
    for (const QByteArray& content : contents) {
        const QString path = folder.Write("list.txt", content);
        // The read is complete before the write starts, since the argument is evaluated first, so
        // the same path can serve for both.
        WriteCommandFile(path, ReadCommandFile(path));
        ASSERT_EQ(ReadBytes(path).toHex(' '), content.toHex(' '));
    }
}

// A file saved by a Windows editor starts with a byte order mark: it is no part of the first
// command, and saving puts it back, so the file still comes back byte for byte.
TEST(CommandFile, AByteOrderMarkIsNoPartOfTheFirstLineAndIsWrittenBack) {
    TempFolder folder;
    // The literal is split after each mark because a hex escape takes in all hex digits that
    // follow: "\xBF01" would be read as one escape.
    const QByteArray content = "\xEF\xBB\xBF"
                               "01 03\r\n\xEF\xBB\xBF"
                               "02\r\n";
    const QString path = folder.Write("bom.txt", content);
    bool bom = false;
    const QStringList lines = ReadCommandFile(path, &bom);
    EXPECT_TRUE(bom);
    // Only a mark at the start of the file is taken off. The one that opens line two is text and
    // stays as U+FEFF.
    EXPECT_EQ(lines, (QStringList{"01 03", QString(QChar(0xFEFF)) + "02"}));
    WriteCommandFile(path, lines, bom);
    EXPECT_EQ(ReadBytes(path).toHex(' '), content.toHex(' '));
    // bom still holds true from the first read, so this also shows that a file without a mark sets
    // it back to false.
    EXPECT_EQ(ReadCommandFile(folder.Write("plain.txt", "01\r\n"), &bom), QStringList{"01"});
    EXPECT_FALSE(bom);
}

TEST(CommandFile, OtherLineEndsAreRewrittenWithCrLf) {
    TempFolder folder;
    // The text stops at the NUL, so "dropped" is lost on saving, and "c", which had no line end,
    // gains one.
    const QString path = folder.Write("list.txt", QByteArray("a\nb\rc\0dropped", 14));
    WriteCommandFile(path, ReadCommandFile(path));
    EXPECT_EQ(ReadBytes(path), "a\r\nb\r\nc\r\n");
}

// Returns the message of a platform exception, or a text that matches no expected message when
// nothing is thrown. Exceptions of other types pass through.
std::string Message(const std::function<void()>& action) {
    try {
        action();
    } catch (const platform::Exception& error) {
        return error.Message();
    }
    return "<no exception>";
}

TEST(CommandFile, OpenFailuresNameTheFullPathAndTheReason) {
    TempFolder folder;
    ASSERT_TRUE(QDir(folder.Root()).mkdir("sub"));
    // Nobody writes to this pipe, so a plain blocking open for reading would wait on it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder.Path("fifo")).constData(), 0666), 0);
    const std::string root = folder.Root().toStdString();
    // A missing file and a missing folder have different reasons. The path is shown with its dots
    // resolved: "sub/../nowhere/x.txt" appears as "/nowhere/x.txt" under the root.
    struct {
        QString name;
        std::string message;
    } const cases[] = {
        {folder.Path("gone.txt"),
         "Cannot open file \"" + root + "/gone.txt\". The system cannot find the file specified"},
        {folder.Path("sub/../nowhere/x.txt"),
         "Cannot open file \"" + root +
             "/nowhere/x.txt\". The system cannot find the path "
             "specified"},
        {folder.Path("sub"),
         "Cannot open file \"" + root + "/sub\". The name is that of a folder, not of a file"},
        {folder.Path("fifo"), "Cannot open file \"" + root +
                                  "/fifo\". The name is that of a pipe, socket or device, "
                                  "not of a file"},
    };
    for (const auto& c : cases) {
        // In a child, so that a blocking open of the pipe fails the test instead of hanging.
        EXPECT_TRUE(filetest::RunInChild([&] {
            const std::string message = Message([&] { ReadCommandFile(c.name); });
            if (message != c.message) {
                // Only the exit status gets back to the parent, so the text that was received has
                // to be printed here.
                std::fprintf(stderr, "got: %s\n", message.c_str());
            }
            return message == c.message;
        })) << c.message;
    }
    // Message catches the base class, so the exact exception type needs its own check.
    EXPECT_THROW(ReadCommandFile(folder.Path("gone.txt")), EFOpenError);

    // A relative name is shown made absolute against the current folder.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder.Path("sub")));
    const std::string relative = Message([] { ReadCommandFile("./../gone.txt"); });
    // Put back before the comparison, so that the changed folder does not carry over into later
    // tests.
    QDir::setCurrent(previous);
    EXPECT_EQ(relative, "Cannot open file \"" + root +
                            "/gone.txt\". The system cannot find the file "
                            "specified");

    const QString secret = folder.Write("secret.txt", "x", 0600);
    EXPECT_TRUE(RunAsOrdinaryUser([&] {
        const std::string message = Message([&] { ReadCommandFile(secret); });
        return message == "Cannot open file \"" + root + "/secret.txt\". Access is denied";
    }));
}

TEST(CommandFile, CreateFailuresNameTheFullPathAndKeepTheOldFile) {
    TempFolder folder;
    const std::string root = folder.Root().toStdString();
    const QString readOnly = folder.Write("ro.txt", "old\r\n", 0444);
    // Runs in the test's own process and not in a child, so the refusal is expected for whichever
    // user runs the tests, root included.
    EXPECT_EQ(Message([&] { WriteCommandFile(readOnly, {"new"}); }),
              "Cannot create file \"" + root + "/ro.txt\". Access is denied");
    EXPECT_THROW(WriteCommandFile(readOnly, {"new"}), EFCreateError);
    EXPECT_EQ(ReadBytes(readOnly), "old\r\n");

    EXPECT_EQ(Message([&] { WriteCommandFile(folder.Path("nowhere/x.txt"), {"new"}); }),
              "Cannot create file \"" + root +
                  "/nowhere/x.txt\". The system cannot find the "
                  "path specified");

    // A new file in a folder the user may not add to cannot be made in any way.
    ASSERT_TRUE(QDir(folder.Root()).mkdir("locked"));
    ::chmod(QFile::encodeName(folder.Path("locked")).constData(), 0755);
    const QString inLocked = folder.Path("locked/list.txt");
    EXPECT_TRUE(RunAsOrdinaryUser([&] {
        const std::string message = Message([&] { WriteCommandFile(inLocked, {"02"}); });
        return message == "Cannot create file \"" + root + "/locked/list.txt\". Access is denied";
    }));
    // Entries also lists hidden files, so a temporary file left behind by the failed save would be
    // noticed.
    EXPECT_TRUE(folder.Entries(folder.Path("locked")).isEmpty());
}

} // namespace
