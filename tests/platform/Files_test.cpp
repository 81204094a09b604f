// Reading and replacing whole files, and the texts of their failures, against whichever
// backend this build has: the same cases pass on Linux and on Windows (under Wine).
#include "platform/FaultInjection.h"
#include "platform/Files.h"
#include "tests/support/TestEnvironment.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace platform;

// Copies the characters one by one, because u8string() gives char8_t units that do not convert to
// std::string. The result is UTF-8 on either platform, whatever the narrow encoding of the system
// is.
std::string Utf8(const fs::path& path) {
    const std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
}

// Gives each test an empty folder of its own. Write and Content use the standard streams rather
// than the functions under test, so an error in reading cannot hide one in writing.
class BackendFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Shared by the tests of one process, so that no two of them get the same folder.
        static std::atomic<unsigned> counter{0};
        root_ =
            fs::temp_directory_path() /
            ("keldora-files-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + std::to_string(counter++) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An earlier run may have left a folder of the same name behind.
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override {
        // A fault that a test armed but did not use up would otherwise strike the next one.
        platform::testing::ClearInjectedFaults();
        std::error_code ignored;
        // A test may leave read-only files, which some systems refuse to delete; the owner's
        // rights are added back before the folder is removed.
        for (const auto& entry : fs::recursive_directory_iterator(root_, ignored)) {
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        fs::remove_all(root_, ignored);
    }

    // Leaves are UTF-8, as the names the window passes on.
    fs::path PathOf(const std::string& leaf) const {
        // Building the path from a u8string makes the bytes count as UTF-8; from a plain
        // std::string they would be read in the system's narrow encoding.
        return root_ / fs::path(std::u8string(leaf.begin(), leaf.end()));
    }
    std::string Name(const std::string& leaf) const { return Utf8(PathOf(leaf)); }

    std::string Write(const std::string& leaf, const std::string& bytes) const {
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before the name is returned. An existing file is emptied and written in place, which
        // keeps its hard links.
        std::ofstream(PathOf(leaf), std::ios::binary) << bytes;
        return Name(leaf);
    }

    std::string Content(const std::string& leaf) const {
        std::ifstream file(PathOf(leaf), std::ios::binary);
        if (!file) {
            // Sets a file that cannot be opened apart from an empty one, which gives "".
            return "<unreadable>";
        }
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root_)) {
            names.push_back(Utf8(entry.path().filename()));
        }
        // The order of a directory listing is unspecified, so it is sorted for comparison with a
        // fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path root_;
};

using Names = std::vector<std::string>;

TEST_F(BackendFiles, ReplacingGivesExactlyTheBytesAndLeavesNothingBeside) {
    const std::string name = Name("list.txt");
    // The length is given because the text starts with a NUL, at which the constructor without a
    // length would stop.
    const std::string binary("\0\r\n\xFF\x80 tail\r\n", 12);
    // The contents shrink from 12 bytes to 5 to 0, so a tail left over from the previous round
    // would show.
    for (const std::string& bytes : {binary, std::string("short"), std::string()}) {
        ASSERT_EQ(ReplaceFileContents(name, bytes), ERROR_SUCCESS);
        EXPECT_EQ(Content("list.txt"), bytes);
        // Filled beforehand to show that reading replaces the string and does not append to it.
        std::string read("stale");
        ASSERT_EQ(ReadFileBytes(name, -1, read), ERROR_SUCCESS);
        EXPECT_EQ(read, bytes);
    }
    // Three replacements later the file is still alone: no temporary file stays in the folder.
    EXPECT_EQ(Entries(), Names{"list.txt"});

    // A name beyond ASCII reaches the disk as the same characters.
    const std::string accented = "Gr\xC3\xBC\xC3\x9F"
                                 "e.txt";
    // The literal above is split after \x9F because the e that follows is a hex digit and would be
    // taken into the escape.
    ASSERT_EQ(ReplaceFileContents(Name(accented), "01 02\r\n"), ERROR_SUCCESS);
    EXPECT_EQ(Content(accented), "01 02\r\n");
    EXPECT_EQ(Entries(), (Names{accented, "list.txt"}));

    std::string read;
    // The second argument caps the bytes read: a file of 200000 bytes gives its first 70000 and
    // still counts as success. With -1 the whole file is read.
    ASSERT_EQ(ReadFileBytes(Write("big", std::string(200000, 'x')), 70000, read), ERROR_SUCCESS);
    EXPECT_EQ(read.size(), 70000u);
    ASSERT_EQ(ReadFileBytes(Name("big"), -1, read), ERROR_SUCCESS);
    EXPECT_EQ(read.size(), 200000u);
}

