/*
 * Runs ReplaceFileContents and ReadFileBytes on real files in a temporary folder and compares the
 * returned error number, 0 for success, with what is left on disk: bytes, mode and folder listing.
 * The listing shows whether a temporary file was left behind. Cases that root's rights would
 * defeat run as an ordinary user, and those that could block run in a child process; both hand
 * back only a bool, so details go to stderr.
 */
#include "app/FileAccess.h"
#include "app/FileErrors.h"
#include "tests/app/FileTestSupport.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace {

using filetest::ModeOf;
using filetest::ReadBytes;
using filetest::RunAsOrdinaryUser;
using filetest::TempFolder;

TEST(FileAccess, ReplacingWritesExactlyTheBytesAndLeavesNothingBehind) {
    TempFolder folder;
    const QString path = folder.Path("list.txt");
    // The explicit length of 10 keeps the bytes after the leading NUL, which would otherwise end
    // the array at once.
    const QByteArray binary("\0\r\n\xFF\x80 tail", 10);
    ASSERT_EQ(ReplaceFileContents(path, binary), 0);
    EXPECT_EQ(ReadBytes(path), binary);
    // The contents shrink from 10 bytes to 5 to 0, so a tail left over from the previous content
    // would show.
    ASSERT_EQ(ReplaceFileContents(path, "short"), 0);
    EXPECT_EQ(ReadBytes(path), "short");
    ASSERT_EQ(ReplaceFileContents(path, ""), 0);
    EXPECT_EQ(ReadBytes(path), "");
    EXPECT_EQ(folder.Entries(), QStringList{"list.txt"});

    // The temporary name must fit beside a name at the length limit.
    const QString longName(250, 'n');
    // With 250 characters taken, a suffix of more than five would pass the usual limit of 255
    // bytes for a name.
    ASSERT_EQ(ReplaceFileContents(folder.Path(longName), "x"), 0);
    EXPECT_EQ(ReadBytes(folder.Path(longName)), "x");

    QByteArray read;
    // The second argument caps the bytes read: 70000 of the 200000 here, while -1 below reads them
    // all.
    ASSERT_EQ(ReadFileBytes(folder.Write("big", QByteArray(200000, 'x')), 70000, read), 0);
    EXPECT_EQ(read.size(), 70000);
    ASSERT_EQ(ReadFileBytes(folder.Path("big"), -1, read), 0);
    EXPECT_EQ(read.size(), 200000);
}

TEST(FileAccess, NewFileGetsTheUmaskModeAndAnExistingFileKeepsItsMode) {
    TempFolder folder;
    // The umask can only be read by setting it, so it is put back at once. With a mask of 022 the
    // new file must have mode 0644.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    const QString fresh = folder.Path("new.txt");
    ASSERT_EQ(ReplaceFileContents(fresh, "x"), 0);
    EXPECT_EQ(ModeOf(fresh), 0666 & ~mask);

    // Modes that a newly created file would not get under a umask of 022: a replacement that
    // forgot to copy the old mode would give 0644 each time.
    for (const mode_t mode : {0600, 0640, 0755, 0222}) {
        const QString path = folder.Write("kept.txt", "old", mode);
        ASSERT_EQ(ReplaceFileContents(path, "new"), 0) << std::oct << mode;
        EXPECT_EQ(ModeOf(path), mode);
        EXPECT_EQ(ReadBytes(path), "new");
    }
}

// Moving a new file onto the link's own name would turn the link into a plain file and leave the
// target old; the checks on target and link rule out both.
TEST(FileAccess, SymbolicLinkIsWrittenThroughAndStaysALink) {
    TempFolder folder;
    const QString target = folder.Write("real.txt", "old");
    const QString link = folder.Path("link.txt");
    ASSERT_TRUE(QFile::link(target, link));
    ASSERT_EQ(ReplaceFileContents(link, "new"), 0);
    EXPECT_EQ(ReadBytes(target), "new");
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(folder.Entries(), (QStringList{"link.txt", "real.txt"}));
}

