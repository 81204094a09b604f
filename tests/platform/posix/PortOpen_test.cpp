// Opening by name: port names, error codes, exclusivity within and across processes,
// the console that is never opened, plain files and non-terminal devices, and the test
// devices that stand in for a port.
#include "platform/FaultInjection.h"
#include "tests/support/posix/PortInternals.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace platform;
using namespace platformtest;
namespace fs = std::filesystem;

namespace {

// A fresh temporary folder, removed afterwards.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "keldora-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    void Write(const fs::path& relative, const std::string& text) const {
        fs::create_directories((path / relative).parent_path());
        std::ofstream(path / relative) << text;
    }
};

HANDLE OpenFile(const std::string& name, DWORD disposition = OPEN_EXISTING) {
    return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string DeviceNumber(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
}

} // namespace

TEST(PortNames, MapToDevicePaths) {
    const std::pair<const char*, const char*> table[] = {
        {"COM1", "/dev/ttyS0"},          {"COM2", "/dev/ttyS1"},       {"com10", "/dev/ttyS9"},
        {"\\\\.\\COM12", "/dev/ttyS11"}, {"COM0", "/dev/COM0"},        {"COMX", "/dev/COMX"},
        {"ttyUSB0", "/dev/ttyUSB0"},     {"/dev/pts/3", "/dev/pts/3"}, {"./local", "./local"},
    };
    for (const auto& [name, path] : table)
        EXPECT_EQ(posix::DevicePath(name), path) << name;
}

TEST(PortOpen, FailuresGiveTheInvalidValueAndAReason) {
    TempDir dir;
    dir.Write("file", "x");
    const struct {
        std::string name;
        DWORD error;
    } table[] = {
        {(dir.path / "missing").string(), ERROR_FILE_NOT_FOUND},
        {(dir.path / "file" / "below").string(), ERROR_PATH_NOT_FOUND},
        {dir.path.string(), ERROR_BAD_DEVICE},
        {"", ERROR_PATH_NOT_FOUND},
        {"keldoraNoSuchDevice", ERROR_FILE_NOT_FOUND},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        SetLastError(0);
        EXPECT_EQ(OpenFile(row.name), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), row.error);
    }
}

TEST(PortOpen, ExclusiveWithinTheProcess) {
    OpenedPort p;
    SetLastError(0);
    EXPECT_EQ(OpenPortNamed(p.pair.PortName()), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // The port is set up for the component: close-on-exec, raw.
    EXPECT_TRUE(::fcntl(p.Fd(), F_GETFD) & FD_CLOEXEC);
    ASSERT_TRUE(CloseHandle(p.port));
    // Closing lifts the terminal's exclusive mark, which would otherwise outlive the
    // descriptor and refuse every later open by a user who is not root.
    {
        const int fd = ::open(p.pair.PortName().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        int exclusive = -1;
        ASSERT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0);
        ::close(fd);
    }
    p.port = OpenPortNamed(p.pair.PortName());
    EXPECT_NE(p.port, INVALID_HANDLE_VALUE) << GetLastError();
}

// Run only in the child process that the next test starts: a fresh process, so that
// nothing of the parent's state (its table of open ports) can answer for the lock.
TEST(PortOpenChild, DISABLED_OpenFromAnotherProcess) {
    const char* name = std::getenv("KELDORA_PORT_TO_OPEN");
    if (!name)
        GTEST_SKIP();
    const HANDLE h = OpenPortNamed(name);
    ::_exit(h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION ? 0 : 1);
}

// Waits, within a bound, for a child to end; gives its exit code, or -1.
int ExitCodeOf(pid_t child) {
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 3000 && done == 0; ++i) {
        done = ::waitpid(child, &status, WNOHANG);
        if (done == 0)
            ::usleep(10000);
    }
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Opens the port through the platform layer in a fresh process.
int OpenInAnotherProcess(const std::string& name) {
    std::string variable = "KELDORA_PORT_TO_OPEN=" + name;
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=PortOpenChild.DISABLED_OpenFromAnotherProcess";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
        envp.push_back(*e);
    envp.push_back(variable.data());
    envp.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        ::execve(self.c_str(), argv, envp.data());
        ::_exit(127);
    }
    return ExitCodeOf(child);
}

// Opens the device plainly, taking no lock, as a user who is not root: only the
// terminal's exclusive mark can refuse it. 0: refused as busy; 1: opened; 2: refused
// for another reason; 3: the privileges could not be dropped.
int OpenPlainlyWithoutPrivileges(const std::string& path) {
    const passwd* nobody = ::getpwnam("nobody");
    const uid_t uid = nobody ? nobody->pw_uid : 65534;
    const gid_t gid = nobody ? nobody->pw_gid : 65534;
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            ::_exit(3);
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ::_exit(fd >= 0 ? 1 : errno == EBUSY ? 0 : 2);
    }
    return ExitCodeOf(child);
}

// Three processes on one port: the holder, an open refused by the lock (which root's is,
// as root passes the exclusive mark), and one that takes no lock and is not root, which
// the mark alone keeps out.
TEST(PortOpen, ExclusiveAcrossProcessesAndARefusedOpenLeavesTheMarkInPlace) {
    OpenedPort p;
    const std::string path = p.pair.PortName();
    EXPECT_EQ(OpenInAnotherProcess(path), 0) << "the second process could open the port";
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    const int third = OpenPlainlyWithoutPrivileges(path);
    if (third == 3)
        GTEST_SKIP() << "cannot drop privileges here";
    EXPECT_EQ(third, 0) << "1: the third process opened the port; 2: it could not reach it";
}

