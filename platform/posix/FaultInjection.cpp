/*
 * Keeps a registry of functions that build test devices, keyed by port name, with one mutex
 * guarding every access. Registering a name again replaces its maker.
 */
#include "platform/FaultInjection.h"

#include "platform/posix/Internal.h"

#include <map>

namespace platform {
namespace posix {

namespace {

struct Devices {
    std::mutex mutex;
    std::map<std::string, std::function<std::shared_ptr<testing::PortDevice>()>> makers;
};
Devices& TheDevices() {
    // Never destroyed, so it can still be used while static objects are torn down at exit.
    static auto* devices = new Devices;
    return *devices;
}

} // namespace

std::shared_ptr<testing::PortDevice> MakeRegisteredDevice(const std::string& name) {
    std::function<std::shared_ptr<testing::PortDevice>()> make;
    {
        auto& devices = TheDevices();
        std::lock_guard lock(devices.mutex);
        const auto it = devices.makers.find(name);
        if (it == devices.makers.end())
            return nullptr;
        // Copied so that the maker runs after the lock is released; one that registers or
        // unregisters a name would otherwise lock the mutex twice.
        make = it->second;
    }
    return make ? make() : nullptr;
}

} // namespace posix

namespace testing {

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
