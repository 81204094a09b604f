// The time stamps and counts that travel in a port message's wParam.
#pragma once

#include "platform/Types.h"

#include <chrono>
#include <cstdint>
#include <optional>

// UM_PORTDATA's wParam holds the block's count in its low 16 bits and, above them, the
// stamp of its first byte; UM_PORTWRITE's holds the count and, above it, the block's number.
namespace PortStamp {
static_assert(sizeof(platform::WPARAM) >= 8, "a stamp needs the upper 48 bits of wParam");
using Clock = std::chrono::steady_clock;
// Microseconds on the steady clock; 0 stands for a time not known.
inline std::uint64_t Of(Clock::time_point at) {
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch());
    return micros.count() > 0 ? static_cast<std::uint64_t>(micros.count()) : 1;
}
inline std::optional<Clock::time_point> At(std::uint64_t stamp) {
    if (stamp == 0)
        return std::nullopt;
    return Clock::time_point(std::chrono::microseconds(stamp));
}
// A first-byte stamp travels in the 48 bits above its block's count: Short keeps its low
// 48 bits (never 0) and Near puts back the rest from the time it is read at, so no stamp
// wraps whatever the uptime, as long as it is read within four years of being made.
inline constexpr unsigned SHORT_BITS = 48;
inline constexpr std::uint64_t SHORT_MASK = (std::uint64_t{1} << SHORT_BITS) - 1;
inline std::uint64_t Short(std::uint64_t stamp) {
    const std::uint64_t low = stamp & SHORT_MASK;
    return low != 0 ? low : 1;
}
inline std::optional<Clock::time_point> Near(std::uint64_t shortStamp, Clock::time_point now) {
    if (shortStamp == 0)
        return std::nullopt;
    const std::uint64_t half = std::uint64_t{1} << (SHORT_BITS - 1);
    const std::uint64_t reference = Of(now);
    std::uint64_t full = (reference & ~SHORT_MASK) | (shortStamp & SHORT_MASK);
    if (full > reference + half)
        full -= SHORT_MASK + 1;
    else if (full + half < reference)
        full += SHORT_MASK + 1;
    return Clock::time_point(std::chrono::microseconds(full));
}
inline platform::WPARAM Pack(platform::DWORD count, std::uint64_t above) {
    return static_cast<platform::WPARAM>(count & 0xFFFF) |
           static_cast<platform::WPARAM>(above << 16);
}
inline platform::DWORD Count(platform::WPARAM wParam) {
    return static_cast<platform::DWORD>(wParam & 0xFFFF);
}
inline std::uint64_t Above(platform::WPARAM wParam) {
    return static_cast<std::uint64_t>(wParam) >> 16;
}
} // namespace PortStamp
