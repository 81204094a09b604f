/*
 * Keeps process-wide faults that tests arm and the backends take. Taking one reads and disarms it
 * in a single atomic step, so of several threads just one gets it. An armed fault waits until it
 * is taken or cleared.
 */
#include "platform/FaultInjection.h"

#include <atomic>

namespace platform {
namespace {

std::atomic<bool> failNextEvent{false};
std::atomic<int> threadFaultCountdown{-1}; // -1: none armed
std::atomic<bool> failNextTemporaryFile{false};

} // namespace

namespace injected {

bool TakeEventFault() {
    return failNextEvent.exchange(false);
}

bool TakeThreadFault() {
    int armed = threadFaultCountdown.load();
    while (armed >= 0) {
        const int next = armed == 0 ? -1 : armed - 1;
        // A failed exchange reloads armed, so next is worked out afresh. Armed with 2, the
        // countdown goes 2, 1, 0, -1 and the third call returns true.
        if (threadFaultCountdown.compare_exchange_weak(armed, next))
            return armed == 0;
    }
    return false;
}

bool TakeTemporaryFileFault() {
    return failNextTemporaryFile.exchange(false);
}

} // namespace injected

namespace testing {

void FailNextCreateEvent() {
    failNextEvent = true;
}

void FailThreadCreation(int skip) {
    threadFaultCountdown = skip < 0 ? 0 : skip;
}

void FailNextTemporaryFile() {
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

} // namespace platform::testing
