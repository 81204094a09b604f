#include "platform/Exception.h"
#include "platform/win32/Internal.h"

#include <atomic>

namespace platform {
namespace win32 {

namespace {

std::atomic<bool> failNextEvent{false};
std::atomic<int> threadFaultCountdown{-1}; // -1: none armed

} // namespace

bool TakeInjectedEventFault() {
    return failNextEvent.exchange(false);
}

bool TakeInjectedThreadFault() {
    int armed = threadFaultCountdown.load();
    while (armed >= 0) {
        const int next = armed == 0 ? -1 : armed - 1;
        if (threadFaultCountdown.compare_exchange_weak(armed, next))
            return armed == 0;
    }
    return false;
}

} // namespace win32

namespace testing {

void FailNextCreateEvent() {
    win32::failNextEvent = true;
}

void FailThreadCreation(int skip) {
    win32::threadFaultCountdown = skip < 0 ? 0 : skip;
}

void ClearInjectedFaults() {
    win32::failNextEvent = false;
    win32::threadFaultCountdown = -1;
}

// A scripted device would need every port function to look its handle up first; on
// Windows the functions go straight to the system, so the scripted tests run on Linux.
void RegisterPortDevice(const std::string& name,
                        std::function<std::shared_ptr<PortDevice>()> /*make*/) {
    throw Exception("Scripted port devices are not available on Windows (port " + name + ")");
}

void UnregisterPortDevice(const std::string& /*name*/) {}

} // namespace testing
} // namespace platform
