// Counts the blocks that platform::LocalAlloc hands out and LocalFree takes back, across
// the whole test program (the link wraps both functions, and PostMessageA), and the
// received blocks among them that wait for their owner.
#pragma once

#include <cstddef>

namespace serialtest {

// Blocks allocated and not yet released.
long OutstandingBlocks();
// What the received blocks posted to an owner's window (UM_PORTDATA) and not yet released
// cost, each counted as the component's backlog counts it: its bytes and
// ReceiveBacklog::BLOCK_OVERHEAD. A block counts from just before its post.
std::size_t ReceivedBacklogBytes();

} // namespace serialtest
