// Which send a received block answers: the latest written before the block began.
#include "exchange/SendLedger.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Replies::Clock;
using Replies::TSendLedger;

namespace {

const Clock::time_point T0 = Clock::time_point(1h);

} // namespace

// Two sends, the first one's reply still queued when the second was written.
TEST(SendLedger, BlocksGoToTheLatestSendWrittenBeforeThem) {
    TSendLedger ledger;
    ledger.Sent(1, 1);
    ledger.Written(1, T0);
    ledger.Sent(2, 2);
    ledger.Written(2, T0 + 50ms);

    const struct {
        Clock::time_point firstByte;
        int row;
        bool first;
        std::chrono::microseconds since;
    } blocks[] = {
        {T0 + 30ms, 1, true, 30ms},  // began before the second write ended
        {T0 + 40ms, 1, false, 40ms}, // the same reply's next block
        {T0 + 80ms, 2, true, 30ms},
        {T0 + 90ms, 2, false, 40ms},
    };
    for (const auto& block : blocks) {
        const auto owner = ledger.Received(block.firstByte);
        ASSERT_TRUE(owner);
        EXPECT_EQ(owner->Row, block.row);
        EXPECT_EQ(owner->First, block.first);
        EXPECT_EQ(owner->SinceWrite, block.since);
    }
}

TEST(SendLedger, NothingWrittenYetOwnsNothing) {
    TSendLedger ledger;
    EXPECT_FALSE(ledger.Received(T0));
    ledger.Sent(1, 1);
    EXPECT_FALSE(ledger.Received(T0)); // queued, not written: the block is no reply to it
    ledger.Written(1, T0 + 10ms);
    EXPECT_FALSE(ledger.Received(T0 + 5ms));
    const auto owner = ledger.Received(std::nullopt); // not known when: taken as now
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->Row, 1);
    EXPECT_FALSE(owner->SinceWrite);
}

// A row sent again is filled by its latest send only; a send that a close dropped never
// takes a reply.
TEST(SendLedger, RowsFollowTheirLatestSendAndDroppedSendsAreForgotten) {
    TSendLedger ledger;
    ledger.Sent(1, 3);
    ledger.Written(1, T0);
    ledger.Sent(2, 3);
    EXPECT_EQ(ledger.Received(T0 + 1ms)->Row, -1); // the row now waits for send 2
    ledger.Sent(3, 4);                             // dropped unwritten by a close
    ledger.Sent(4, -1);                            // typed by hand
    ledger.Written(4, T0 + 20ms);
    const auto owner = ledger.Received(T0 + 25ms);
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->Number, 4u);
    EXPECT_EQ(owner->Row, -1);
    ledger.Sent(5, 5);
    ledger.ForgetRows();
    ledger.Written(5, T0 + 30ms);
    EXPECT_EQ(ledger.Received(T0 + 31ms)->Row, -1);
}
