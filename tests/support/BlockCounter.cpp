#include "tests/support/BlockCounter.h"

#include "platform/Memory.h"
#include "platform/Messages.h"
#include "serial/PortMessages.h"
#include "serial/ReceiveBacklog.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <unordered_map>

// The linker sends every call of platform::LocalAlloc / LocalFree / PostMessageA here (--wrap
// of their mangled names, which CMakeLists.txt passes in as KELDORA_LOCAL_ALLOC,
// KELDORA_LOCAL_FREE and KELDORA_POST_MESSAGE: they differ between platforms) and the
// originals are reachable as __real_*.
#define KELDORA_JOIN_(a, b) a##b
#define KELDORA_JOIN(a, b) KELDORA_JOIN_(a, b)
#define REAL_LOCAL_ALLOC KELDORA_JOIN(__real_, KELDORA_LOCAL_ALLOC)
#define WRAP_LOCAL_ALLOC KELDORA_JOIN(__wrap_, KELDORA_LOCAL_ALLOC)
#define REAL_LOCAL_FREE KELDORA_JOIN(__real_, KELDORA_LOCAL_FREE)
#define WRAP_LOCAL_FREE KELDORA_JOIN(__wrap_, KELDORA_LOCAL_FREE)
#define REAL_POST_MESSAGE KELDORA_JOIN(__real_, KELDORA_POST_MESSAGE)
#define WRAP_POST_MESSAGE KELDORA_JOIN(__wrap_, KELDORA_POST_MESSAGE)

using platform::BOOL;
using platform::HWND;
using platform::LPARAM;
using platform::UINT;
using platform::WPARAM;

extern "C" {
void* REAL_LOCAL_ALLOC(unsigned int flags, std::size_t bytes);
void* REAL_LOCAL_FREE(void* block);
void* WRAP_LOCAL_ALLOC(unsigned int flags, std::size_t bytes);
void* WRAP_LOCAL_FREE(void* block);
BOOL REAL_POST_MESSAGE(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL WRAP_POST_MESSAGE(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
}

namespace {

std::atomic<long> outstanding{0};

// The received blocks posted and not yet released, with what each costs.
struct Received {
    std::mutex mutex;
    std::unordered_map<const void*, std::size_t> cost;
    std::size_t total = 0;

    void Add(const void* block, std::size_t bytes) {
        std::lock_guard lock(mutex);
        if (cost.emplace(block, bytes).second)
            total += bytes;
    }
    void Remove(const void* block) {
        std::lock_guard lock(mutex);
        const auto it = cost.find(block);
        if (it == cost.end())
            return;
        total -= it->second;
        cost.erase(it);
    }
};
Received& TheReceived() {
    static auto* received = new Received;
    return *received;
}

} // namespace

void* WRAP_LOCAL_ALLOC(unsigned int flags, std::size_t bytes) {
    void* block = REAL_LOCAL_ALLOC(flags, bytes);
    if (block)
        outstanding.fetch_add(1);
    return block;
}

void* WRAP_LOCAL_FREE(void* block) {
    // Before the release: once released, the address may come back for another block.
    if (block)
        TheReceived().Remove(block);
    void* result = REAL_LOCAL_FREE(block);
    if (block && !result)
        outstanding.fetch_sub(1);
    return result;
}

BOOL WRAP_POST_MESSAGE(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Counted before the post, as the reader counts it: once posted, the owner may
    // release it at any moment.
    const auto* block = reinterpret_cast<const void*>(lParam);
    const bool received = message == UM_PORTDATA && block;
    if (received)
        TheReceived().Add(block, PortStamp::Count(wParam) + ReceiveBacklog::BLOCK_OVERHEAD);
    const BOOL posted = REAL_POST_MESSAGE(window, message, wParam, lParam);
    if (received && !posted)
        TheReceived().Remove(block);
    return posted;
}

namespace serialtest {

long OutstandingBlocks() {
    return outstanding.load();
}

std::size_t ReceivedBacklogBytes() {
    auto& received = TheReceived();
    std::lock_guard lock(received.mutex);
    return received.total;
}

} // namespace serialtest
