// What a test process holds: open descriptors and running threads, counted from /proc.
#pragma once

#include <chrono>
#include <cstddef>

namespace serialtest {

std::size_t OpenDescriptorCount();
std::size_t ThreadCount();
// Whether the thread count comes to `expected` within bound: an ended thread can still be
// listed for a moment after it has been joined.
bool ThreadCountComesTo(std::size_t expected,
                        std::chrono::milliseconds bound = std::chrono::seconds(2));

} // namespace serialtest