TEST(PortOpen, TheConsoleIsRefusedBeforeItIsOpened) {
    TempDir sysfs;
    testsupport::NullModemPair pair;
    const std::string pts = pair.PortName();
    sysfs.Write("class/tty/console/active", "tty0 ttyFAKE\n");
    sysfs.Write("class/tty/ttyFAKE/dev", DeviceNumber(pts) + "\n");
    const std::string saved = posix::SysfsRoot();
    posix::SetSysfsRoot(sysfs.path.string());
    SetLastError(0);
    const HANDLE h = OpenPortNamed(pts);
    const DWORD error = GetLastError();
    posix::SetSysfsRoot(saved);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);

    // Under the real sysfs the same pty opens.
    const HANDLE ok = OpenPortNamed(pts);
    EXPECT_NE(ok, INVALID_HANDLE_VALUE);
    CloseHandle(ok);
}

TEST(PortOpen, ConsoleDevicesFollowSysfs) {
    TempDir sysfs;
    sysfs.Write("class/tty/console/active", "tty0 ttyS3\n");
    sysfs.Write("class/tty/ttyS3/dev", "4:67\n");
    sysfs.Write("class/tty/tty0/dev", "4:0\n");
    sysfs.Write("class/tty/tty0/active", "tty2\n");
    sysfs.Write("class/tty/tty2/dev", "4:2\n");
    const auto devices = posix::ConsoleDevices(sysfs.path.string());
    for (const dev_t expected :
         {makedev(4, 67), makedev(4, 2), makedev(4, 0), makedev(5, 1), makedev(5, 0)})
        EXPECT_NE(std::find(devices.begin(), devices.end(), expected), devices.end())
            << major(expected) << ":" << minor(expected);
    EXPECT_EQ(std::find(devices.begin(), devices.end(), makedev(4, 68)), devices.end());
}

TEST(PortOpen, PlainFilesAndOtherDevicesAreNotCommHandles) {
    TempDir dir;
    const std::string path = (dir.path / "data.bin").string();
    HANDLE file = OpenFile(path, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(GetFileType(file), FILE_TYPE_DISK);
    EXPECT_FALSE(SetupComm(file, 4096, 4096));
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);
    DCB dcb{};
    EXPECT_FALSE(GetCommState(file, &dcb));
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(file, "plain bytes", 11, &n, nullptr));
    EXPECT_EQ(n, 11u);
    SetLastError(0);
    EXPECT_EQ(OpenFile(path), INVALID_HANDLE_VALUE) << "exclusive while open";
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(file);
    file = OpenFile(path);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    char buffer[32];
    ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(std::string(buffer, n), "plain bytes");
    CloseHandle(file);

    // Any other device is refused before anything opens it.
    SetLastError(0);
    EXPECT_EQ(OpenFile("/dev/null"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_BAD_DEVICE);

    SetLastError(0);
    EXPECT_EQ(GetFileType(file), FILE_TYPE_UNKNOWN);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetupComm(file, 4096, 4096));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

namespace {

// Answers reads from a script; counts what the platform forwarded.
struct ScriptedDevice : platform::testing::PortDevice {
    int* closes;
    explicit ScriptedDevice(int* closes) : closes(closes) {}
    BOOL WaitCommEvent(DWORD* mask, OVERLAPPED*) override {
        *mask = EV_RING;
        return TRUE;
    }
    BOOL ReadFile(void* buffer, DWORD, DWORD* bytesRead, OVERLAPPED* ov) override {
        std::memcpy(buffer, "dev", 3);
        *bytesRead = 3;
        SetEvent(ov->hEvent);
        return TRUE;
    }
    BOOL WriteFile(const void*, DWORD n, DWORD* written, OVERLAPPED*) override {
        *written = n;
        return TRUE;
    }
    BOOL GetOverlappedResult(OVERLAPPED*, DWORD* n, BOOL) override {
        *n = 3;
        return TRUE;
    }
    void Close() override { ++*closes; }
};

} // namespace

TEST(PortOpen, RegisteredDeviceServesTheHandle) {
    int closes = 0;
    platform::testing::RegisterPortDevice(
        "FAKE7", [&] { return std::make_shared<ScriptedDevice>(&closes); });
    const HANDLE h = OpenPortNamed("FAKE7");
    platform::testing::UnregisterPortDevice("FAKE7");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileType(h), FILE_TYPE_CHAR);
    EXPECT_TRUE(SetupComm(h, 4096, 4096));
    COMMTIMEOUTS t{100, 0, 0, 0, 0};
    EXPECT_TRUE(SetCommTimeouts(h, &t));
    COMMTIMEOUTS back{};
    EXPECT_TRUE(GetCommTimeouts(h, &back));
    EXPECT_EQ(back.ReadIntervalTimeout, 100u);
    Record r;
    char buffer[8];
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &n, &r.ov));
    EXPECT_EQ(std::string(buffer, n), "dev");
    DWORD mask = 0;
    EXPECT_TRUE(WaitCommEvent(h, &mask, &r.ov));
    EXPECT_EQ(mask, EV_RING);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(OpenPortNamed("FAKE7"), INVALID_HANDLE_VALUE) << "unregistered";
}
