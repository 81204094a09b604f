// keldora-run: runs a command file against a device and exits as test runners do.
#include "cli/CommandRunner.h"
#include "cli/RunOptions.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <exception>
#include <fcntl.h>
#include <iostream>
#include <sys/resource.h>
#include <unistd.h>

namespace {

std::atomic<bool> interrupted{false};
// The write end of a pipe whose read end the runner's wait watches, so that an interrupt
// ends a wait at once; -1 until made.
int interruptWake = -1;

extern "C" void OnInterrupt(int) {
    interrupted = true;
    if (interruptWake >= 0) {
        const int saved = errno; // the interrupted code may be about to read it
        const char byte = 1;
        // Nothing to do if it fails: the pipe is full, so the wait will end anyway.
        [[maybe_unused]] const auto written = write(interruptWake, &byte, 1);
        errno = saved;
    }
}

// A descriptor that turns readable once an interrupt has come, or -1 when none can be
// made (the runner then sees the interrupt when its wait ends).
int InterruptDescriptor() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    interruptWake = fds[1];
    return fds[0];
}

// SIGINT and SIGTERM (a CI time-out, `timeout`, a service manager) end the run the same way:
// the rows so far reported, exit 2. A reader that goes away (`| head`) must not end the
// run before its reports: writes to it fail instead, and the status says so.
void InstallSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

// Each port's component holds about ten descriptors (its line and its threads' events): a
// rack of ports can pass a soft limit of 1,024, so it is raised as far as the hard limit
// lets. A port beyond even that fails to open with the system's own message.
void AllowDescriptorsFor(std::size_t ports) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    const rlim_t wanted = 64 + 16 * static_cast<rlim_t>(ports);
    if (limit.rlim_cur >= wanted)
        return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace

int main(int argc, char** argv) {
    cli::TRunOptions options;
    try {
        options = cli::ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const cli::EUsage& e) {
        std::cerr << "keldora-run: " << e.Message() << "\nTry 'keldora-run --help'.\n";
        return cli::USAGE_ERROR;
    }
    if (options.Help) {
        std::cout << cli::UsageText();
        return 0;
    }
    if (options.Version) {
        std::cout << "keldora-run 1.0\n";
        return 0;
    }
    AllowDescriptorsFor(options.Ports.size());
    const int interruptFd = InterruptDescriptor();
    InstallSignalHandlers();
    try {
        cli::TCommandRunner runner(options, std::cout, std::cerr, interrupted, interruptFd);
        return runner.Execute();
    } catch (const std::exception& e) {
        std::cerr << "keldora-run: internal error: " << e.what() << '\n';
        return cli::PORT_ERROR;
    }
}
