/*
 * Collects bytes in one pending buffer and hands them out as frames, cut by silence or by size.
 * Add moves the last-byte time from which Deadline and TakeDue measure the gap.
 */
#include "tools/vdev/Framer.h"

#include <algorithm>
#include <utility>

namespace vdev {

std::vector<std::string> Framer::Add(std::string_view bytes, Clock::time_point now) {
    std::vector<std::string> done;
    // Must come before the append, or bytes that follow the gap would join the frame it ended.
    if (auto due = TakeDue(now))
        done.push_back(std::move(*due));
    while (!bytes.empty()) {
        // At least 1, since a full buffer is emptied at once, so the loop always advances.
        const std::size_t take = std::min(bytes.size(), MAX_FRAME_SIZE - pending_.size());
        pending_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (pending_.size() == MAX_FRAME_SIZE)
            done.push_back(std::exchange(pending_, {}));
    }
    lastByte_ = now;
    return done;
}

std::optional<Clock::time_point> Framer::Deadline() const {
    if (pending_.empty())
        return std::nullopt;
    return lastByte_ + gap_;
}

std::optional<std::string> Framer::TakeDue(Clock::time_point now) {
    if (pending_.empty() || now < lastByte_ + gap_)
        return std::nullopt;
    return std::exchange(pending_, {});
}

} // namespace vdev
