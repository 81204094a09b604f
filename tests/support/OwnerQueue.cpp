#include "tests/support/OwnerQueue.h"

#include "platform/Messages.h"
#include "platform/Sync.h"

#include <algorithm>

namespace serialtest {

namespace {

using Clock = std::chrono::steady_clock;

void WaitForMessages(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A short slice also lets conditions that no message announces be seen.
    const auto slice = static_cast<platform::DWORD>(std::clamp<long long>(left.count(), 0, 20));
    // Any input reaching the calling thread's queue ends the wait, on every platform.
    platform::MsgWaitForMultipleObjects(0, nullptr, platform::FALSE, slice, platform::QS_ALLINPUT);
}

} // namespace

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    for (;;) {
        platform::DispatchPendingMessages();
        if (done())
            return true;
        if (Clock::now() >= deadline)
            return false;
        WaitForMessages(deadline);
    }
}

void PumpFor(std::chrono::milliseconds period) {
    const auto deadline = Clock::now() + period;
    do {
        platform::DispatchPendingMessages();
        WaitForMessages(deadline);
    } while (Clock::now() < deadline);
    platform::DispatchPendingMessages();
}

} // namespace serialtest
