// Counts the blocks that platform::LocalAlloc hands out and LocalFree takes back, across
// the whole test program (the link wraps both functions).
#pragma once

namespace serialtest {

// Blocks allocated and not yet released.
long OutstandingBlocks();

} // namespace serialtest
