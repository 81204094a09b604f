// Blocks that one thread allocates and another releases.
#pragma once

#include "platform/Types.h"

#include <cstddef>

namespace platform {

inline constexpr UINT LMEM_FIXED = 0x0000;
inline constexpr UINT LMEM_ZEROINIT = 0x0040;
inline constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;

// Gives 0 when the block cannot be had.
HLOCAL LocalAlloc(UINT flags, std::size_t bytes);
// Gives 0 on success.
HLOCAL LocalFree(HLOCAL block);

} // namespace platform
