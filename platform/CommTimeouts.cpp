/*
 * Turns a port's COMMTIMEOUTS into the conditions that end one read or write. PlanRead sorts out
 * the MAXDWORD combinations and leaves the ordinary total to TotalDeadline, so that a backend only
 * has to wait. Nothing is kept between calls, and PlanRead does not repeat the check that Allowed
 * makes.
 */
#include "platform/CommTimeouts.h"

#include <cstdint>

namespace platform::commtimeouts {

bool Allowed(const COMMTIMEOUTS& t) {
    return !(t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
             t.ReadTotalTimeoutConstant == MAXDWORD);
}

std::optional<Clock::time_point> TotalDeadline(Clock::time_point start, DWORD multiplier,
                                               DWORD constant, DWORD count) {
    if (multiplier == 0 && constant == 0)
        return std::nullopt;
    // Beyond some years is never; it also keeps the clock arithmetic from overflowing.
    constexpr std::uint64_t kNever = std::uint64_t{1} << 38;
    // Dividing first bounds the product: with multiplier MAXDWORD the quotient is 64, so a count
    // of 65 already means no deadline.
    if (multiplier != 0 && count > kNever / multiplier)
        return std::nullopt;
    const std::uint64_t ms = std::uint64_t{multiplier} * count + constant;
    if (ms >= kNever)
        return std::nullopt;
    return start + std::chrono::milliseconds(ms);
}

ReadPlan PlanRead(const COMMTIMEOUTS& t, DWORD count, Clock::time_point start) {
    ReadPlan plan;
    plan.immediate = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
                     t.ReadTotalTimeoutConstant == 0;
    plan.anyByte = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
                   t.ReadTotalTimeoutConstant > 0 && t.ReadTotalTimeoutConstant < MAXDWORD;
    if (t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != MAXDWORD)
        plan.interval = std::chrono::milliseconds(t.ReadIntervalTimeout);
    // The any-byte case takes its constant alone, since its MAXDWORD multiplier is a marker;
    // otherwise multiplier 2, constant 50 and count 100 give start + 250 ms.
    plan.totalDeadline =
        plan.anyByte
            ? std::optional(start + std::chrono::milliseconds(t.ReadTotalTimeoutConstant))
            : TotalDeadline(start, t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant, count);
    return plan;
}

} // namespace platform::commtimeouts
