// What a test process holds: open descriptors and running threads, read from /proc.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace serialtest {

std::size_t OpenDescriptorCount();
std::size_t ThreadCount();
// Whether the thread count comes to `expected` within bound: an ended thread can still be
// listed for a moment after it has been joined.
bool ThreadCountComesTo(std::size_t expected,
                        std::chrono::milliseconds bound = std::chrono::seconds(2));

// What the process holds at one moment: each descriptor with what it refers to, each thread
// with its name.
class HeldResources {
public:
    static HeldResources Now();

    // One line for each kind held in another number by `now`: the kind, both numbers and the
    // entries of that kind `now` holds. Empty when both hold the same.
    std::string ChangesTo(const HeldResources& now) const;
    const std::vector<std::pair<int, std::string>>& Descriptors() const { return descriptors_; }
    const std::vector<std::pair<int, std::string>>& Threads() const { return threads_; }

private:
    std::vector<std::pair<int, std::string>> descriptors_; // number, link target
    std::vector<std::pair<int, std::string>> threads_;     // id, name
};

// The changes from `before` still there once the process settles within bound (an ended
// thread can be listed a moment after it has been joined); empty when it came back.
std::string ChangesLeft(const HeldResources& before,
                        const std::function<HeldResources()>& take = HeldResources::Now,
                        std::chrono::milliseconds bound = std::chrono::seconds(2));

} // namespace serialtest
