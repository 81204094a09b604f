/*
 * Turns traffic blocks into column text and keeps them in a deque whose cost is weighed against a
 * budget. Sent and received blocks both pass through Add, which charges their cost; received ones
 * also feed a running CRC mark, which EndReply writes onto the newest line. Appending never
 * removes a line: the owner asks Excess for a count and hands it to DropOldest. Both spare the
 * newest line while its reply is open, because its mark is still to come.
 */
#include "exchange/FrameLog.h"

#include "exchange/func.h"

#include <cstdio>

namespace FrameLog {

std::string ColumnHeading(int column) {
    switch (column) {
    case colTime:
        return "Time";
    case colDirection:
        return "Direction";
    case colCount:
        return "Bytes";
    case colHex:
        return "Hex";
    case colText:
        return "Text";
    case colSinceSend:
        return "Since send (ms)";
    case colCrc:
        return "CRC";
    default:
        return {};
    }
}

// The remainder keeps the sign of its dividend, so a day is added and the remainder taken again:
// -1 becomes 86399999 and prints as 23:59:59.999, while 86400000 wraps to 00:00:00.000.
std::string TimeOfDayText(std::int64_t ms) {
    // A negative time (a clock set back) must not spill minus signs into the fields.
    ms = ((ms % 86400000) + 86400000) % 86400000;
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", static_cast<int>(ms / 3600000),
                  static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60),
                  static_cast<int>(ms % 1000));
    return text;
}

std::string PrintableText(std::string_view bytes) {
    std::string text(bytes);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126)
            c = '.';
    return text;
}

std::string CellText(const TFrame& frame, int column) {
    const bool received = frame.Direction == TDirection::Received;
    switch (column) {
    case colTime:
        return TimeOfDayText(frame.TimeOfDayMs);
    case colDirection:
        return received ? "Received" : "Sent";
    case colCount:
        return std::to_string(frame.Bytes.size());
    case colHex:
        return func::HexText(frame.Bytes);
    case colText:
        return PrintableText(frame.Bytes);
    case colSinceSend:
        // A reply in the same millisecond shows "0"; only a block with no known send gets an empty
        // cell.
        return frame.SinceSendMs ? std::to_string(*frame.SinceSendMs) : std::string();
    case colCrc:
        if (!received)
            return {};
        if (!frame.Crc)
            return {};
        switch (*frame.Crc) {
        case CrcPresets::TCrcMark::Good:
            return "good";
        case CrcPresets::TCrcMark::Bad:
            return "bad";
        case CrcPresets::TCrcMark::None:
            return "none";
        }
        return {};
    default:
        return {};
    }
}

// Walks the column numbers from 0, so a new column needs a case in both CellText and
// ColumnHeading, or it comes out empty. The tab is added even before an empty cell, which keeps
// later cells in their columns.
std::string TsvLine(const TFrame& frame) {
    std::string line;
    for (int column = 0; column < COLUMN_COUNT; ++column) {
        if (column > 0)
            line += '\t';
        line += CellText(frame, column);
    }
    return line;
}

std::string TsvHeading() {
    std::string line;
    for (int column = 0; column < COLUMN_COUNT; ++column) {
        if (column > 0)
            line += '\t';
        line += ColumnHeading(column);
    }
    return line;
}

bool EndsReply(std::size_t blockBytes, std::size_t fullRead) {
    return blockBytes < fullRead;
}

TFrameLog::TFrameLog(std::size_t budgetBytes, std::size_t fullRead)
    : budget_(budgetBytes), fullRead_(fullRead) {}

// Add charges this sum and DropOldest takes it back, so a stored frame's Bytes must keep their
// size or used_ drifts.
std::size_t TFrameLog::FrameCost(const TFrame& frame) {
    return sizeof(TFrame) + frame.Bytes.size();
}

const TFrame& TFrameLog::AddSent(std::string bytes, std::int64_t timeOfDayMs, std::int64_t monoMs,
                                 const CrcPresets::TCrcPreset& preset) {
    // Must run before the send is added: the mark goes to the newest line, which is still the
    // reply's last block here.
    EndReply();
    lastSendMono_ = monoMs;
    sendPreset_ = &preset;
    return Add({timeOfDayMs, TDirection::Sent, std::move(bytes), std::nullopt, std::nullopt});
}

const TFrame& TFrameLog::AddReceived(std::string bytes, std::int64_t timeOfDayMs,
                                     std::int64_t monoMs,
                                     const CrcPresets::TCrcPreset& unsentPreset) {
    std::optional<std::int64_t> since;
    if (lastSendMono_)
        since = monoMs - *lastSendMono_;
    return AddReceivedSince(std::move(bytes), timeOfDayMs, since, unsentPreset);
}

const TFrame& TFrameLog::AddReceivedSince(std::string bytes, std::int64_t timeOfDayMs,
                                          std::optional<std::int64_t> sinceSendMs,
                                          const CrcPresets::TCrcPreset& unsentPreset) {
    // The preset is fixed at a reply's first block and holds until the reply ends.
    if (!reply_)
        reply_.emplace(sendPreset_ ? *sendPreset_ : unsentPreset);
    reply_->Add(bytes);
    // Worked out before the bytes are moved into the frame below; the reply is ended only after
    // that, so the mark lands on this block.
    const bool ends = !callerEnds_ && EndsReply(bytes.size(), fullRead_);
    Add({timeOfDayMs, TDirection::Received, std::move(bytes), sinceSendMs, std::nullopt});
    if (ends)
        EndReply();
    return frames_.back();
}

void TFrameLog::SetCallerEndsReplies(bool on) {
    if (!on)
        EndReply();
    callerEnds_ = on;
}

void TFrameLog::EndReply() {
    if (!reply_)
        return;
    // The reply's last block is the newest line, unless the budget took it.
    if (Pending() > 0)
        frames_.back().Crc = reply_->Mark();
    reply_.reset();
}

const TFrame& TFrameLog::Add(TFrame frame) {
    used_ += FrameCost(frame);
    frames_.push_back(std::move(frame));
    return frames_.back();
}

std::size_t TFrameLog::Excess() const {
    if (used_ <= budget_)
        return 0;
    // With a budget of 800 and nine lines of 100, the target is 700 and the count is 2; at exactly
    // 800 nothing would be dropped.
    const std::size_t target = budget_ - budget_ / 8;
    std::size_t count = 0;
    std::size_t used = used_;
    while (count < frames_.size() - Pending() && used > target)
        used -= FrameCost(frames_[count++]);
    return count;
}

void TFrameLog::DropOldest(std::size_t count) {
    count = std::min(count, frames_.size() - Pending());
    for (std::size_t i = 0; i < count; ++i)
        used_ -= FrameCost(frames_[i]);
    frames_.erase(frames_.begin(), frames_.begin() + static_cast<std::ptrdiff_t>(count));
    dropped_ += count;
}

// The last send's time and preset stay, so blocks received after a clear are still timed from that
// send and judged by its preset.
void TFrameLog::Clear() {
    frames_.clear();
    reply_.reset();
    used_ = 0;
    dropped_ = 0;
}

} // namespace FrameLog
