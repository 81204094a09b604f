// ReceiveBacklog: the received bytes that the reader has posted and the owner has not yet
// handled. The reader takes no more from the port while a full block would not fit, so a
// slow owner leaves the data in the driver, where flow control or the driver's own overrun
// report handle it, instead of in a queue without end.
#pragma once

#include "platform/Types.h"

#include <atomic>
#include <cstddef>

class ReceiveBacklog {
public:
    // Over five seconds of a 921,600-baud line while the owner is held up (a dialog, a slow
    // disk), yet worked through in a few seconds once it is free again: the window shows
    // some 60 full blocks a second with its 10 ms pause per block.
    static constexpr std::size_t LIMIT = 512 * 1024;
    // What a block costs besides its bytes (its message and its allocation), so that many
    // small blocks are bounded as well as a few large ones.
    static constexpr std::size_t BLOCK_OVERHEAD = 64;

    // Raises platform::Exception when its event cannot be made.
    ReceiveBacklog();
    ~ReceiveBacklog();
    ReceiveBacklog(const ReceiveBacklog&) = delete;
    ReceiveBacklog& operator=(const ReceiveBacklog&) = delete;

    // The reader's, before it reads: returns once a block of n bytes fits (true), or
    // when stopEvent is signalled or the wait fails (false).
    bool WaitForRoom(platform::DWORD n, platform::HANDLE stopEvent);
    // Whether a block of n bytes fits now.
    bool HasRoom(platform::DWORD n) const { return bytes_.load() + Cost(n) <= LIMIT; }
    // The reader's, before it posts a block of n bytes; the owner's, once it has handled
    // the block or taken it back (a failed post).
    void Add(platform::DWORD n);
    void Remove(platform::DWORD n);

private:
    static std::size_t Cost(platform::DWORD n) { return n + BLOCK_OVERHEAD; }

    std::atomic<std::size_t> bytes_{0};
    platform::HANDLE room_; // manual-reset; signalled whenever a read-sized block fits
};
