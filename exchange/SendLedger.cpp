#include "exchange/SendLedger.h"

namespace Replies {

void TSendLedger::Sent(std::uint64_t number, int row) {
    if (row >= 0) {
        for (TSend& send : sends_)
            if (send.Row == row)
                send.Row = -1;
    }
    sends_.push_back({number, row, std::nullopt});
    if (sends_.size() > MAX_SENDS)
        sends_.pop_front();
}

void TSendLedger::Written(std::uint64_t number, Clock::time_point at) {
    // The writer takes its blocks in order: one not written before this one was dropped
    // unwritten (a close purged it).
    std::erase_if(sends_,
                  [number](const TSend& send) { return send.Number < number && !send.WrittenAt; });
    for (TSend& send : sends_) {
        if (send.Number == number) {
            send.WrittenAt = at;
            return;
        }
    }
}

std::optional<TOwner> TSendLedger::Received(std::optional<Clock::time_point> firstByte) {
    const Clock::time_point at = firstByte.value_or(Clock::time_point::max());
    // The latest send written no later than the block began.
    auto owner = sends_.end();
    for (auto it = sends_.begin(); it != sends_.end(); ++it) {
        if (it->WrittenAt && *it->WrittenAt <= at)
            owner = it;
    }
    if (owner == sends_.end())
        return std::nullopt;
    TOwner result;
    result.Number = owner->Number;
    result.Row = owner->Row;
    result.First = !owner->Answered;
    if (firstByte)
        result.SinceWrite =
            std::chrono::duration_cast<std::chrono::microseconds>(*firstByte - *owner->WrittenAt);
    owner->Answered = true;
    // Blocks come in the order they began, so no later one belongs to an earlier send.
    sends_.erase(sends_.begin(), owner);
    return result;
}

void TSendLedger::ForgetRows() {
    for (TSend& send : sends_)
        send.Row = -1;
}

} // namespace Replies
