/*
 * Answers the seam's hooks for tests: armed faults make a matching call be refused, and watches
 * count a port's wake-ups. Arming sets an atomic that Refuse later consumes, so an armed fault
 * fires once, on whichever thread meets it. Wake-ups go through one mutex-guarded list shared by
 * the PortWakeups objects, each of which keeps its counter there from construction to destruction.
 */
#include "platform/FaultInjection.h"

#include "platform/Seam.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {
namespace {

std::atomic<bool> failNextEvent{false};
std::atomic<int> threadFaultCountdown{-1}; // -1: none armed
std::atomic<bool> failNextTemporaryFile{false};

bool TakeEventFault() {
    return failNextEvent.exchange(false);
}

bool TakeThreadFault() {
    int armed = threadFaultCountdown.load();
    // The swap gives each concurrent call its own step: skip 2 runs 2, 1, 0, and the call that
    // finds 0 is refused and leaves -1. A failed swap reloads armed, so a fault cleared meanwhile
    // ends the loop.
    while (armed >= 0) {
        const int next = armed == 0 ? -1 : armed - 1;
        if (threadFaultCountdown.compare_exchange_weak(armed, next))
            return armed == 0;
    }
    return false;
}

bool TakeTemporaryFileFault() {
    return failNextTemporaryFile.exchange(false);
}

// Each call takes at most one armed fault.
bool Refuse(seam::Refusal call) {
    switch (call) {
    case seam::Refusal::NewEvent:
        return TakeEventFault();
    case seam::Refusal::NewThread:
        return TakeThreadFault();
    case seam::Refusal::NewTemporaryFile:
        return TakeTemporaryFileFault();
    }
    return false;
}

// Installed when a test first arms a fault, and left installed: it refuses nothing
// unless armed.
void Install() {
    seam::SetRefusalHook(&Refuse);
}

} // namespace

namespace testing {

void FailNextCreateEvent() {
    Install();
    failNextEvent = true;
}

void FailThreadCreation(int skip) {
    Install();
    threadFaultCountdown = skip < 0 ? 0 : skip;
}

void FailNextTemporaryFile() {
    Install();
    failNextTemporaryFile = true;
}

void ClearInjectedFaults() {
    failNextEvent = false;
    failNextTemporaryFile = false;
    threadFaultCountdown = -1;
}

} // namespace testing
} // namespace platform

namespace platform::testing {

BOOL PortDevice::GetCommModemStatus(DWORD* /*modemStat*/) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}

struct PortWakeups::Watch {
    const void* port;
    std::atomic<std::uint64_t> count{0};
};

namespace {

// The ports watched now; the hook stays installed once a watch has been made and counts
// nothing while none is.
struct Watches {
    std::mutex mutex;
    std::vector<std::shared_ptr<PortWakeups::Watch>> list;
};
Watches& TheWatches() {
    // Never deleted, so a wake-up during static destruction still finds a live mutex and list.
    static auto* watches = new Watches;
    return *watches;
}

void CountWakeup(const void* port) {
    auto& watches = TheWatches();
    std::lock_guard lock(watches.mutex);
    // No early exit: two watches on the same port both count the wake-up.
    for (const auto& watch : watches.list)
        if (watch->port == port)
            watch->count.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

PortWakeups::PortWakeups(HANDLE port) {
    watch_ = std::make_shared<Watch>();
    // Looked up before the list is touched, so a throw for an unsuitable handle leaves nothing
    // registered.
    watch_->port = WatchedPort(port);
    auto& watches = TheWatches();
    std::lock_guard lock(watches.mutex);
    watches.list.push_back(watch_);
    seam::SetPortWakeHook(&CountWakeup);
}

PortWakeups::~PortWakeups() {
    auto& watches = TheWatches();
    // Waits out a CountWakeup that is walking the list.
    std::lock_guard lock(watches.mutex);
    std::erase(watches.list, watch_);
}

std::uint64_t PortWakeups::Count() const {
    return watch_->count.load(std::memory_order_relaxed);
}

} // namespace platform::testing
