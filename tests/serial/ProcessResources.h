// What a test process holds: open descriptors and running threads, counted from /proc.
#pragma once

#include <cstddef>

namespace serialtest {

std::size_t OpenDescriptorCount();
std::size_t ThreadCount();

} // namespace serialtest
