#include "tests/serial/ProcessResources.h"

#include <filesystem>

namespace serialtest {

namespace {

std::size_t EntryCount(const char* folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

} // namespace

// The iterator's own descriptor is counted every time, so comparisons stay fair.
std::size_t OpenDescriptorCount() {
    return EntryCount("/proc/self/fd");
}

std::size_t ThreadCount() {
    return EntryCount("/proc/self/task");
}

} // namespace serialtest
