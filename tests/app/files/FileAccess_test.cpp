/*
 * Checks ReadFileBytes and ReplaceFileContents on real files, links, pipes and folders, mostly
 * inside a temporary folder. Both report through Windows-style error codes. Beyond the returned
 * code, the tests look at what is left on disk: exact bytes, permission bits, links still in
 * place, and a folder listing that would reveal a leftover temporary file. Cases that need an
 * ordinary user or might block run in a child process, which passes back just a pass or fail
 * result.
 */
#include "app/files/FileAccess.h"
#include "platform/Files.h"
#include "tests/app/files/FileTestSupport.h"

#include <QFile>
#include <cstdio>
#include <sys/stat.h>

namespace {

using filetest::ModeOf;
using filetest::ReadBytes;
using filetest::RunAsOrdinaryUser;
using filetest::TempFolder;
using namespace platform;

TEST(FileAccess, ReplacingWritesExactlyTheBytesAndLeavesNothingBehind) {
    TempFolder folder;
    const QString path = folder.Path("list.txt");
    // The length is given because the literal starts with NUL, where a conversion from a plain C
    // string would stop: five control or high bytes and the five of " tail" make 10.
    const QByteArray binary("\0\r\n\xFF\x80 tail", 10);
    ASSERT_EQ(ReplaceFileContents(path, binary), ERROR_SUCCESS);
    EXPECT_EQ(ReadBytes(path), binary);
    ASSERT_EQ(ReplaceFileContents(path, "short"), ERROR_SUCCESS);
    EXPECT_EQ(ReadBytes(path), "short");
    ASSERT_EQ(ReplaceFileContents(path, ""), ERROR_SUCCESS);
    EXPECT_EQ(ReadBytes(path), "");
    EXPECT_EQ(folder.Entries(), QStringList{"list.txt"});

    // The temporary name must fit beside a name at the length limit.
    const QString longName(250, 'n');
    // 250 letters leave 5 bytes below the usual 255-byte limit, too few for a long suffix on the
    // target's own name.
    ASSERT_EQ(ReplaceFileContents(folder.Path(longName), "x"), ERROR_SUCCESS);
    EXPECT_EQ(ReadBytes(folder.Path(longName)), "x");

    QByteArray read;
    ASSERT_EQ(ReadFileBytes(folder.Write("big", QByteArray(200000, 'x')), 70000, read),
              ERROR_SUCCESS);
    EXPECT_EQ(read.size(), 70000);
    // A limit of -1 reads the whole file. The buffer is reused, and 200000 instead of 270000 shows
    // that it is replaced, not appended to.
    ASSERT_EQ(ReadFileBytes(folder.Path("big"), -1, read), ERROR_SUCCESS);
    EXPECT_EQ(read.size(), 200000);
}

TEST(FileAccess, NewFileGetsTheUmaskModeAndAnExistingFileKeepsItsMode) {
    TempFolder folder;
    // umask can only be read by setting it, so a value is put in and the old one restored at once.
    // With a mask of 022 a new file gets 0666 & ~022 = 0644.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    const QString fresh = folder.Path("new.txt");
    ASSERT_EQ(ReplaceFileContents(fresh, "x"), ERROR_SUCCESS);
    EXPECT_EQ(ModeOf(fresh), 0666 & ~mask);

    for (const mode_t mode : {0600, 0640, 0755, 0222}) {
        const QString path = folder.Write("kept.txt", "old", mode);
        ASSERT_EQ(ReplaceFileContents(path, "new"), ERROR_SUCCESS) << std::oct << mode;
        EXPECT_EQ(ModeOf(path), mode);
        EXPECT_EQ(ReadBytes(path), "new");
    }
}

TEST(FileAccess, SymbolicLinkIsWrittenThroughAndStaysALink) {
    TempFolder folder;
    const QString target = folder.Write("real.txt", "old");
    const QString link = folder.Path("link.txt");
    ASSERT_TRUE(QFile::link(target, link));
    ASSERT_EQ(ReplaceFileContents(link, "new"), ERROR_SUCCESS);
    EXPECT_EQ(ReadBytes(target), "new");
    // Renaming a new file over the link would turn it into a regular file and leave real.txt with
    // its old bytes.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(folder.Entries(), (QStringList{"link.txt", "real.txt"}));
}

// Root may write any file; a file whose mode says read-only is refused all the same.
TEST(FileAccess, ReadOnlyFileIsRefusedAndKept) {
    TempFolder folder;
    const QString path = folder.Write("ro.txt", "old", 0444);
    EXPECT_EQ(ReplaceFileContents(path, "new"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadBytes(path), "old");
    EXPECT_EQ(ModeOf(path), 0444);
    EXPECT_EQ(folder.Entries(), QStringList{"ro.txt"});
}

TEST(FileAccess, UnreadableFileIsReportedAsAccessDenied) {
    TempFolder folder;
    const QString path = folder.Write("secret.txt", "x", 0600);
    EXPECT_TRUE(RunAsOrdinaryUser([&] {
        QByteArray bytes;
        return ReadFileBytes(path, -1, bytes) == ERROR_ACCESS_DENIED && bytes.isEmpty();
    }));
}

struct TRefusedCase {
    const char* name;
    QString path;
    DWORD readError;
    // ERROR_SUCCESS here means that no write is tried: for the missing file it would create
    // none.txt and upset the listing at the end.
    DWORD writeError;
};

TEST(FileAccess, MissingFoldersFoldersPipesAndDevicesAreRefusedWithoutBlocking) {
    TempFolder folder;
    ASSERT_TRUE(QDir(folder.Root()).mkdir("sub"));
    const QString fifo = folder.Path("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0666), 0);
    const QString plain = folder.Write("plain.txt", "x");
    const TRefusedCase cases[] = {
        {"missing file", folder.Path("none.txt"), ERROR_FILE_NOT_FOUND, ERROR_SUCCESS},
        {"missing folder", folder.Path("nowhere/none.txt"), ERROR_PATH_NOT_FOUND,
         ERROR_PATH_NOT_FOUND},
        {"file used as a folder", plain + "/x.txt", ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
        {"folder", folder.Path("sub"), ERROR_NAME_IS_FOLDER, ERROR_NAME_IS_FOLDER},
        {"pipe with no writer", fifo, ERROR_NOT_REGULAR_FILE, ERROR_NOT_REGULAR_FILE},
        {"device", "/dev/null", ERROR_NOT_REGULAR_FILE, ERROR_NOT_REGULAR_FILE},
        {"NUL in the name", folder.Path(QString("a") + QChar(0) + "b"), ERROR_INVALID_NAME,
         ERROR_INVALID_NAME},
    };
    for (const TRefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // In a child: a pipe opened for reading the ordinary way would block for good.
        EXPECT_TRUE(filetest::RunInChild([&] {
            // Old content in the buffer shows that a failed read empties it.
            QByteArray bytes("stale");
            const DWORD readError = ReadFileBytes(c.path, -1, bytes);
            const DWORD writeError =
                c.writeError != ERROR_SUCCESS ? ReplaceFileContents(c.path, "new") : ERROR_SUCCESS;
            const bool passed = readError == c.readError && writeError == c.writeError &&
                                (readError == ERROR_SUCCESS || bytes.isEmpty());
            if (!passed) {
                // Printed because just the exit status reaches the parent, which could not tell
                // which of the two codes was wrong.
                std::fprintf(stderr, "read %u, write %u\n", readError, writeError);
            }
            return passed;
        }));
    }
    EXPECT_EQ(ReadBytes(plain), "x");
    EXPECT_TRUE(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());
    EXPECT_EQ(folder.Entries(), (QStringList{"fifo", "plain.txt", "sub"}));
}

} // namespace
