// The traffic log's lines without Qt: one record per block sent or received, its columns
// as text, and a store bounded by a memory budget that drops its oldest lines and counts
// them. A reply is every block received from one send to the next, or until the reader
// ends a read short of its full size (the line was quiet for the read interval), or, while
// a run decides where replies end, until the run says so; its CRC is judged once, over all
// its bytes, and shown on its last block.
#pragma once

#include "exchange/CrcPresets.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace FrameLog {

enum class TDirection { Sent, Received };

struct TFrame {
    std::int64_t TimeOfDayMs = 0; // local time, ms since midnight, when the block was logged
    TDirection Direction = TDirection::Sent;
    std::string Bytes;
    // Received blocks only: ms since the last send, when there was one.
    std::optional<std::int64_t> SinceSendMs;
    // Received blocks only: the mark of the whole reply, on the block that ended it, with
    // the preset its command was sent with. Empty on the reply's other blocks, on a block
    // whose reply may go on, and on sends.
    std::optional<CrcPresets::TCrcMark> Crc;
};

// Whether a block ends its reply: the reader fills its whole buffer only when more bytes
// were waiting, so a full block may be followed by more of the same reply.
bool EndsReply(std::size_t blockBytes, std::size_t fullRead);

enum TColumn {
    colTime,
    colDirection,
    colCount,
    colHex,
    colText,
    colSinceSend,
    colCrc,
    COLUMN_COUNT
};

std::string ColumnHeading(int column);
// The cell as the log shows and saves it; hex is every byte, exact.
std::string CellText(const TFrame& frame, int column);
// "HH:MM:SS.mmm".
std::string TimeOfDayText(std::int64_t msSinceMidnight);
// Bytes 32 to 126 as they are, every other byte as ".".
std::string PrintableText(std::string_view bytes);
// The columns joined by tabs, no line end. No cell holds a tab or a line break.
std::string TsvLine(const TFrame& frame);
std::string TsvHeading();

class TFrameLog {
public:
    // budgetBytes: what the lines may take, counted by FrameCost. fullRead: the most bytes
    // the reader takes at once (see EndsReply).
    TFrameLog(std::size_t budgetBytes, std::size_t fullRead);

    static std::size_t FrameCost(const TFrame& frame);

    // Append the block; the log does not drop anything yet (see Excess). A send ends the
    // reply under way; its preset (the one its command was staged with) judges the
    // replies that follow it. unsentPreset judges blocks that come before any send.
    const TFrame& AddSent(std::string bytes, std::int64_t timeOfDayMs, std::int64_t monoMs,
                          const CrcPresets::TCrcPreset& preset);
    const TFrame& AddReceived(std::string bytes, std::int64_t timeOfDayMs, std::int64_t monoMs,
                              const CrcPresets::TCrcPreset& unsentPreset);
    // For a caller that times blocks itself, as the device's time since the send they answer.
    const TFrame& AddReceivedSince(std::string bytes, std::int64_t timeOfDayMs,
                                   std::optional<std::int64_t> sinceSendMs,
                                   const CrcPresets::TCrcPreset& unsentPreset);
    // The reply under way ends with what it has (the port closed, the log is being kept).
    void EndReply();
    // On while a run takes the port's reads as they come: a short block then tells nothing
    // of its reply's end, and a reply ends only at a send or EndReply. Off: the reply under
    // way ends, and short blocks end replies again.
    void SetCallerEndsReplies(bool on);
    // 1 while the newest line is a block whose reply may go on, and so may still get its
    // mark; 0 otherwise. The lines before it are final.
    std::size_t Pending() const { return reply_ && !frames_.empty() ? 1 : 0; }

    // How many of the oldest lines to drop now: none while within the budget; once over it,
    // enough to bring it down to seven eighths, so drops come in batches and a view need
    // not shift its rows for every new line.
    std::size_t Excess() const;
    // Drops at most the final lines.
    void DropOldest(std::size_t count);

    std::size_t Size() const { return frames_.size(); }
    const TFrame& At(std::size_t index) const { return frames_[index]; }
    std::uint64_t Dropped() const { return dropped_; }
    std::size_t UsedBytes() const { return used_; }
    std::size_t BudgetBytes() const { return budget_; }
    void Clear();

private:
    const TFrame& Add(TFrame frame);

    std::size_t budget_;
    std::size_t fullRead_;
    std::size_t used_ = 0;
    std::uint64_t dropped_ = 0;
    std::optional<std::int64_t> lastSendMono_;
    const CrcPresets::TCrcPreset* sendPreset_ = nullptr;
    std::optional<CrcPresets::TRunningMark> reply_; // the reply under way
    bool callerEnds_ = false;
    std::deque<TFrame> frames_;
};

} // namespace FrameLog
