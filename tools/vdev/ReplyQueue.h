// The bytes waiting to go out to the console, paced: each reply starts after the delay,
// and is cut into chunks with a gap after each one has gone out in full.
#pragma once

#include "tools/vdev/Framer.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace vdev {

struct Pacing {
    std::size_t chunk = 0; // 0: a reply goes out as one piece
    std::chrono::milliseconds gap{0};
    std::chrono::milliseconds delay{0};
};

class ReplyQueue {
public:
    explicit ReplyQueue(Pacing pacing) : pacing_(pacing) {}

    // Queues a reply made at `now`, behind everything already queued.
    void Push(const std::string& reply, Clock::time_point now);

    // When the first queued piece may be written; none while the queue is empty.
    std::optional<Clock::time_point> NextDue() const;

    // The unwritten rest of the first piece, when it may be written at `now`; else empty.
    std::string_view Due(Clock::time_point now) const;

    // Marks `count` bytes of the first piece written at `now`.
    void Consume(std::size_t count, Clock::time_point now);

    // Bytes queued in all.
    std::size_t Size() const { return size_; }

private:
    struct Piece {
        std::string bytes;
        std::size_t written = 0;
        // A reply's first piece has a start time; the others wait `gap` after the one
        // before them has gone out, which fixes their start time only then.
        std::optional<Clock::time_point> due;
    };

    Pacing pacing_;
    std::deque<Piece> pieces_;
    std::size_t size_ = 0;
};

} // namespace vdev
