/*
 * Holds three process-wide hooks, null at start, which setters install and the query functions
 * consult. They are atomic, so one thread may change a hook while another asks.
 */
#include "platform/Seam.h"

#include <atomic>

namespace platform::seam {
namespace {

std::atomic<RefusalHook> refusalHook{nullptr};
std::atomic<DeviceStandIn> deviceStandIn{nullptr};
std::atomic<PortWakeHook> portWakeHook{nullptr};

} // namespace

void SetRefusalHook(RefusalHook hook) {
    refusalHook = hook;
}

bool Refused(Refusal call) {
    // Loaded once, so a hook cleared between the test and the call cannot lead to a call through
    // null.
    const RefusalHook hook = refusalHook.load();
    return hook && hook(call);
}

void SetDeviceStandIn(DeviceStandIn standIn) {
    deviceStandIn = standIn;
}

HANDLE StandInFor(const char* name) {
    const DeviceStandIn standIn = deviceStandIn.load();
    return standIn ? standIn(name) : nullptr;
}

void SetPortWakeHook(PortWakeHook hook) {
    portWakeHook = hook;
}

void PortWoke(const void* port) {
    // Relaxed: it tells only of this thread's own wake-up.
    if (const PortWakeHook hook = portWakeHook.load(std::memory_order_relaxed))
        hook(port);
}

} // namespace platform::seam
