/*
 * Holds replies as pieces that go out strictly in order. Push cuts and queues them, Due shows what
 * may be written now, and Consume must be told what was written before the next piece can come up.
 */
#include "tools/vdev/ReplyQueue.h"

#include <utility>

namespace vdev {

void ReplyQueue::Push(const std::string& reply, Clock::time_point now) {
    if (reply.empty())
        return;
    // An unset chunk becomes the whole length, as a step of 0 would never end the loop. With chunk
    // 4, a reply of 10 bytes gives pieces of 4, 4 and 2.
    const std::size_t chunk = pacing_.chunk == 0 ? reply.size() : pacing_.chunk;
    for (std::size_t at = 0; at < reply.size(); at += chunk) {
        Piece piece;
        piece.bytes = reply.substr(at, chunk);
        if (at == 0)
            piece.due = now + pacing_.delay;
        pieces_.push_back(std::move(piece));
    }
    size_ += reply.size();
}

std::optional<Clock::time_point> ReplyQueue::NextDue() const {
    if (pieces_.empty())
        return std::nullopt;
    return pieces_.front().due;
}

std::string_view ReplyQueue::Due(Clock::time_point now) const {
    // The front piece always has a due time: Push sets it on a reply's first piece, Consume on a
    // later one that reaches the front.
    if (pieces_.empty() || now < *pieces_.front().due)
        return {};
    const Piece& piece = pieces_.front();
    return std::string_view(piece.bytes).substr(piece.written);
}

void ReplyQueue::Consume(std::size_t count, Clock::time_point now) {
    // Needs a non-empty queue, and a count no larger than what Due gave.
    Piece& piece = pieces_.front();
    piece.written += count;
    size_ -= count;
    if (piece.written < piece.bytes.size())
        return;
    pieces_.pop_front();
    if (!pieces_.empty() && !pieces_.front().due)
        pieces_.front().due = now + pacing_.gap;
}

} // namespace vdev
