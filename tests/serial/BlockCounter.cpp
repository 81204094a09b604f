#include "tests/serial/BlockCounter.h"

#include "platform/Memory.h"

#include <atomic>
#include <cstddef>

// The linker sends every call of platform::LocalAlloc / LocalFree here (--wrap of their
// mangled names, see CMakeLists.txt) and the originals are reachable as __real_*.
extern "C" {
void* __real__ZN8platform10LocalAllocEjm(unsigned int flags, std::size_t bytes);
void* __real__ZN8platform9LocalFreeEPv(void* block);
void* __wrap__ZN8platform10LocalAllocEjm(unsigned int flags, std::size_t bytes);
void* __wrap__ZN8platform9LocalFreeEPv(void* block);
}

namespace {
std::atomic<long> outstanding{0};
}

void* __wrap__ZN8platform10LocalAllocEjm(unsigned int flags, std::size_t bytes) {
    void* block = __real__ZN8platform10LocalAllocEjm(flags, bytes);
    if (block)
        outstanding.fetch_add(1);
    return block;
}

void* __wrap__ZN8platform9LocalFreeEPv(void* block) {
    void* result = __real__ZN8platform9LocalFreeEPv(block);
    if (block && !result)
        outstanding.fetch_sub(1);
    return result;
}

namespace serialtest {

long OutstandingBlocks() {
    return outstanding.load();
}

} // namespace serialtest
