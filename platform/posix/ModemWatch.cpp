#include "platform/posix/Internal.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <linux/sched.h>
#include <linux/serial.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform::posix {

namespace {

// These are running counts of transitions, so a pulse that is already over still shows: cts going
// from 4 to 6 differs although the line is back at its old level.
bool ModemLinesDiffer(const LineCounters& a, const LineCounters& b) {
    return a.cts != b.cts || a.dsr != b.dsr || a.rng != b.rng || a.dcd != b.dcd;
}

struct Drivers {
    std::mutex mutex;
    std::shared_ptr<LineDriver> current;
};
Drivers& TheDrivers() {
    // Never freed, so the mutex stays valid for threads still running while statics are destroyed
    // at exit.
    static auto* drivers = new Drivers;
    return *drivers;
}

} // namespace

bool LineDriver::ReadCounters(int fd, LineCounters* counters) {
    serial_icounter_struct icount{};
    if (::ioctl(fd, TIOCGICOUNT, &icount) != 0)
        return false;
    counters->cts = icount.cts;
    counters->dsr = icount.dsr;
    counters->rng = icount.rng;
    counters->dcd = icount.dcd;
    counters->frame = icount.frame;
    counters->overrun = icount.overrun;
    counters->parity = icount.parity;
    counters->brk = icount.brk;
    counters->bufOverrun = icount.buf_overrun;
    return true;
}

int LineDriver::WaitForModemChange(int fd) {
    // On -1, errno tells Run what happened: EINTR is how the wake signal gets the thread out of
    // this sleep.
    return ::ioctl(fd, TIOCMIWAIT, TIOCM_RNG | TIOCM_DSR | TIOCM_CD | TIOCM_CTS) == 0 ? 0 : -1;
}

void SetLineDriver(std::shared_ptr<LineDriver> driver) {
    auto& drivers = TheDrivers();
    std::lock_guard lock(drivers.mutex);
    drivers.current = std::move(driver);
}

std::shared_ptr<LineDriver> CurrentLineDriver() {
    auto& drivers = TheDrivers();
    std::lock_guard lock(drivers.mutex);
    if (!drivers.current)
        drivers.current = std::make_shared<LineDriver>();
    return drivers.current;
}

namespace {

// A count no run of changes reaches: the watch's last ring, once the driver cannot wait.
constexpr std::uint64_t kEndedRing = std::uint64_t{1} << 40;

// Raw calls only from here on: this runs in the watch's process, a copy of the host that
// runs no thread but this one and may find any lock of the host's held.
__attribute__((no_sanitize("address", "thread", "undefined"))) void RingAll(int a, int b,
                                                                            std::uint64_t value) {
    for (const int fd : {a, b})
        while (::syscall(SYS_write, fd, &value, sizeof value) < 0 && errno == EINTR) {
        }
}

__attribute__((no_sanitize("address", "thread", "undefined"), noreturn)) void
WatchProcess(LineDriver* driver, int fd, int eventFd, int notifyFd, LineCounters seen,
             pid_t parent) {
    // No signal of the host's is taken here, and the process goes with the thread that
    // made it (or with the host, should that end first).
    sigset_t all;
    sigfillset(&all);
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, nullptr, _NSIG / 8);
    ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (::syscall(SYS_getppid) != parent)
        ::syscall(SYS_exit_group, 0);
    for (;;) {
        // The driver's wait only sees changes after it has begun; a change between two
        // waits is caught here, by comparing with what was seen last.
        LineCounters now;
        if (!driver->ReadCounters(fd, &now)) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (ModemLinesDiffer(now, seen))
            RingAll(eventFd, notifyFd, 1);
        seen = now;
        if (driver->WaitForModemChange(fd) != 0 && errno != EINTR)
            break;
    }
    RingAll(eventFd, notifyFd, kEndedRing);
    ::syscall(SYS_exit_group, 0);
    __builtin_unreachable();
}

// A process that shares the descriptor table (so that it holds no description of its own:
// a descriptor closed here is closed for it too) and a copy of the memory, with a pidfd to
// kill and reap it by and no exit signal. Gives the pidfd, or -1.
__attribute__((no_sanitize("address", "thread", "undefined"), noinline)) int
SpawnWatch(LineDriver* driver, int fd, int eventFd, int notifyFd, const LineCounters& seen) {
    const pid_t parent = ::getpid();
    int pidFd = -1;
    clone_args args{};
    args.flags = CLONE_FILES | CLONE_PIDFD;
    args.pidfd = reinterpret_cast<std::uintptr_t>(&pidFd);
    args.exit_signal = 0;
    const long pid = ::syscall(SYS_clone3, &args, sizeof args);
    if (pid == 0)
        WatchProcess(driver, fd, eventFd, notifyFd, seen, parent);
    return pid > 0 ? pidFd : -1;
}

} // namespace

std::unique_ptr<ModemWatch> ModemWatch::Start(std::shared_ptr<LineDriver> driver, int fd,
                                              const LineCounters& seen) {
    std::unique_ptr<ModemWatch> watch(new ModemWatch);
    watch->driver_ = std::move(driver);
    watch->eventFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    watch->notifyFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (watch->eventFd_ < 0 || watch->notifyFd_ < 0)
        return nullptr;
    watch->pidFd_ = SpawnWatch(watch->driver_.get(), fd, watch->eventFd_, watch->notifyFd_, seen);
    if (watch->pidFd_ < 0)
        return nullptr;
    return watch;
}

ModemWatch::~ModemWatch() {
    if (pidFd_ >= 0) {
        // Gone before its descriptors are: it uses them by number.
        ::syscall(SYS_pidfd_send_signal, pidFd_, SIGKILL, nullptr, 0);
        siginfo_t info{};
        while (::waitid(P_PIDFD, static_cast<id_t>(pidFd_), &info, WEXITED | __WALL) != 0 &&
               errno == EINTR) {
        }
        ::close(pidFd_);
    }
    if (eventFd_ >= 0)
        ::close(eventFd_);
    if (notifyFd_ >= 0)
        ::close(notifyFd_);
}

bool ModemWatch::Take(int fd) {
    std::uint64_t count = 0;
    ssize_t n = 0;
    while ((n = ::read(fd, &count, sizeof count)) < 0 && errno == EINTR) {
    }
    if (n != static_cast<ssize_t>(sizeof count))
        return false;
    if (count >= kEndedRing)
        ended_ = true;
    return true;
}

bool ModemWatch::TakeRing() {
    return Take(eventFd_);
}

bool ModemWatch::TakeNotify() {
    return Take(notifyFd_);
}

bool ModemWatch::Ended() const {
    if (ended_.load())
        return true;
    pollfd exited{pidFd_, POLLIN, 0};
    return ::poll(&exited, 1, 0) == 1;
}

} // namespace platform::posix
