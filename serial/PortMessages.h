// The messages between TComm and its reader and writer threads, and the values they carry.
// A message's block is one LocalAlloc of count + 1 bytes: the payload, then a zero byte.
#pragma once

#include "platform/Messages.h"
#include "platform/Types.h"

#include <chrono>
#include <cstdint>
#include <optional>

// To NotifyWindow, on the owner's thread.
inline constexpr platform::UINT UM_PORTDATA =
    platform::WM_USER + 1; // wParam n and the first byte's PortStamp::Short, lParam block
inline constexpr platform::UINT UM_PORTERROR = platform::WM_USER + 2; // lParam CE_ flags
// lParam: the open it belongs to (see TComm), so that a late one never closes a later open.
inline constexpr platform::UINT UM_PORTHANGUP = platform::WM_USER + 3;
inline constexpr platform::UINT UM_PORTMODEM = platform::WM_USER + 4; // lParam MODEM_EVENT_*
inline constexpr platform::UINT UM_PORTSENDIDLE = platform::WM_USER + 5;
// A block has been written completely: wParam its number, lParam the stamp of that moment.
inline constexpr platform::UINT UM_PORTWRITTEN = platform::WM_USER + 6;
// To the writer thread's own queue; shares its value with UM_PORTDATA, the two never meet.
inline constexpr platform::UINT UM_PORTWRITE =
    platform::WM_USER + 1; // wParam n (PortStamp), lParam block

// What OpenPort hands each of the port's two threads before Start; never changed afterwards.
struct TPortHandOver {
    platform::HANDLE PortHandle = nullptr;
    platform::HANDLE CloseEvent = nullptr;
    platform::HWND NotifyWindow = nullptr;
    // Which open of the component the thread serves; carried by its hang-up request.
    platform::LPARAM OpenSerial = 0;

    // Asks the owner to close this open of the port, which has failed.
    void RequestHangup() const {
        platform::PostMessageA(NotifyWindow, UM_PORTHANGUP, 0, OpenSerial);
    }
};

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

inline constexpr platform::DWORD MODEM_EVENT_RING = 4;
inline constexpr platform::DWORD MODEM_EVENT_RLSD = 8;

// Every read asks for this many bytes, so no received block is longer.
inline constexpr platform::DWORD READ_BUFFER_SIZE = 2048;
