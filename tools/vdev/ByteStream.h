// The steady stream of --stream: the counting pattern 00 01 ... FF 00 01 ..., released at
// a fixed rate. A byte is only counted as sent once written, so a line that stalls delays
// the pattern and never tears a hole in it.
#pragma once

#include "tools/vdev/Framer.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vdev {

class ByteStream {
public:
    // How long the stream sleeps at least between two writes: high rates then go out in
    // runs instead of waking the process for every byte.
    static constexpr std::chrono::milliseconds TICK{10};

    ByteStream(std::uint32_t bytesPerSecond, Clock::time_point start);

    // The bytes owed by `now`, not yet written. After a stall at most about 50 ms worth
    // are owed, so the line does not receive one large catch-up burst.
    std::string Owed(Clock::time_point now);

    // Counts `count` bytes of what Owed gave as written.
    void Sent(std::size_t count);

    // When to write next, written or not at `now`.
    Clock::time_point NextWrite(Clock::time_point now) const;

    // How many bytes of the pattern have been sent in all.
    std::uint64_t Position() const { return position_; }

private:
    // Credit is kept in byte-nanoseconds per second, so no fraction of a byte is lost
    // between two wake-ups.
    static constexpr std::int64_t UNIT = 1000000000;

    std::int64_t rate_;
    std::int64_t credit_ = 0;
    std::int64_t creditCap_;
    Clock::time_point last_;
    std::uint64_t position_ = 0;
};

} // namespace vdev
