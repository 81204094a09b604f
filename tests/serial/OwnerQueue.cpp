/*
 * Runs the calling thread's message queue for a test by alternating between dispatching what is
 * pending and a short poll on the queue's descriptor, until a condition holds or time is up.
 */
#include "tests/serial/OwnerQueue.h"

#include "platform/Messages.h"

#include <algorithm>
#include <poll.h>

namespace serialtest {

namespace {

using Clock = std::chrono::steady_clock;

void WaitForMessages(Clock::time_point deadline) {
    // Negative once the deadline has passed; the clamp turns that into 0, since poll takes a
    // negative time-out as endless.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A short slice also lets conditions that no message announces be seen.
    const int slice = static_cast<int>(std::clamp<long long>(left.count(), 0, 20));
    pollfd queue{platform::ThreadQueueDescriptor(), POLLIN, 0};
    ::poll(&queue, 1, slice);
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
    // Delivers what arrived during the last wait, which the loop may leave undispatched.
    platform::DispatchPendingMessages();
}

} // namespace serialtest
