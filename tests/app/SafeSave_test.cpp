// A save that fails part-way through its writing (the disk full, a file size limit) leaves
// the good file whole and no temporary file beside it.
#include "app/CommandFile.h"
#include "app/FileErrors.h"
#include "app/SettingsFile.h"
#include "tests/app/FileTestSupport.h"

#include <QStringList>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

using filetest::TempFolder;

// Runs save in a child whose files may not grow beyond 64 KiB, so that the write fails
// after part of it reached the disk.
bool FailsPartWay(const std::function<void()>& save) {
    return filetest::RunInChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 << 10, 64 << 10};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return false;
        try {
            save();
        } catch (const platform::Exception&) {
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
    for (int i = 0; i < 20000; ++i)
        many << QStringLiteral("01 03 00 00 00 01 84 0A");
    const QString longPath = QString(100000, QChar('p'));

    struct {
        const char* name;
        std::function<void()> save;
        QString file;
        QByteArray content;
    } const cases[] = {
        {"command file", [&] { WriteCommandFile(commands, many); }, commands, good},
        {"sys.ini at close", [&] { WriteSettingsFile(settings, longPath, true, true); }, settings,
         "/x/commands.txt\r\n1\r\n0\r\n"},
        {"sys.ini at save", [&] { RewriteSettingsFileName(settings, longPath); }, settings,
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

} // namespace
