// What opening a port must never do to the rest of the system: become a session's
// controlling terminal, or leave its descriptors (port or events) to child processes.
#include "tests/support/posix/PortInternals.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace platform;
using namespace platformtest;

namespace {

// The tty_nr field of /proc/self/stat: the controlling terminal's device, 0 for none.
long ControllingTerminal() {
    std::ifstream stat("/proc/self/stat");
    std::string line;
    std::getline(stat, line);
    // The command name in brackets may hold blanks; the fields after it do not.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string state;
    long ppid = 0, pgrp = 0, session = 0, ttyNr = -1;
    rest >> state >> ppid >> pgrp >> session >> ttyNr;
    return ttyNr;
}

// Runs argv with the given extra environment entry; gives its exit status and its output.
int RunChild(const std::vector<std::string>& args, const std::string& variable,
             std::string* output) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return -1;
    std::vector<char*> argv;
    std::vector<std::string> copies = args;
    for (auto& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
        envp.push_back(*e);
    std::string extra = variable;
    if (!extra.empty())
        envp.push_back(extra.data());
    envp.push_back(nullptr);

    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    // The child's output ends when it exits; bound it in case it hangs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            break;
        }
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (output)
        *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Self() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

// Run only in the child that the next test starts: a new session without a terminal opens
// the port, as a daemon or a desktop launcher without one would.
TEST(PortSafetyChild, DISABLED_OpenInANewSession) {
    const char* name = std::getenv("KELDORA_PORT_IN_SESSION");
    if (!name)
        GTEST_SKIP();
    if (::setsid() < 0 || ControllingTerminal() != 0)
        ::_exit(2);
    const HANDLE h = OpenPortNamed(name);
    if (h == INVALID_HANDLE_VALUE)
        ::_exit(3);
    const long tty = ControllingTerminal();
    CloseHandle(h);
    ::_exit(tty == 0 ? 10 : 1); // 10: not a code that a plain test run gives
}

TEST(PortSafety, OpeningInASessionWithoutATerminalNeverMakesItTheControllingOne) {
    testsupport::NullModemPair pair;
    const int status =
        RunChild({Self(), "--gtest_filter=PortSafetyChild.DISABLED_OpenInANewSession",
                  "--gtest_also_run_disabled_tests"},
                 "KELDORA_PORT_IN_SESSION=" + pair.PortName(), nullptr);
    EXPECT_EQ(status, 10) << "1: the port became the controlling terminal; 2: setsid failed; "
                             "3: the port did not open";
}

TEST(PortSafety, NoDescriptorOfAPortOrItsEventsReachesAChildProcess) {
    OpenedPort p;
    Record read; // a pending read holds the port and its record's event
    char buffer[16];
    DWORD got = 0;
    ASSERT_FALSE(ReadFile(p.port, buffer, sizeof buffer, &got, &read.ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);

    std::string listing;
    ASSERT_EQ(RunChild({"/bin/ls", "-l", "/proc/self/fd/"}, "", &listing), 0);
    EXPECT_EQ(listing.find(p.pair.PortName()), std::string::npos) << listing;
    EXPECT_EQ(listing.find("eventfd"), std::string::npos) << listing;
    EXPECT_NE(listing.find("pipe:"), std::string::npos)
        << "the listing is not the child's: " << listing;

    PurgeComm(p.port, PURGE_RXABORT);
    CloseHandle(event);
}

} // namespace
