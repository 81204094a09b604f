#include "exchange/FrameLog.h"

#include <gtest/gtest.h>

using namespace std::string_literals;
using FrameLog::TFrameLog;

namespace {

const auto& Modbus() {
    return CrcPresets::ByName("CRC-16/MODBUS");
}

// The reader's full read, as the port component takes it.
constexpr std::size_t FULL_READ = 2048;

// Frames in, rows out: a send and the blocks that answer it, each row as the log saves it.
TEST(FrameLog, FramesInRowsOut) {
    TFrameLog log(1 << 20, FULL_READ);
    const std::int64_t noon = 12LL * 3600 * 1000;
    // A block before any send has no time since one.
    log.AddReceived("\x7F"s, noon, 1000, Modbus());
    log.AddSent("\x01\x03\x00\x00\x00\x01\x84\x0A"s, noon + 5, 2000, Modbus());
    log.AddReceived("\x01\x03\x02\x00\x2A\x39\x9B"s, noon + 48, 2043, Modbus());
    log.AddReceived("AB\tc\r\n\x00\xFF"s, 86399999, 2150, Modbus());

    const std::string rows[] = {
        "12:00:00.000\tReceived\t1\t7F\t.\t\tnone",
        "12:00:00.005\tSent\t8\t01 03 00 00 00 01 84 0A\t........\t\t",
        "12:00:00.048\tReceived\t7\t01 03 02 00 2A 39 9B\t....*9.\t43\tgood",
        "23:59:59.999\tReceived\t8\t41 42 09 63 0D 0A 00 FF\tAB.c....\t150\tbad",
    };
    ASSERT_EQ(log.Size(), std::size(rows));
    for (std::size_t i = 0; i < log.Size(); ++i)
        EXPECT_EQ(FrameLog::TsvLine(log.At(i)), rows[i]) << "row " << i;
    EXPECT_EQ(FrameLog::TsvHeading(), "Time\tDirection\tBytes\tHex\tText\tSince send (ms)\tCRC");
    EXPECT_EQ(log.Dropped(), 0u);
}

// The text column's edges: the printable range is 32 (space) to 126 (~), both kept.
TEST(FrameLog, PrintableRangeKeepsItsEdges) {
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"\x1F\x20\x21"s, ". !"},
        {"\x7D\x7E\x7F"s, "}~."},
        {"~~"s, "~~"},
        {"\x00\x80\xFF"s, "..."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FrameLog::PrintableText(c.bytes), c.text) << FrameLog::PrintableText(c.bytes);
}

TEST(FrameLog, EmptyBlockHasEmptyCells) {
    TFrameLog log(1 << 20, FULL_READ);
    const auto& frame = log.AddSent(""s, 0, 0, Modbus());
    EXPECT_EQ(FrameLog::TsvLine(frame), "00:00:00.000\tSent\t0\t\t\t\t");
}

// The budget: lines past it are dropped oldest first, in one batch down to seven eighths,
// and the count of dropped lines only grows.
TEST(FrameLog, BudgetDropsOldestAndCounts) {
    const std::size_t each = TFrameLog::FrameCost({0, FrameLog::TDirection::Sent, "x"s, {}, {}});
    // Room for exactly eight one-byte lines.
    TFrameLog log(8 * each, FULL_READ);
    const struct {
        int add;               // lines added in this step, one byte each
        std::size_t excess;    // what the log asks to drop afterwards
        std::size_t size;      // lines kept once that is dropped
        std::uint64_t dropped; // lines dropped so far
    } steps[] = {
        {8, 0, 8, 0}, // at the budget: nothing goes
        {1, 2, 7, 2}, // one over: down to 7 of 8 lines
        {1, 0, 8, 2},    {1, 2, 7, 4},
        {20, 20, 7, 24}, // a burst without dropping in between goes in one batch
    };
    int next = 0;
    for (const auto& step : steps) {
        for (int i = 0; i < step.add; ++i) {
            log.AddSent(std::string(1, static_cast<char>('a' + next % 26)), next, next, Modbus());
            ++next;
        }
        EXPECT_EQ(log.Excess(), step.excess);
        log.DropOldest(log.Excess());
        EXPECT_EQ(log.Size(), step.size);
        EXPECT_EQ(log.Dropped(), step.dropped);
        EXPECT_LE(log.UsedBytes(), log.BudgetBytes());
    }
    // The newest lines are the ones kept.
    EXPECT_EQ(log.At(log.Size() - 1).Bytes,
              std::string(1, static_cast<char>('a' + (next - 1) % 26)));
    log.Clear();
    EXPECT_EQ(log.Size(), 0u);
    EXPECT_EQ(log.Dropped(), 0u);
    EXPECT_EQ(log.UsedBytes(), 0u);
}

TEST(FrameLog, SinceSendCountsFromTheLatestSend) {
    TFrameLog log(1 << 20, FULL_READ);
    log.AddSent("\x01"s, 0, 100, Modbus());
    EXPECT_EQ(log.AddReceived("\x02"s, 0, 130, Modbus()).SinceSendMs, 30);
    EXPECT_EQ(log.AddReceived("\x03"s, 0, 250, Modbus()).SinceSendMs, 150);
    log.AddSent("\x01"s, 0, 300, Modbus());
    EXPECT_EQ(log.AddReceived("\x04"s, 0, 301, Modbus()).SinceSendMs, 1);
}

