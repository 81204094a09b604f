// The traffic log's lines without Qt: one record per block sent or received, its columns
// as text, and a store bounded by a memory budget that drops its oldest lines and counts
// them.
#pragma once

#include "exchange/CrcPreset.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace Frames {

enum class TDirection { Sent, Received };

struct TFrame {
    std::int64_t TimeOfDayMs = 0; // local time, ms since midnight, when the block was logged
    TDirection Direction = TDirection::Sent;
    std::string Bytes;
    // Received blocks only: ms since the last send, when there was one.
    std::optional<std::int64_t> SinceSendMs;
    // Received blocks only, against the preset chosen when it arrived; None for sends.
    CrcPresets::TCrcMark Crc = CrcPresets::TCrcMark::None;
};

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
    // budgetBytes: what the lines may take, counted by FrameCost.
    explicit TFrameLog(std::size_t budgetBytes);

    static std::size_t FrameCost(const TFrame& frame);

    // Append the block; the log does not drop anything yet (see Excess).
    const TFrame& AddSent(std::string bytes, std::int64_t timeOfDayMs, std::int64_t monoMs);
    const TFrame& AddReceived(std::string bytes, std::int64_t timeOfDayMs, std::int64_t monoMs,
                              const CrcPresets::TCrcPreset& preset);
    // For a caller that times blocks itself, as the device's time since the send they answer.
    const TFrame& AddReceivedSince(std::string bytes, std::int64_t timeOfDayMs,
                                   std::optional<std::int64_t> sinceSendMs,
                                   const CrcPresets::TCrcPreset& preset);

    // How many of the oldest lines to drop now: none while within the budget; once over it,
    // enough to bring it down to seven eighths, so drops come in batches and a view need
    // not shift its rows for every new line.
    std::size_t Excess() const;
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
    std::size_t used_ = 0;
    std::uint64_t dropped_ = 0;
    std::optional<std::int64_t> lastSendMono_;
    std::deque<TFrame> frames_;
};

} // namespace Frames
