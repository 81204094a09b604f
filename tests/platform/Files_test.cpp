// What a save keeps of the file it replaces on Linux: its POSIX ACL and the user's extended
// attributes, whichever way it is written; and writing in place, which cannot fall back
// on the old file, fails before a byte of it changes when the new content does not fit.
#include "platform/Files.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace platform;

struct TempFolder {
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "keldora-attrs-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(path); }
    fs::path path;
};

std::string Content(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

std::string Attribute(const fs::path& path, const char* name) {
    char value[256];
    const ssize_t got = ::getxattr(path.c_str(), name, value, sizeof value);
    return got < 0 ? "<none>" : std::string(value, static_cast<std::size_t>(got));
}

// An access ACL granting one more user read access: owner rw, user 12345 r, group r,
// mask r, others nothing; in the kernel's own format.
std::string ExtraUserAcl() {
    std::string acl;
    const auto put = [&acl](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            acl.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    put(2, 4); // version
    const std::uint32_t none = 0xFFFFFFFF;
    const std::uint32_t entries[][3] = {
        {0x01, 6, none}, {0x02, 4, 12345}, {0x04, 4, none}, {0x10, 4, none}, {0x20, 0, none}};
    for (const auto& entry : entries) {
        put(entry[0], 2);
        put(entry[1], 2);
        put(entry[2], 4);
    }
    return acl;
}

TEST(FileAttributes, ASaveKeepsTheAclAndTheUsersAttributesWhicheverWayItWrites) {
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "written in place" : "replaced through a new file");
        TempFolder folder;
        const fs::path file = folder.path / "commands.txt";
        std::ofstream(file, std::ios::binary) << "01 03\r\n";
        // A second name makes the save write in place.
        if (inPlace)
            fs::create_hard_link(file, folder.path / "other-name.txt");
        const std::string acl = ExtraUserAcl();
        if (::setxattr(file.c_str(), "user.keldora.note", "kept", 4, 0) != 0 ||
            ::setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
            GTEST_SKIP() << "this file system keeps no extended attributes or ACLs: "
                         << std::strerror(errno);
        const std::string aclSet = Attribute(file, "system.posix_acl_access");
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);

        ASSERT_EQ(ReplaceFileContents(file.string(), "02 04 06\r\n"), ERROR_SUCCESS);
        EXPECT_EQ(Content(file), "02 04 06\r\n");
        EXPECT_EQ(Attribute(file, "user.keldora.note"), "kept");
        EXPECT_EQ(Attribute(file, "system.posix_acl_access"), aclSet);
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()),
                  inPlace ? 2 : 1)
            << "something left beside the file";
    }
}

// The new content would pass the size the process may write (as a full disk would stop
// it): the save fails and the old content is whole.
TEST(FileAttributes, WritingInPlaceFailsBeforeAByteChangesWhenTheNewContentCannotFit) {
    TempFolder folder;
    const fs::path file = folder.path / "commands.txt";
    const std::string old(1000, 'o');
    std::ofstream(file, std::ios::binary) << old;
    fs::create_hard_link(file, folder.path / "other-name.txt");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(20);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 << 10, 64 << 10};
        const bool failed =
            ::setrlimit(RLIMIT_FSIZE, &limit) == 0 &&
            ReplaceFileContents(file.string(), std::string(200 << 10, 'n')) != ERROR_SUCCESS;
        ::_exit(failed ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save did not fail";
    EXPECT_TRUE(Content(file) == old) << "the old content changed";
}

} // namespace
