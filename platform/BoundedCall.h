// A blocking call that must not hold its caller past a deadline, such as a name lookup
// whose name server never answers: it runs on a thread of its own, a caller that stops
// waiting leaves that thread everything it still uses, and what the call gives too late is
// released there.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace platform::boundedcall {

enum class Outcome { Done, TimedOut, NoThread };

// Runs call() on a thread of its own and waits until `deadline`: Done with its result in
// *result, TimedOut (the result goes to release() when it comes), or NoThread when no
// thread can be had.
template <class T, class Call, class Release>
Outcome CallWithin(Call call, Release release, std::chrono::steady_clock::time_point deadline,
                   T* result) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<T> value;
        bool abandoned = false;
    };
    auto shared = std::make_shared<Shared>();
    try {
        std::thread([shared, call = std::move(call), release = std::move(release)]() mutable {
            T value = call();
            std::lock_guard lock(shared->mutex);
            if (shared->abandoned) {
                release(value);
                return;
            }
            shared->value = std::move(value);
            shared->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return Outcome::NoThread;
    }
    std::unique_lock lock(shared->mutex);
    if (!shared->done.wait_until(lock, deadline, [&] { return shared->value.has_value(); })) {
        shared->abandoned = true;
        return Outcome::TimedOut;
    }
    *result = std::move(*shared->value);
    return Outcome::Done;
}

} // namespace platform::boundedcall
