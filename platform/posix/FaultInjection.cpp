#include "platform/FaultInjection.h"

#include "platform/posix/Internal.h"

#include <atomic>
#include <map>

namespace platform {
namespace posix {

namespace {

std::atomic<bool> failNextEvent{false};
std::atomic<int> threadFaultCountdown{-1}; // -1: none armed

struct Devices {
    std::mutex mutex;
    std::map<std::string, std::function<std::shared_ptr<testing::PortDevice>()>> makers;
};
Devices& TheDevices() {
    static auto* devices = new Devices;
    return *devices;
}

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

std::shared_ptr<testing::PortDevice> MakeRegisteredDevice(const std::string& name) {
    std::function<std::shared_ptr<testing::PortDevice>()> make;
    {
        auto& devices = TheDevices();
        std::lock_guard lock(devices.mutex);
        const auto it = devices.makers.find(name);
        if (it == devices.makers.end())
            return nullptr;
        make = it->second;
    }
    return make ? make() : nullptr;
}

} // namespace posix

namespace testing {

void FailNextCreateEvent() {
    posix::failNextEvent = true;
}

void FailThreadCreation(int skip) {
    posix::threadFaultCountdown = skip < 0 ? 0 : skip;
}

void ClearInjectedFaults() {
    posix::failNextEvent = false;
    posix::threadFaultCountdown = -1;
}

void RegisterPortDevice(const std::string& name,
                        std::function<std::shared_ptr<PortDevice>()> make) {
    auto& devices = posix::TheDevices();
    std::lock_guard lock(devices.mutex);
    devices.makers[name] = std::move(make);
}

void UnregisterPortDevice(const std::string& name) {
    auto& devices = posix::TheDevices();
    std::lock_guard lock(devices.mutex);
    devices.makers.erase(name);
}

} // namespace testing
} // namespace platform