TEST_F(BackendFiles, WhereNoTemporaryFileCanBeMadeTheFileIsWrittenInPlace) {
    // At 28 bytes this is longer than the 5 bytes that replace it, so writing in place without
    // cutting the file would leave the old end behind.
    const std::string existing = Write("old.txt", "old content that is longer\r\n");
    // The fault serves one attempt only, so it is armed again before each replacement below.
    platform::testing::FailNextTemporaryFile();
    ASSERT_EQ(ReplaceFileContents(existing, "new\r\n"), ERROR_SUCCESS);
    EXPECT_EQ(Content("old.txt"), "new\r\n");
    // Growing: the room is taken first, then the content written over the old.
    const std::string longer(100 << 10, '7');
    platform::testing::FailNextTemporaryFile();
    ASSERT_EQ(ReplaceFileContents(existing, longer), ERROR_SUCCESS);
    // Compared inside EXPECT_TRUE so that a failure does not print two texts of 102400 characters.
    EXPECT_TRUE(Content("old.txt") == longer);

    // The same fallback for a name that does not exist yet: the file is created directly.
    platform::testing::FailNextTemporaryFile();
    ASSERT_EQ(ReplaceFileContents(Name("fresh.txt"), "made\r\n"), ERROR_SUCCESS);
    EXPECT_EQ(Content("fresh.txt"), "made\r\n");
    EXPECT_EQ(Entries(), (Names{"fresh.txt", "old.txt"}));
}

TEST_F(BackendFiles, AHardLinkedFileKeepsItsLinks) {
    const std::string first = Write("first.txt", "old\r\n");
    fs::create_hard_link(root_ / "first.txt", root_ / "second.txt");
    // Moving a new file over first.txt would part the two names and leave second.txt with the old
    // bytes, so a file with several links must be written in place.
    ASSERT_EQ(ReplaceFileContents(first, "new\r\n"), ERROR_SUCCESS);
    EXPECT_EQ(Content("second.txt"), "new\r\n");
    // Still one file: what goes in by one name comes out by the other.
    Write("second.txt", "again\r\n");
    EXPECT_EQ(Content("first.txt"), "again\r\n");
    EXPECT_EQ(Entries(), (Names{"first.txt", "second.txt"}));
}

TEST_F(BackendFiles, ASymbolicLinkIsWrittenThroughAndStaysALink) {
    Write("real.txt", "old\r\n");
    std::error_code error;
    // The target is relative and is resolved from the link's own folder. The overload with an
    // error code lets the test skip where links need a privilege, instead of throwing.
    fs::create_symlink("real.txt", root_ / "link.txt", error);
    if (error) {
        GTEST_SKIP() << "symbolic links cannot be made here: " << error.message();
    }
    ASSERT_EQ(ReplaceFileContents(Name("link.txt"), "new\r\n"), ERROR_SUCCESS);
    // A replacement moved onto the link's own name would turn it into a plain file and leave
    // real.txt as it was; this check and the next catch both.
    EXPECT_TRUE(fs::is_symlink(root_ / "link.txt"));
    EXPECT_EQ(Content("real.txt"), "new\r\n");

    // A link to a file yet to be made makes the file and stays a link.
    fs::create_symlink("later.txt", root_ / "ahead.txt");
    // The link dangles at this point, so the write has to follow it to a name that does not exist
    // and create later.txt there.
    ASSERT_EQ(ReplaceFileContents(Name("ahead.txt"), "made\r\n"), ERROR_SUCCESS);
    EXPECT_TRUE(fs::is_symlink(root_ / "ahead.txt"));
    EXPECT_EQ(Content("later.txt"), "made\r\n");
    EXPECT_EQ(Entries(), (Names{"ahead.txt", "later.txt", "link.txt", "real.txt"}));
}

