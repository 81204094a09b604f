/*
 * Watches a serial line's modem inputs from a thread that blocks in the driver, and turns a change
 * into a readable eventfd that others can poll. Start builds the shared state and the thread; Run
 * compares counters, rings on a difference and waits again; TakeRing and TakeNotify each empty one
 * descriptor. The thread holds its own reference to the state, which stays valid even if the watch
 * goes first. To stop, the destructor raises a flag and interrupts the blocked wait with a
 * realtime signal chosen once per process.
 */
#include "platform/posix/Internal.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <linux/serial.h>
#include <mutex>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <system_error>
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

void Nothing(int) {}

bool HasOurHandler(const struct sigaction& action) {
    // With SA_RESTART the kernel could resume the interrupted wait instead of returning EINTR.
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == Nothing &&
           !(action.sa_flags & SA_RESTART);
}

int TakeWakeSignal() {
    for (int signal = SIGRTMIN + 4; signal <= SIGRTMAX; ++signal) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) != 0)
            continue;
        if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL)
            continue; // the host's
        struct sigaction action {};
        action.sa_handler = Nothing;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        if (::sigaction(signal, &action, nullptr) == 0)
            return signal;
    }
    return -1;
}

// How long stopping sends the wake signal before it leaves the thread to end by itself.
constexpr auto kStopBound = std::chrono::seconds(1);

} // namespace

int WakeSignal() {
    static const int signal = TakeWakeSignal();
    return signal;
}

// Asked before each send, because the host may have changed the action since; a realtime signal at
// its default action ends the process.
bool WakeSignalIsOurs() {
    struct sigaction current {};
    return WakeSignal() >= 0 && ::sigaction(WakeSignal(), nullptr, &current) == 0 &&
           HasOurHandler(current);
}

ModemWatch::State::~State() {
    if (eventFd >= 0)
        ::close(eventFd);
    if (notifyFd >= 0)
        ::close(notifyFd);
}

// seen is the caller's last reading, so a change since then rings as soon as the thread runs. Null
// means that no signal, descriptor or thread could be had.
std::unique_ptr<ModemWatch> ModemWatch::Start(std::shared_ptr<LineDriver> driver, int fd,
                                              const LineCounters& seen) {
    if (WakeSignal() < 0)
        return nullptr;
    std::unique_ptr<ModemWatch> watch(new ModemWatch);
    auto state = std::make_shared<State>();
    state->driver = std::move(driver);
    state->fd = fd;
    state->seen = seen;
    state->eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    state->notifyFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->eventFd < 0 || state->notifyFd < 0)
        return nullptr;
    watch->state_ = state;
    // The thread starts with every signal blocked, so that none of the host's lands in
    // it, and unblocks the wake signal alone.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
        watch->thread_ = std::thread([state] {
            sigset_t wake;
            sigemptyset(&wake);
            sigaddset(&wake, WakeSignal());
            ::pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
            state->Run();
        });
    } catch (const std::system_error&) {
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return nullptr;
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return watch;
}

ModemWatch::~ModemWatch() {
    if (!thread_.joinable())
        return;
    // Set before the signal is sent: Run tests it once the interrupted wait returns.
    state_->stop = true;
    // A signal sent just before the thread enters the driver's wait is lost; so is one
    // sent while it rings. Sending again until it has gone covers both.
    const auto giveUp = std::chrono::steady_clock::now() + kStopBound;
    while (!state_->finished.load() && std::chrono::steady_clock::now() < giveUp) {
        if (WakeSignalIsOurs())
            ::pthread_kill(thread_.native_handle(), WakeSignal());
        // Up to 20 sleeps of 100 microseconds space the signals about 2 ms apart.
        for (int i = 0; i < 20 && !state_->finished.load(); ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (state_->finished.load())
        thread_.join();
    else
        thread_.detach(); // it leaves at the driver's next return, touching nothing
}

void ModemWatch::State::Run() {
    while (!stop.load()) {
        // The driver's wait only sees changes after it has begun; a change between two
        // waits is caught here, by comparing with what was seen last.
        LineCounters now;
        if (!driver->ReadCounters(fd, &now)) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (ModemLinesDiffer(now, seen))
            Ring();
        seen = now;
        if (stop.load())
            break;
        // A change and an interruption are handled alike: the next comparison decides whether to
        // ring, so a stray signal causes no ring.
        if (driver->WaitForModemChange(fd) == 0 || errno == EINTR)
            continue;
        break;
    }
    // Nobody asked for a stop, so the driver failed. The flag is set before the ring, so whoever
    // it wakes already finds it.
    if (!stop.load()) {
        ended = true;
        Ring();
    }
    finished = true;
}

namespace {

void RingOne(int fd) {
    const std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// Reading an eventfd returns its sum and clears it: three rings give one true, then false until
// the next ring.
bool TakeOne(int fd) {
    std::uint64_t count = 0;
    ssize_t n = 0;
    while ((n = ::read(fd, &count, sizeof count)) < 0 && errno == EINTR) {
    }
    return n == static_cast<ssize_t>(sizeof count);
}

} // namespace

void ModemWatch::State::Ring() {
    // Two descriptors, because a read empties the one it takes from: the pending event wait and
    // the outside user each get the ring.
    RingOne(eventFd);
    RingOne(notifyFd);
}

bool ModemWatch::TakeRing() {
    return TakeOne(state_->eventFd);
}

bool ModemWatch::TakeNotify() {
    return TakeOne(state_->notifyFd);
}

} // namespace platform::posix
