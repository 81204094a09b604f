#include "tests/support/ProcessResources.h"

#include <filesystem>
#include <thread>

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
    // A sanitizer runtime starts a helper thread along with the program's first threads;
    // have it running before anything is counted.
    [[maybe_unused]] static const bool warmedUp = [] {
        for (int i = 0; i < 2; ++i)
            std::thread([] {}).join();
        return true;
    }();
    return EntryCount("/proc/self/task");
}

bool ThreadCountComesTo(std::size_t expected, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (ThreadCount() != expected) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace serialtest
