/*
 * Checks the queue that holds replies until they may be sent. Push stamps a reply with its time,
 * Due gives the bytes that may go out now, and Consume reports how many really went. NextDue is
 * empty when nothing waits.
 */
#include "tools/vdev/ReplyQueue.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using vdev::Pacing;
using vdev::ReplyQueue;

const auto t0 = vdev::Clock::time_point{} + 1h;

TEST(ReplyQueue, UnpacedReplyGoesOutAtOnceAndMayBeWrittenPiecemeal) {
    ReplyQueue queue(Pacing{});
    EXPECT_FALSE(queue.NextDue());
    queue.Push("abcdef", t0);
    EXPECT_EQ(queue.Size(), 6u);
    EXPECT_EQ(queue.Due(t0), "abcdef");
    queue.Consume(4, t0); // a short write
    EXPECT_EQ(queue.Due(t0), "ef");
    queue.Consume(2, t0);
    EXPECT_EQ(queue.Size(), 0u);
    EXPECT_FALSE(queue.NextDue());
    EXPECT_EQ(queue.Due(t0 + 1s), "");
}

TEST(ReplyQueue, DelayHoldsTheStartAndGapsFollowEachWholeChunk) {
    // Chunks of 2 bytes, 10 ms between them and 50 ms before the first.
    ReplyQueue queue(Pacing{2, 10ms, 50ms});
    queue.Push("abcde", t0);
    EXPECT_EQ(queue.NextDue(), t0 + 50ms);
    EXPECT_EQ(queue.Due(t0 + 49ms), "");
    EXPECT_EQ(queue.Due(t0 + 50ms), "ab");

    // The gap runs from when a chunk has gone out in full, however late that was.
    queue.Consume(1, t0 + 70ms);
    // The chunk is half sent, so its rest is due without a new gap.
    EXPECT_EQ(queue.Due(t0 + 75ms), "b");
    queue.Consume(1, t0 + 80ms);
    // The chunk was finished at 80 ms, so the next is due at 80 + 10.
    EXPECT_EQ(queue.NextDue(), t0 + 90ms);
    EXPECT_EQ(queue.Due(t0 + 89ms), "");
    EXPECT_EQ(queue.Due(t0 + 90ms), "cd");
    queue.Consume(2, t0 + 90ms);
    EXPECT_EQ(queue.Due(t0 + 100ms), "e");
    queue.Consume(1, t0 + 100ms);
    EXPECT_EQ(queue.Size(), 0u);
}

TEST(ReplyQueue, RepliesKeepTheirOrderAndTheirOwnStart) {
    // A chunk size of 0 lets a reply go out in one piece.
    ReplyQueue queue(Pacing{0, 0ms, 30ms});
    queue.Push("first", t0);
    queue.Push("second", t0 + 10ms);
    EXPECT_EQ(queue.Size(), 11u);
    EXPECT_EQ(queue.Due(t0 + 30ms), "first");
    queue.Consume(5, t0 + 30ms);
    // "second" was pushed at 10 ms, so its own delay ends at 40 ms.
    EXPECT_EQ(queue.Due(t0 + 39ms), "");
    EXPECT_EQ(queue.Due(t0 + 40ms), "second");

    // A reply made while an earlier one is still held waits behind it.
    queue.Consume(6, t0 + 40ms);
    queue.Push("late", t0 + 40ms);
    queue.Push("later", t0 + 40ms);
    queue.Consume(4, t0 + 70ms);
    // Its delay ran while "late" was held, so it follows at once.
    EXPECT_EQ(queue.Due(t0 + 70ms), "later");
}

} // namespace
