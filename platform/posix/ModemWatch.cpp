#include "platform/posix/Internal.h"

#include <cerrno>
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

bool ModemLinesDiffer(const LineCounters& a, const LineCounters& b) {
    return a.cts != b.cts || a.dsr != b.dsr || a.rng != b.rng || a.dcd != b.dcd;
}

struct Drivers {
    std::mutex mutex;
    std::shared_ptr<LineDriver> current;
};
Drivers& TheDrivers() {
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

ModemWatch::ModemWatch(std::shared_ptr<LineDriver> driver, int fd, const LineCounters& seen)
    : driver_(std::move(driver)), fd_(fd), seen_(seen) {}

std::unique_ptr<ModemWatch> ModemWatch::Start(std::shared_ptr<LineDriver> driver, int fd,
                                              const LineCounters& seen) {
    InstallWakeHandler();
    auto watch = std::make_unique<ModemWatch>(std::move(driver), fd, seen);
    watch->eventFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    watch->notifyFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (watch->eventFd_ < 0 || watch->notifyFd_ < 0)
        return nullptr;
    try {
        watch->thread_ = std::thread([w = watch.get()] { w->Run(); });
    } catch (const std::system_error&) {
        return nullptr;
    }
    return watch;
}

ModemWatch::~ModemWatch() {
    if (thread_.joinable()) {
        stop_ = true;
        // A signal sent just before the thread enters the driver's wait is lost; so is
        // one sent while it rings. Sending again until it has gone covers both.
        while (!finished_.load()) {
            ::pthread_kill(thread_.native_handle(), WakeSignal());
            for (int i = 0; i < 20 && !finished_.load(); ++i)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        thread_.join();
    }
    if (eventFd_ >= 0)
        ::close(eventFd_);
    if (notifyFd_ >= 0)
        ::close(notifyFd_);
}

void ModemWatch::Run() {
    while (!stop_.load()) {
        // The driver's wait only sees changes after it has begun; a change between two
        // waits is caught here, by comparing with what was seen last.
        LineCounters now;
        if (!driver_->ReadCounters(fd_, &now)) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (ModemLinesDiffer(now, seen_))
            Ring();
        seen_ = now;
        if (stop_.load())
            break;
        if (driver_->WaitForModemChange(fd_) == 0 || errno == EINTR)
            continue;
        break;
    }
    if (!stop_.load()) {
        ended_ = true;
        Ring();
    }
    finished_ = true;
}

namespace {

void RingOne(int fd) {
    const std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool TakeOne(int fd) {
    std::uint64_t count = 0;
    ssize_t n = 0;
    while ((n = ::read(fd, &count, sizeof count)) < 0 && errno == EINTR) {
    }
    return n == static_cast<ssize_t>(sizeof count);
}

} // namespace

void ModemWatch::Ring() {
    RingOne(eventFd_);
    RingOne(notifyFd_);
}

bool ModemWatch::TakeRing() {
    return TakeOne(eventFd_);
}

bool ModemWatch::TakeNotify() {
    return TakeOne(notifyFd_);
}

} // namespace platform::posix
