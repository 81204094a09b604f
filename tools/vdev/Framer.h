// Cuts the incoming bytes into requests: a request ends when the line stays silent for
// the frame gap, or when it reaches MAX_FRAME_SIZE bytes without one.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vdev {

using Clock = std::chrono::steady_clock;

class Framer {
public:
    // Far beyond any register read; keeps a peer that never pauses from growing us.
    static constexpr std::size_t MAX_FRAME_SIZE = 4096;

    explicit Framer(std::chrono::milliseconds gap) : gap_(gap) {}

    // Takes bytes that arrived at `now`. Gives back the frames this completes: the one
    // before, if its gap had already passed, and every one that filled up.
    std::vector<std::string> Add(std::string_view bytes, Clock::time_point now);

    // When the pending frame ends if nothing more arrives; none while nothing is pending.
    std::optional<Clock::time_point> Deadline() const;

    // The pending frame, once its gap has passed at `now`.
    std::optional<std::string> TakeDue(Clock::time_point now);

private:
    std::chrono::milliseconds gap_;
    std::string pending_;
    Clock::time_point lastByte_{};
};

} // namespace vdev
