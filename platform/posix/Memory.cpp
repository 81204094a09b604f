#include "platform/Memory.h"

#include "platform/posix/Internal.h"

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

namespace {

// Large blocks are kept when freed, up to a limit, and handed out again. A writer's
// blocks come and go in spells; the C heap gives their pages back to the system at the
// end of each spell and faults them in again at the next, which costs more than
// writing them out. Under AddressSanitizer nothing is kept, so that a block used after
// LocalFree is still caught.
constexpr std::size_t kKeepFrom = 4096;
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kKeepLimit = 0;
#else
constexpr std::size_t kKeepLimit = std::size_t{2} << 20;
#endif

struct KeptBlocks {
    std::mutex mutex;
    std::vector<std::pair<std::size_t, void*>> blocks; // usable size, block
    std::size_t bytes = 0;
};

KeptBlocks& Kept() {
    static auto* kept = new KeptBlocks;
    return *kept;
}

// A kept block that fits `size` without wasting more than it holds, or null.
void* TakeKept(std::size_t size) {
    auto& kept = Kept();
    std::lock_guard lock(kept.mutex);
    for (auto it = kept.blocks.begin(); it != kept.blocks.end(); ++it) {
        if (it->first >= size && it->first / 2 <= size) {
            void* block = it->second;
            kept.bytes -= it->first;
            *it = kept.blocks.back();
            kept.blocks.pop_back();
            return block;
        }
    }
    return nullptr;
}

bool Keep(void* block) {
    const std::size_t usable = ::malloc_usable_size(block);
    if (usable < kKeepFrom)
        return false;
    auto& kept = Kept();
    std::lock_guard lock(kept.mutex);
    if (kept.bytes + usable > kKeepLimit)
        return false;
    kept.blocks.emplace_back(usable, block);
    kept.bytes += usable;
    return true;
}

} // namespace

HLOCAL LocalAlloc(UINT flags, std::size_t bytes) {
    // A zero-byte block is still a distinct block, as on Windows.
    const std::size_t size = bytes == 0 ? 1 : bytes;
    if (size >= kKeepFrom && kKeepLimit > 0) {
        if (void* block = TakeKept(size)) {
            if (flags & LMEM_ZEROINIT)
                std::memset(block, 0, size);
            return block;
        }
    }
    void* block = (flags & LMEM_ZEROINIT) ? std::calloc(1, size) : std::malloc(size);
    if (!block)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return block;
}

HLOCAL LocalFree(HLOCAL block) {
    if (block && kKeepLimit > 0 && Keep(block))
        return nullptr;
    std::free(block);
    return nullptr;
}

} // namespace platform
