/*
 * Checks how bytes are cut into frames by silence or by size. Add returns the frames that its call
 * completes, TakeDue hands over the pending one once its gap has passed, and Deadline says when
 * that will be.
 */
#include "tools/vdev/Framer.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using vdev::Framer;

const auto t0 = vdev::Clock::time_point{} + 1h;

TEST(Framer, ASilenceOfTheGapEndsTheFrame) {
    Framer framer(100ms);
    EXPECT_FALSE(framer.Deadline());
    EXPECT_TRUE(framer.Add("\x01\x03", t0).empty());
    EXPECT_TRUE(
        framer.Add(std::string_view("\x00", 1), t0 + 60ms).empty()); // shorter pauses stay inside
    // Each Add restarts the gap: 60 + 100 = 160 ms.
    EXPECT_EQ(framer.Deadline(), t0 + 160ms);
    EXPECT_FALSE(framer.TakeDue(t0 + 159ms));
    EXPECT_EQ(framer.TakeDue(t0 + 160ms), std::string("\x01\x03\x00", 3));
    EXPECT_FALSE(framer.Deadline());
    EXPECT_FALSE(framer.TakeDue(t0 + 1s));
}

TEST(Framer, BytesAfterAnOverdueGapStartANewFrame) {
    // The loop may read new bytes before it has looked at the clock for the old frame.
    Framer framer(100ms);
    framer.Add("ab", t0);
    // The 150 ms pause exceeds the gap, so Add itself returns "ab" and "cd" starts a new frame.
    const auto done = framer.Add("cd", t0 + 150ms);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0], "ab");
    EXPECT_EQ(framer.TakeDue(t0 + 250ms), "cd");
}

TEST(Framer, AFrameIsCutWhenItReachesTheLimit) {
    Framer framer(100ms);
    const std::string flood(2 * Framer::MAX_FRAME_SIZE + 10, 'x');
    const auto done = framer.Add(flood, t0);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].size(), Framer::MAX_FRAME_SIZE);
    EXPECT_EQ(done[1].size(), Framer::MAX_FRAME_SIZE);
    // Two full frames are cut at once; the 10 bytes left over wait for the gap.
    EXPECT_EQ(framer.TakeDue(t0 + 100ms)->size(), 10u);

    // Exactly full leaves nothing pending.
    EXPECT_EQ(framer.Add(std::string(Framer::MAX_FRAME_SIZE, 'y'), t0 + 1s).size(), 1u);
    EXPECT_FALSE(framer.Deadline());
}

} // namespace
