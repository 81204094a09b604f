// Which send a received block answers, and the device's time for it. A block belongs to
// the latest send handed to the port before the block's first byte came, so a reply still
// on its way to the window when the next command goes out stays with its own send. The
// device's time runs from the end of that send's write to the block's first byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace SendLedger {

using Clock = std::chrono::steady_clock;

struct TOwner {
    std::uint64_t Number = 0; // the send's number
    int Row = -1;             // the grid row it was staged from, or -1
    bool First = false;       // the first block of that send's reply
    // From the end of the send's write to the block's first byte (0 when the write's end
    // was stamped after the reply began); none while the write's end is not known.
    std::optional<std::chrono::microseconds> SinceWrite;
};

class TSendLedger {
public:
    // A send handed to the port at `queuedAt`: its number (they rise) and the row it came
    // from, or -1. The row's earlier sends no longer fill it.
    void Sent(std::uint64_t number, int row, Clock::time_point queuedAt);
    // The send's write completed at `at`. Earlier sends not written by now never will be.
    // When the send's reply had already begun, gives the reply's first block's owner with
    // its time, which could not be told before.
    std::optional<TOwner> Written(std::uint64_t number, Clock::time_point at);
    // A block whose first byte came at `firstByte` (none: not known, taken as now). None
    // when no send had been made by then.
    std::optional<TOwner> Received(std::optional<Clock::time_point> firstByte);
    // The port has closed: sends not yet written never will be.
    void Closed();
    // Every send forgets its row (the rows have been replaced).
    void ForgetRows();

private:
    struct TSend {
        std::uint64_t Number;
        int Row;
        Clock::time_point QueuedAt;
        std::optional<Clock::time_point> WrittenAt;
        std::optional<Clock::time_point> FirstByte; // of its reply's first block
        bool Answered = false;
    };
    static std::optional<std::chrono::microseconds> Since(const TSend& send,
                                                          std::optional<Clock::time_point> at);
    // A bound for a port that never writes (a device that holds the line).
    static constexpr std::size_t MAX_SENDS = 1024;

    std::deque<TSend> sends_; // by number
};

} // namespace SendLedger
