/*
 * Checks how a stream paces its bytes: Owed says what is due at a given time, and Sent reports how
 * much of it the line took. Times are passed in, so no test sleeps.
 */
#include "tools/vdev/ByteStream.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using vdev::ByteStream;

const auto t0 = vdev::Clock::time_point{} + 1h;

TEST(ByteStream, CountingPatternContinuesFromTheLastByteWritten) {
    ByteStream stream(1000, t0);
    EXPECT_EQ(stream.Owed(t0), "");
    std::string owed = stream.Owed(t0 + 30ms);
    ASSERT_EQ(owed.size(), 30u);
    for (std::size_t i = 0; i < owed.size(); ++i)
        EXPECT_EQ(static_cast<unsigned char>(owed[i]), i);
    stream.Sent(20); // the line took only part of it

    // Only 20 of the 30 owed bytes went out, so the next piece must start at value 20.
    std::uint64_t sent = 20;
    for (auto t = t0 + 40ms; t <= t0 + 400ms; t += 40ms) {
        owed = stream.Owed(t);
        ASSERT_FALSE(owed.empty());
        EXPECT_EQ(static_cast<unsigned char>(owed[0]), sent & 0xFF) << "wraps after FF";
        stream.Sent(owed.size());
        sent += owed.size();
    }
    EXPECT_EQ(stream.Position(), sent);
    EXPECT_EQ(sent, 400u); // the rate over the whole run, short writes or not
}

TEST(ByteStream, AStallOwesNoMoreThanAShortBurst) {
    ByteStream stream(1000, t0);
    // Ten seconds at 1000 bytes a second would be 10000 bytes; the cap leaves 50.
    EXPECT_EQ(stream.Owed(t0 + 10s).size(), 50u);
    ByteStream slow(3, t0);
    EXPECT_EQ(slow.Owed(t0 + 10s).size(), 1u);
}

TEST(ByteStream, WakesForTheNextByteButNotMoreOftenThanATick) {
    ByteStream slow(10, t0);
    slow.Owed(t0);
    EXPECT_EQ(slow.NextWrite(t0), t0 + 100ms);
    slow.Owed(t0 + 40ms);
    // Asking early must not push the wake-up back: the byte stays due at 100 ms.
    EXPECT_EQ(slow.NextWrite(t0 + 40ms), t0 + 100ms);

    ByteStream fast(1000000, t0);
    fast.Owed(t0);
    EXPECT_EQ(fast.NextWrite(t0), t0 + ByteStream::TICK);
}

} // namespace
