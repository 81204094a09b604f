#include "platform/win32/Internal.h"

namespace platform {

// The real local heap: a block may be released by any thread.
HLOCAL LocalAlloc(UINT flags, std::size_t bytes) {
    return ::LocalAlloc(flags, bytes);
}

HLOCAL LocalFree(HLOCAL block) {
    return ::LocalFree(block);
}

} // namespace platform