// Root may write any file; a file whose mode says read-only is refused all the same.
TEST(FileAccess, ReadOnlyFileIsRefusedAndKept) {
    TempFolder folder;
    const QString path = folder.Write("ro.txt", "old", 0444);
    EXPECT_EQ(ReplaceFileContents(path, "new"), EACCES);
    EXPECT_EQ(ReadBytes(path), "old");
    EXPECT_EQ(ModeOf(path), 0444);
    EXPECT_EQ(folder.Entries(), QStringList{"ro.txt"});
}

TEST(FileAccess, FolderThatMayNotBeWrittenFailsAndKeepsTheOldFile) {
    TempFolder folder;
    ASSERT_TRUE(QDir(folder.Root()).mkdir("locked"));
    const QString locked = folder.Path("locked");
    // Writable to all, but in a folder an ordinary user may not add files to.
    const QString path = folder.Write("locked/list.txt", "old content\r\n", 0666);
    ::chmod(QFile::encodeName(locked).constData(), 0755);
    // The file itself is writable to all, so EACCES can only come from the folder, where no
    // temporary file can be made. The old content must survive that.
    EXPECT_TRUE(RunAsOrdinaryUser([&] {
        const int error = ReplaceFileContents(path, "new");
        if (error != EACCES) {
            std::fprintf(stderr, "error %d\n", error);
        }
        return error == EACCES;
    }));
    EXPECT_EQ(ReadBytes(path), "old content\r\n");
    EXPECT_EQ(folder.Entries(locked), QStringList{"list.txt"});
}

TEST(FileAccess, UnreadableFileIsReportedAsAccessDenied) {
    TempFolder folder;
    const QString path = folder.Write("secret.txt", "x", 0600);
    EXPECT_TRUE(RunAsOrdinaryUser([&] {
        QByteArray bytes;
        // A failed read must also leave the output empty, not just return the error.
        return ReadFileBytes(path, -1, bytes) == EACCES && bytes.isEmpty();
    }));
}

struct TRefusedCase {
    const char* name;
    QString path;
    int readError;
    // 0 means that the write is not tried: for the missing file it would succeed and add an entry
    // to the folder.
    int writeError;
};

TEST(FileAccess, MissingFoldersFoldersPipesAndDevicesAreRefusedWithoutBlocking) {
    TempFolder folder;
    ASSERT_TRUE(QDir(folder.Root()).mkdir("sub"));
    const QString fifo = folder.Path("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0666), 0);
    const QString plain = folder.Write("plain.txt", "x");
    // A missing folder is expected as ENOTDIR, although opening such a path gives ENOENT on POSIX
    // systems, so that it can be told from a missing file in an existing folder.
    const TRefusedCase cases[] = {
        {"missing file", folder.Path("none.txt"), ENOENT, 0},
        {"missing folder", folder.Path("nowhere/none.txt"), ENOTDIR, ENOTDIR},
        {"file used as a folder", plain + "/x.txt", ENOTDIR, ENOTDIR},
        {"folder", folder.Path("sub"), EISDIR, EISDIR},
        {"pipe with no writer", fifo, ERROR_NOT_REGULAR_FILE, ERROR_NOT_REGULAR_FILE},
        {"device", "/dev/null", ERROR_NOT_REGULAR_FILE, ERROR_NOT_REGULAR_FILE},
        {"NUL in the name", folder.Path(QString("a") + QChar(0) + "b"), EINVAL, EINVAL},
    };
    for (const TRefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // In a child: a pipe opened for reading the ordinary way would block for good.
        EXPECT_TRUE(filetest::RunInChild([&] {
            // Starts non-empty, so that a refused read which leaves the old bytes in place is
            // noticed.
            QByteArray bytes("stale");
            const int readError = ReadFileBytes(c.path, -1, bytes);
            const int writeError = c.writeError != 0 ? ReplaceFileContents(c.path, "new") : 0;
            const bool passed = readError == c.readError && writeError == c.writeError &&
                                (readError == 0 || bytes.isEmpty());
            if (!passed) {
                std::fprintf(stderr, "read %d, write %d\n", readError, writeError);
            }
            return passed;
        }));
    }
    // The refused writes must have changed nothing: the plain file keeps its byte, the pipe is
    // still a pipe and no entry was added.
    EXPECT_EQ(ReadBytes(plain), "x");
    EXPECT_TRUE(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());
    EXPECT_EQ(folder.Entries(), (QStringList{"fifo", "plain.txt", "sub"}));
}

} // namespace
