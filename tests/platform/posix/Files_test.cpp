// What a save keeps of the file it replaces on Linux: its POSIX ACL and the user's extended
// attributes, whichever way it is written; and writing in place, which cannot fall back
// on the old file, fails before a byte of it changes when the new content does not fit,
// also on a file system that cannot reserve room ahead.
#include "platform/Files.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace platform;

struct TempFolder {
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "keldora-attrs-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(path, ignored))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path, ignored);
    }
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

// Runs check in a child process, killed after 20 s so that a hang shows as a failure; the
// child's verdict comes back through a pipe: empty when it passed, else what went wrong,
// or "skip: ..." when this machine cannot make the case.
std::string InChild(const std::function<std::string()>& check) {
    int verdict[2];
    if (::pipe(verdict) != 0)
        return std::string("no pipe: ") + std::strerror(errno);
    const pid_t child = ::fork();
    if (child < 0)
        return std::string("no child: ") + std::strerror(errno);
    if (child == 0) {
        ::close(verdict[0]);
        ::alarm(20);
        const std::string said = check();
        [[maybe_unused]] const ssize_t written = ::write(verdict[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(verdict[1]);
    std::string said;
    char chunk[256];
    for (ssize_t got; (got = ::read(verdict[0], chunk, sizeof chunk)) != 0;) {
        if (got < 0 && errno != EINTR)
            break;
        if (got > 0)
            said.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(verdict[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        said += " (the child did not end normally)";
    return said;
}

std::string Failed(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// The new content would pass the size the process may write (as a full disk would stop
// it): the save fails and the old content is whole.
TEST(FileAttributes, WritingInPlaceFailsBeforeAByteChangesWhenTheNewContentCannotFit) {
    TempFolder folder;
    const fs::path file = folder.path / "commands.txt";
    const std::string old(1000, 'o');
    std::ofstream(file, std::ios::binary) << old;
    fs::create_hard_link(file, folder.path / "other-name.txt");
    EXPECT_EQ(InChild([&file]() -> std::string {
                  ::signal(SIGXFSZ, SIG_IGN);
                  const rlimit limit{64 << 10, 64 << 10};
                  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                      return Failed("setrlimit");
                  return ReplaceFileContents(file.string(), std::string(200 << 10, 'n')) !=
                                 ERROR_SUCCESS
                             ? ""
                             : "the save did not fail";
              }),
              "");
    EXPECT_TRUE(Content(file) == old) << "the old content changed";
}

// A file system without fallocate, as sshfs, NFS before 4.2 or exFAT are: the system refuses
// the call with EOPNOTSUPP, as a seccomp filter here makes it. Where the C library writes the
// new blocks itself it reads them first; where it gives the refusal back (as musl does, and
// as glibc does when its reads are refused too) the save must go on without it.
struct TNoFallocate {
    const char* name;
    std::vector<long> refused;
};

const TNoFallocate NO_FALLOCATE[] = {
    {"TheCLibraryWritesTheBlocks", {SYS_fallocate}},
    {"TheCLibraryGivesTheRefusalBack", {SYS_fallocate, SYS_pread64}},
};

#if defined(__x86_64__)
#define KELDORA_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define KELDORA_AUDIT_ARCH AUDIT_ARCH_AARCH64
#endif

// From here on this process's calls in refused fail with EOPNOTSUPP, and nothing else.
std::string RefuseWithEopnotsupp(const std::vector<long>& refused) {
#ifdef KELDORA_AUDIT_ARCH
    std::vector<sock_filter> program{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, KELDORA_AUDIT_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    for (const long call : refused) {
        program.push_back(
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call), 0, 1));
        program.push_back(
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return "skip: " + Failed("no_new_privs");
    if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0)
        return "skip: " + Failed("seccomp");
    // The filter answers before the kernel looks at the descriptor.
    char byte = 0;
    if (::syscall(SYS_fallocate, -1, 0, 0L, 1L) != -1 || errno != EOPNOTSUPP ||
        (refused.size() > 1 &&
         (::syscall(SYS_pread64, -1, &byte, 1, 0L) != -1 || errno != EOPNOTSUPP)))
        return "the filter does not refuse the calls";
    return "";
#else
    (void)refused;
    return "skip: no seccomp filter written for this architecture";
#endif
}

// Root would write into a read-only folder all the same.
std::string DropFileCapabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return Failed("capget");
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
        data[0].effective &= ~(1u << capability);
    return ::syscall(SYS_capset, &header, data) == 0 ? "" : Failed("capset");
}

// A file system of 64 KiB at folder, seen by this process alone.
std::string MountSmallDisk(const fs::path& folder) {
    if (::unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return "skip: " + Failed("no mount namespace of our own");
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("keldora-small", folder.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0)
        return "skip: " + Failed("no small file system");
    return "";
}

std::string Commands(int lines) {
    std::string text;
    for (int line = 0; line < lines; ++line)
        text += "01 03 00 00 00 01 84 0A\r\n";
    return text;
}

struct TInPlaceSave {
    const char* name;
    // Makes the file in folder and gives its path, or "" with why in failure.
    std::function<fs::path(const fs::path& folder, std::string& failure)> make;
    std::string bytes;
    bool fits;
    // Lets the check read the file again, where make took that away.
    std::function<void(const fs::path& file)> readable = [](const fs::path&) {};
};

// Some pages long, as a list of a few hundred commands is: the C library reads old blocks.
const std::string OLD = Commands(400);

fs::path HardLinked(const fs::path& folder) {
    std::ofstream(folder / "commands.txt", std::ios::binary) << OLD;
    fs::create_hard_link(folder / "commands.txt", folder / "other-name.txt");
    return folder / "commands.txt";
}

const TInPlaceSave IN_PLACE_SAVES[] = {
    {"HardLinkedFileGrows", [](const fs::path& folder, std::string&) { return HardLinked(folder); },
     Commands(1000), true},
    {"ReadOnlyFolder",
     [](const fs::path& folder, std::string& failure) {
         const fs::path locked = folder / "locked";
         fs::create_directory(locked);
         std::ofstream(locked / "commands.txt", std::ios::binary) << OLD;
         fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
         failure = DropFileCapabilities();
         return locked / "commands.txt";
     },
     Commands(1000), true},
    // The C library cannot read what it would write ahead.
    {"WriteOnlyFile",
     [](const fs::path& folder, std::string& failure) {
         const fs::path file = HardLinked(folder);
         fs::permissions(file, fs::perms::owner_write);
         failure = DropFileCapabilities();
         return file;
     },
     Commands(1000), true,
     [](const fs::path& file) {
         fs::permissions(file, fs::perms::owner_read, fs::perm_options::add);
     }},
    {"DiskTooSmall",
     [](const fs::path& folder, std::string& failure) {
         const fs::path small = folder / "small";
         fs::create_directory(small);
         failure = MountSmallDisk(small);
         return failure.empty() ? HardLinked(small) : fs::path();
     },
     Commands(8000), false},
};

void PrintTo(const TNoFallocate& system, std::ostream* out) {
    *out << system.name;
}
void PrintTo(const TInPlaceSave& save, std::ostream* out) {
    *out << save.name;
}

class InPlaceSaveWithoutFallocate
    : public ::testing::TestWithParam<std::tuple<TNoFallocate, TInPlaceSave>> {};

TEST_P(InPlaceSaveWithoutFallocate, SavesWhatFitsAndRefusesWhatDoesNotBeforeAByteChanges) {
    const auto& [system, save] = GetParam();
    TempFolder folder;
    const std::string said = InChild([&]() -> std::string {
        std::string failure;
        const fs::path file = save.make(folder.path, failure);
        if (!failure.empty())
            return failure;
        struct stat before {};
        if (::stat(file.c_str(), &before) != 0)
            return Failed("stat");
        if (std::string refused = RefuseWithEopnotsupp(system.refused); !refused.empty())
            return refused;
        const DWORD result = ReplaceFileContents(file.string(), save.bytes);
        save.readable(file);
        struct stat after {};
        if (::stat(file.c_str(), &after) != 0)
            return Failed("stat after");
        const std::string expected = save.fits ? save.bytes : OLD;
        std::string wrong;
        if (result != (save.fits ? ERROR_SUCCESS : ERROR_DISK_FULL))
            wrong += "the save gave " + SystemErrorText(result) + "; ";
        if (Content(file) != expected)
            wrong += "the file holds " + std::to_string(Content(file).size()) + " bytes, not the " +
                     (save.fits ? "new " : "old ") + std::to_string(expected.size()) + "; ";
        if (after.st_ino != before.st_ino || after.st_nlink != before.st_nlink)
            wrong += "the file is not the one it was; ";
        if (std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()) !=
            static_cast<std::ptrdiff_t>(before.st_nlink))
            wrong += "something left beside the file; ";
        return wrong;
    });
    if (said.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << said.substr(6);
    EXPECT_EQ(said, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, InPlaceSaveWithoutFallocate,
                         ::testing::Combine(::testing::ValuesIn(NO_FALLOCATE),
                                            ::testing::ValuesIn(IN_PLACE_SAVES)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

} // namespace
