// How a save replaces a file: a write failing part-way leaves the good file whole and no
// temporary file beside it; where the safe way would fail or change what the file is
// (its folder, links, owner), the file is written in place, as an ordinary user finds it.
#include "app/files/CommandFile.h"
#include "app/files/FileErrors.h"
#include "app/files/SysIniFile.h"
#include "tests/app/files/FileTestSupport.h"

#include <QFileInfo>
#include <QStringList>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using filetest::ReadBytes;
using filetest::TempFolder;

// Runs save in a child whose files may not grow beyond 64 KiB, so that the write fails
// after part of it reached the disk.
bool FailsPartWay(const std::function<void()>& save) {
    // The limit holds for the whole process and its hard part cannot be raised again by an
    // ordinary user, so it is set in a child. With SIGXFSZ ignored, a write past the limit fails
    // with an error instead of ending the process.
    return filetest::RunInChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 << 10, 64 << 10};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return false;
        try {
            save();
        } catch (const platform::Exception&) {
            // Only a reported failure counts as a pass: a save that returns normally gives false,
            // and RunInChild treats another exception as a failure.
            return true;
        }
        return false;
    });
}

TEST(SafeSave, AWriteFailingPartWayKeepsTheGoodFileWholeAndLeavesNoTemporaryFile) {
    TempFolder folder;
    const QByteArray good = "01 03 00 00 00 01\r\n02 04\r\n";
    const QString commands = folder.Write("commands.txt", good);
    const QString settings = folder.Write("sys.ini", "/x/commands.txt\r\n1\r\n0\r\n");
    const QStringList before = folder.Entries();

    QStringList many;
    // Each line is 23 characters and, with its CRLF, 25 bytes; 20000 of them make 500000 bytes,
    // well past the 65536-byte limit.
    for (int i = 0; i < 20000; ++i)
        many << QStringLiteral("01 03 00 00 00 01 84 0A");
    // Goes into sys.ini as its first line; 100000 bytes pass the limit too.
    const QString longPath = QString(100000, QChar('p'));

    struct {
        const char* name;
        std::function<void()> save;
        QString file;
        QByteArray content;
    } const cases[] = {
        {"command file", [&] { WriteCommandFile(commands, many); }, commands, good},
        {"sys.ini at close", [&] { WriteSysIniFile(settings, longPath, true, true); }, settings,
         "/x/commands.txt\r\n1\r\n0\r\n"},
        {"sys.ini at save", [&] { RewriteSysIniFileName(settings, longPath); }, settings,
         "/x/commands.txt\r\n1\r\n0\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(FailsPartWay(c.save)) << "the save did not report its failure";
        QFile file(c.file);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), c.content);
        EXPECT_EQ(folder.Entries(), before);
    }
}

// The same id that RunInChild switches to, so a file given to NOBODY belongs to the user who
// saves.
constexpr uid_t NOBODY = 65534;

struct stat StatusOf(const QString& path) {
    struct stat status {};
    ::stat(QFile::encodeName(path).constData(), &status);
    return status;
}

// Sets user and group to the same id. Giving a file away needs root, which is why the test below
// skips itself otherwise.
void Own(const QString& path, uid_t owner) {
    if (::chown(QFile::encodeName(path).constData(), owner, owner) != 0) {
        throw std::runtime_error("cannot change the test file's owner");
    }
}

// The three saves of the window, each with the bytes it writes and the message of its
// failure for a file that may not be written.
struct TSaver {
    const char* name;
    std::function<void(const QString&)> save;
    QByteArray written;
    std::string refusal; // "%1" stands for the full path
};

// The savers differ in what they leave: at close the boxes true and false become 1 and 0, while
// the save writes the path alone with no line end. A refused command file names its path in the
// message; both sys.ini writers raise the same fixed text.
const TSaver savers[] = {
    {"command file",
     [](const QString& path) {
         WriteCommandFile(path, {"01 02", "03"});
     },
     "01 02\r\n03\r\n", "Cannot create file \"%1\". Access is denied"},
    {"sys.ini at close",
     [](const QString& path) { WriteSysIniFile(path, "/lists/a.txt", true, false); },
     "/lists/a.txt\r\n1\r\n0\r\n", "File access denied"},
    {"sys.ini at save", [](const QString& path) { RewriteSysIniFileName(path, "/lists/a.txt"); },
     "/lists/a.txt", "File access denied"},
};

// prepare and check run in the test process as root, and the save runs between them in a child as
// an ordinary user, so the setup can make files that the saving user could not.
struct TPlaceCase {
    const char* name;
    // Prepares the folder as root; gives the name to save to.
    std::function<QString(const TempFolder&)> prepare;
    bool saves;
    // What must hold afterwards, beyond the content (checked as root).
    std::function<void(const TempFolder&, const QString&)> check;
};

