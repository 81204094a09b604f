#include "tests/support/BlockCounter.h"

#include "platform/Memory.h"

#include <atomic>
#include <cstddef>

// The linker sends every call of platform::LocalAlloc / LocalFree here (--wrap of their
// mangled names, which CMakeLists.txt passes in as KELDORA_LOCAL_ALLOC / KELDORA_LOCAL_FREE:
// they differ between platforms) and the originals are reachable as __real_*.
#define KELDORA_JOIN_(a, b) a##b
#define KELDORA_JOIN(a, b) KELDORA_JOIN_(a, b)
#define REAL_LOCAL_ALLOC KELDORA_JOIN(__real_, KELDORA_LOCAL_ALLOC)
#define WRAP_LOCAL_ALLOC KELDORA_JOIN(__wrap_, KELDORA_LOCAL_ALLOC)
#define REAL_LOCAL_FREE KELDORA_JOIN(__real_, KELDORA_LOCAL_FREE)
#define WRAP_LOCAL_FREE KELDORA_JOIN(__wrap_, KELDORA_LOCAL_FREE)

extern "C" {
void* REAL_LOCAL_ALLOC(unsigned int flags, std::size_t bytes);
void* REAL_LOCAL_FREE(void* block);
void* WRAP_LOCAL_ALLOC(unsigned int flags, std::size_t bytes);
void* WRAP_LOCAL_FREE(void* block);
}

namespace {
std::atomic<long> outstanding{0};
}

void* WRAP_LOCAL_ALLOC(unsigned int flags, std::size_t bytes) {
    void* block = REAL_LOCAL_ALLOC(flags, bytes);
    if (block)
        outstanding.fetch_add(1);
    return block;
}

void* WRAP_LOCAL_FREE(void* block) {
    void* result = REAL_LOCAL_FREE(block);
    if (block && !result)
        outstanding.fetch_sub(1);
    return result;
}

namespace serialtest {

long OutstandingBlocks() {
    return outstanding.load();
}

} // namespace serialtest