TEST_F(BackendFiles, RefusalsNameTheirReasonAndChangeNothing) {
    Write("plain.txt", "x");
    fs::create_directory(root_ / "sub");
    Write("ro.txt", "kept\r\n");
    fs::permissions(root_ / "ro.txt",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // What reading and replacing must answer for each path. ERROR_SUCCESS as readError means the
    // read succeeds or, as writeError, that no write is tried: the missing file could be created,
    // and none.txt would then upset the listing at the end.
    struct {
        const char* name;
        std::string path;
        DWORD readError;
        DWORD writeError;
    } const cases[] = {
        {"missing file", Name("none.txt"), ERROR_FILE_NOT_FOUND, ERROR_SUCCESS},
        {"missing folder", Name("nowhere/none.txt"), ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
        {"folder", Name("sub"), ERROR_NAME_IS_FOLDER, ERROR_NAME_IS_FOLDER},
        // Read-only even for root or an administrator.
        {"read-only file", Name("ro.txt"), ERROR_SUCCESS, ERROR_ACCESS_DENIED},
        {"device", testsupport::NullDeviceName(), ERROR_NOT_REGULAR_FILE, ERROR_NOT_REGULAR_FILE},
        {"NUL in the name", Name("a") + std::string(1, '\0') + "b", ERROR_INVALID_NAME,
         ERROR_INVALID_NAME},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes("stale");
        EXPECT_EQ(ReadFileBytes(c.path, -1, bytes), c.readError);
        if (c.readError != ERROR_SUCCESS) {
            // A failed read must empty the string, so that a caller cannot take old content for
            // the file's.
            EXPECT_EQ(bytes, "");
        }
        if (c.writeError != ERROR_SUCCESS) {
            EXPECT_EQ(ReplaceFileContents(c.path, "new"), c.writeError);
        }
    }
    EXPECT_EQ(Content("ro.txt"), "kept\r\n");
    // Neither a file made by a refused write nor a temporary one may be left here.
    EXPECT_EQ(Entries(), (Names{"plain.txt", "ro.txt", "sub"}));
}

TEST(BackendFileErrors, EachFailureHasTheRunTimeTextAndTheSystemText) {
    // Several errors share one runTime text, such as "File access denied" for both
    // ERROR_ACCESS_DENIED and ERROR_WRITE_PROTECT; the system text is what tells them apart. The
    // system texts are expected without a final full stop.
    struct {
        DWORD error;
        const char* runTime;
        const char* system;
    } const cases[] = {
        {ERROR_FILE_NOT_FOUND, "File not found", "The system cannot find the file specified"},
        {ERROR_PATH_NOT_FOUND, "Path not found", "The system cannot find the path specified"},
        {ERROR_ACCESS_DENIED, "File access denied", "Access is denied"},
        {ERROR_WRITE_PROTECT, "File access denied", "The media is write protected"},
        {ERROR_DISK_FULL, "Disk full", "There is not enough space on the disk"},
        {ERROR_NAME_IS_FOLDER, "File access denied", "The name is that of a folder, not of a file"},
        {ERROR_NOT_REGULAR_FILE, "File access denied",
         "The name is that of a pipe, socket or device, not of a file"},
        {ERROR_INVALID_NAME, "Invalid file name",
         "The filename, directory name, or volume label syntax is incorrect"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const TFileErrorText text = FileErrorText(c.error);
        EXPECT_EQ(text.RunTimeText, c.runTime);
        EXPECT_EQ(text.SystemText, c.system);
    }
    // A failure without a text of its own shows its number and the system's text for it.
    const TFileErrorText other = FileErrorText(ERROR_BROKEN_PIPE);
    EXPECT_FALSE(other.SystemText.empty());
    // The text is put inside brackets, so a final full stop has to be gone.
    EXPECT_NE(other.SystemText.back(), '.');
    // ERROR_BROKEN_PIPE is 109. The expected text is built from SystemText itself, because the
    // system's wording differs between platforms.
    EXPECT_EQ(other.RunTimeText, "I/O error 109 (" + other.SystemText + ")");
}

} // namespace