// A reply is judged once, over all its blocks, with the preset of the send it answers;
// its blocks before the last, and a last block that may yet be followed, carry no mark.
TEST(FrameLog, ReplyJudgedWholeOnceWithTheSendsPreset) {
    const auto& umts = CrcPresets::Default();
    // 3,002 bytes with a good MODBUS CRC, as the reader delivers them: 2,048 + 954.
    std::string reply(3000, '\0');
    for (std::size_t i = 0; i < reply.size(); ++i)
        reply[i] = static_cast<char>(i * 7);
    reply += Modbus().Appended(Modbus().Compute(reply));
    const std::string head = reply.substr(0, FULL_READ);
    const std::string rest = reply.substr(FULL_READ);

    TFrameLog log(1 << 24, FULL_READ);
    log.AddSent("\x01\x03"s, 0, 0, Modbus());
    // Chosen preset changed by the time it comes: the send's still judges it.
    EXPECT_FALSE(log.AddReceived(head, 0, 10, umts).Crc.has_value());
    EXPECT_EQ(log.Pending(), 1u);
    EXPECT_EQ(FrameLog::CellText(log.At(1), FrameLog::colCrc), "");
    EXPECT_EQ(log.AddReceived(rest, 0, 20, umts).Crc, CrcPresets::TCrcMark::Good);
    EXPECT_EQ(log.Pending(), 0u);
    EXPECT_FALSE(log.At(1).Crc.has_value());
    EXPECT_EQ(FrameLog::CellText(log.At(2), FrameLog::colCrc), "good");

    // A block after the reply ended begins one of its own.
    EXPECT_EQ(log.AddReceived("\x01\x02\x03"s, 0, 30, umts).Crc, CrcPresets::TCrcMark::Bad);

    // A reply of whole reads ends at the next send, which marks its last block.
    const std::string full = reply.substr(0, FULL_READ - 2) +
                             Modbus().Appended(Modbus().Compute(reply.substr(0, FULL_READ - 2)));
    log.AddSent("\x02"s, 0, 40, Modbus());
    log.AddReceived(full, 0, 50, umts);
    EXPECT_EQ(log.Pending(), 1u);
    // The budget never takes a line that may still change.
    log.DropOldest(log.Size());
    EXPECT_EQ(log.Size(), 1u);
    log.AddSent("\x03"s, 0, 60, umts);
    EXPECT_EQ(log.At(0).Crc, CrcPresets::TCrcMark::Good);
    EXPECT_FALSE(log.At(1).Crc.has_value());

    // Or when it is ended (the window closes) with what it has.
    log.AddReceived(head, 0, 70, Modbus());
    log.EndReply();
    EXPECT_EQ(log.At(2).Crc, CrcPresets::TCrcMark::Bad);
    EXPECT_EQ(log.Pending(), 0u);
}

// While a run takes reads as they come, a reply in short pieces is judged once, whole,
// where the run says it ended; afterwards short blocks end replies again.
TEST(FrameLog, ARunEndsRepliesOfShortPieces) {
    const std::string reply =
        "\x01\x03\x02\x00\x2A"s + Modbus().Appended(Modbus().Compute("\x01\x03\x02\x00\x2A"s));
    TFrameLog log(1 << 24, FULL_READ);
    log.SetCallerEndsReplies(true);
    log.AddSent("\x01\x03"s, 0, 0, Modbus());
    EXPECT_FALSE(log.AddReceived(reply.substr(0, 3), 0, 10, Modbus()).Crc.has_value());
    EXPECT_FALSE(log.AddReceived(reply.substr(3), 0, 20, Modbus()).Crc.has_value());
    EXPECT_EQ(log.Pending(), 1u);
    log.EndReply();
    EXPECT_FALSE(log.At(1).Crc.has_value());
    EXPECT_EQ(log.At(2).Crc, CrcPresets::TCrcMark::Good);

    // Switched off with a reply under way: it ends there.
    log.AddReceived("\x05\x06\x07"s, 0, 30, Modbus());
    EXPECT_EQ(log.Pending(), 1u);
    log.SetCallerEndsReplies(false);
    EXPECT_EQ(log.Pending(), 0u);
    EXPECT_EQ(log.At(3).Crc, CrcPresets::TCrcMark::Bad);
    EXPECT_EQ(log.AddReceived(reply, 0, 40, Modbus()).Crc, CrcPresets::TCrcMark::Good);
}

TEST(FrameLog, OnlyAShortBlockEndsAReply) {
    EXPECT_TRUE(FrameLog::EndsReply(0, FULL_READ));
    EXPECT_TRUE(FrameLog::EndsReply(FULL_READ - 1, FULL_READ));
    EXPECT_FALSE(FrameLog::EndsReply(FULL_READ, FULL_READ));
}

} // namespace
