// How a port's reads and writes run under COMMTIMEOUTS, as the serial driver runs them:
// the read's special cases, its interval timer and the totals. No system calls: each
// backend keeps the times its own way.
#pragma once

#include "platform/Comm.h"

#include <chrono>
#include <optional>

namespace platform::commtimeouts {

using Clock = std::chrono::steady_clock;

// Windows refuses one combination: all three read time-outs MAXDWORD.
bool Allowed(const COMMTIMEOUTS& timeouts);

// When a read or write of `count` bytes started at `start` times out under the total
// time-out's multiplier and constant (ms); none when both are 0 or the time is beyond years.
std::optional<Clock::time_point> TotalDeadline(Clock::time_point start, DWORD multiplier,
                                               DWORD constant, DWORD count);

// How one read of `count` bytes started at `start` ends.
struct ReadPlan {
    bool immediate = false; // take what is there, even nothing
    bool anyByte = false;   // complete as soon as one byte is in
    // Complete once bytes are in and this much time passes with no new one.
    std::optional<Clock::duration> interval;
    // Complete with what is in, even nothing.
    std::optional<Clock::time_point> totalDeadline;
};
ReadPlan PlanRead(const COMMTIMEOUTS& timeouts, DWORD count, Clock::time_point start);

} // namespace platform::commtimeouts