TEST(SafeSave, AnOrdinaryUserSavesWhereThePlainWriteWorksAndTheFileStaysWhatItWas) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to make the files of other owners that the cases need";
    }
    const TPlaceCase cases[] = {
        {"writable file in a read-only folder",
         [](const TempFolder& folder) {
             QDir(folder.Root()).mkdir("locked");
             // The file itself may be written by anyone, but mode 0755 on root's folder stops the
             // child from creating a temporary file there; the save has to write in place.
             const QString path = folder.Write("locked/file", "old\r\n", 0666);
             ::chmod(QFile::encodeName(folder.Path("locked")).constData(), 0755);
             return path;
         },
         true,
         [](const TempFolder& folder, const QString& path) {
             EXPECT_EQ(folder.Entries(folder.Path("locked")), QStringList{"file"});
             EXPECT_EQ(StatusOf(path).st_uid, 0u);
         }},
        {"new file in a read-only folder",
         [](const TempFolder& folder) {
             QDir(folder.Root()).mkdir("locked");
             ::chmod(QFile::encodeName(folder.Path("locked")).constData(), 0755);
             // Neither a temporary file nor the file itself can be created here, so there is no
             // fallback and the save must be refused.
             return folder.Path("locked/file");
         },
         false,
         [](const TempFolder& folder, const QString&) {
             EXPECT_TRUE(folder.Entries(folder.Path("locked")).isEmpty());
         }},
        {"read-only file",
         [](const TempFolder& folder) {
             const QString path = folder.Write("file", "old\r\n", 0444);
             // The child owns the file and may write to the folder, so a rename could replace it;
             // the read-only mode must still be respected.
             Own(path, NOBODY);
             return path;
         },
         false,
         [](const TempFolder& folder, const QString& path) {
             EXPECT_EQ(StatusOf(path).st_mode & 07777, 0444u);
             EXPECT_EQ(folder.Entries(), QStringList{"file"});
         }},
        {"symbolic link",
         [](const TempFolder& folder) {
             const QString target = folder.Write("real", "old\r\n", 0644);
             Own(target, NOBODY);
             QFile::link(target, folder.Path("file"));
             return folder.Path("file");
         },
         true,
         [](const TempFolder& folder, const QString& path) {
             EXPECT_TRUE(QFileInfo(path).isSymLink());
             EXPECT_EQ(folder.Entries(), (QStringList{"file", "real"}));
         }},
        {"hard-linked file",
         [](const TempFolder& folder) {
             const QString path = folder.Write("file", "old\r\n", 0644);
             Own(path, NOBODY);
             ::link(QFile::encodeName(path).constData(),
                    QFile::encodeName(folder.Path("other")).constData());
             return path;
         },
         true,
         [](const TempFolder& folder, const QString& path) {
             EXPECT_EQ(StatusOf(path).st_nlink, 2u);
             // A rename would give this name a new inode and leave "other" with the old bytes; the
             // same inode and a link count of 2 prove the write in place.
             EXPECT_EQ(StatusOf(path).st_ino, StatusOf(folder.Path("other")).st_ino);
             EXPECT_EQ(folder.Entries(), (QStringList{"file", "other"}));
         }},
        {"another user's writable file in a shared folder",
         [](const TempFolder& folder) { return folder.Write("file", "old\r\n", 0666); }, true,
         [](const TempFolder& folder, const QString& path) {
             // The open folder would allow a temporary file and a rename, but the result would
             // belong to the child. Owner 0 shows that the file was written in place.
             EXPECT_EQ(StatusOf(path).st_uid, 0u);
             EXPECT_EQ(StatusOf(path).st_mode & 07777, 0666u);
             EXPECT_EQ(folder.Entries(), QStringList{"file"});
         }},
        {"own file saved the safe way",
         [](const TempFolder& folder) {
             // Here nothing stands against a new file renamed over the old one, and owner and mode
             // must come out as they were.
             const QString path = folder.Write("file", "old\r\n", 0640);
             Own(path, NOBODY);
             return path;
         },
         true,
         [](const TempFolder& folder, const QString& path) {
             EXPECT_EQ(StatusOf(path).st_uid, NOBODY);
             EXPECT_EQ(StatusOf(path).st_mode & 07777, 0640u);
             EXPECT_EQ(folder.Entries(), QStringList{"file"});
         }},
    };
    for (const TPlaceCase& c : cases) {
        for (const TSaver& saver : savers) {
            SCOPED_TRACE(std::string(c.name) + ", " + saver.name);
            TempFolder folder;
            const QString path = c.prepare(folder);
            // ReadBytes gives "<unreadable>" for a file that does not exist, so a new file gets
            // empty content here, which also skips the comparison after a refusal.
            const QByteArray before = QFileInfo::exists(path) ? ReadBytes(path) : QByteArray();
            std::string refusal = saver.refusal;
            if (const auto at = refusal.find("%1"); at != std::string::npos) {
                refusal.replace(at, 2, path.toStdString());
            }
            EXPECT_TRUE(filetest::RunAsOrdinaryUser([&] {
                std::string outcome = "saved";
                try {
                    saver.save(path);
                } catch (const platform::Exception& error) {
                    outcome = error.Message();
                }
                // One string carries both outcomes, "saved" or the exception's message, so a
                // refusal with the wrong wording fails too.
                const bool passed = outcome == (c.saves ? std::string("saved") : refusal);
                if (!passed) {
                    std::fprintf(stderr, "%s\n", outcome.c_str());
                }
                return passed;
            }));
            if (c.saves) {
                EXPECT_EQ(ReadBytes(path), saver.written);
            } else if (!before.isEmpty()) {
                EXPECT_EQ(ReadBytes(path), before);
            }
            c.check(folder, path);
        }
    }
}

} // namespace
