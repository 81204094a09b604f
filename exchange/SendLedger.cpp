#include "exchange/SendLedger.h"

#include <algorithm>

namespace SendLedger {

void TSendLedger::Sent(std::uint64_t number, int row, Clock::time_point queuedAt) {
    if (row >= 0) {
        for (TSend& send : sends_)
            if (send.Row == row)
                send.Row = -1;
    }
    sends_.push_back({number, row, queuedAt, std::nullopt, std::nullopt});
    if (sends_.size() > MAX_SENDS)
        sends_.pop_front();
}

std::optional<std::chrono::microseconds> TSendLedger::Since(const TSend& send,
                                                            std::optional<Clock::time_point> at) {
    if (!at || !send.WrittenAt)
        return std::nullopt;
    // A thread that stamps a write's end may run only after the device has answered.
    return std::max(std::chrono::microseconds(0),
                    std::chrono::duration_cast<std::chrono::microseconds>(*at - *send.WrittenAt));
}

std::optional<TOwner> TSendLedger::Written(std::uint64_t number, Clock::time_point at) {
    // The writer takes its blocks in order: one not written before this one was dropped
    // unwritten.
    std::erase_if(sends_,
                  [number](const TSend& send) { return send.Number < number && !send.WrittenAt; });
    for (TSend& send : sends_) {
        if (send.Number != number)
            continue;
        send.WrittenAt = at;
        if (!send.Answered || !send.FirstByte)
            return std::nullopt;
        return TOwner{send.Number, send.Row, true, Since(send, send.FirstByte)};
    }
    return std::nullopt;
}

std::optional<TOwner> TSendLedger::Received(std::optional<Clock::time_point> firstByte) {
    const Clock::time_point at = firstByte.value_or(Clock::time_point::max());
    // The latest send made no later than the block began.
    auto owner = sends_.end();
    for (auto it = sends_.begin(); it != sends_.end() && it->QueuedAt <= at; ++it)
        owner = it;
    if (owner == sends_.end())
        return std::nullopt;
    TOwner result{owner->Number, owner->Row, !owner->Answered, Since(*owner, firstByte)};
    if (!owner->Answered)
        owner->FirstByte = firstByte;
    owner->Answered = true;
    // Blocks come in the order they began, so no later one belongs to an earlier send.
    sends_.erase(sends_.begin(), owner);
    return result;
}

void TSendLedger::Closed() {
    std::erase_if(sends_, [](const TSend& send) { return !send.WrittenAt; });
}

void TSendLedger::ForgetRows() {
    for (TSend& send : sends_)
        send.Row = -1;
}

} // namespace SendLedger
