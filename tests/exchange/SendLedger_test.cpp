// Which send a received block answers, and the device's time for it.
#include "exchange/SendLedger.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using SendLedger::Clock;
using SendLedger::TSendLedger;

namespace {

const Clock::time_point T0 = Clock::time_point(1h);

} // namespace

// Two sends, the first one's reply begun before the second was made: each block goes to
// the latest send made before it began, timed from that send's write.
TEST(SendLedger, BlocksGoToTheLatestSendMadeBeforeThem) {
    TSendLedger ledger;
    ledger.Sent(1, 1, T0);
    ledger.Written(1, T0 + 1ms);
    ledger.Sent(2, 2, T0 + 50ms);
    ledger.Written(2, T0 + 51ms);

    const struct {
        Clock::time_point firstByte;
        int row;
        bool first;
        std::chrono::microseconds since;
    } blocks[] = {
        {T0 + 31ms, 1, true, 30ms},  // began before the second send
        {T0 + 41ms, 1, false, 40ms}, // the same reply's next block
        {T0 + 81ms, 2, true, 30ms},
        {T0 + 91ms, 2, false, 40ms},
    };
    for (const auto& block : blocks) {
        const auto owner = ledger.Received(block.firstByte);
        ASSERT_TRUE(owner);
        EXPECT_EQ(owner->Row, block.row);
        EXPECT_EQ(owner->First, block.first);
        EXPECT_EQ(owner->SinceWrite, block.since);
    }
}

// A device may answer before the writer has stamped its write's end, and the reply may
// reach the owner before that stamp does: the reply is the send's all the same, timed 0
// or once the stamp comes.
TEST(SendLedger, AReplyAheadOfItsWritesStamp) {
    TSendLedger ledger;
    EXPECT_FALSE(ledger.Received(T0)); // no send yet
    ledger.Sent(1, 4, T0);
    auto owner = ledger.Received(T0 + 2ms);
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->Row, 4);
    EXPECT_FALSE(owner->SinceWrite);
    owner = ledger.Written(1, T0 + 1ms);
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->Row, 4);
    EXPECT_EQ(owner->SinceWrite, 1ms);

    ledger.Sent(2, 5, T0 + 10ms);
    ledger.Written(2, T0 + 13ms);
    owner = ledger.Received(T0 + 12ms);
    EXPECT_EQ(owner->Row, 5);
    EXPECT_EQ(owner->SinceWrite, 0ms);
    owner = ledger.Received(std::nullopt); // not known when: taken as now
    EXPECT_EQ(owner->Row, 5);
    EXPECT_FALSE(owner->SinceWrite);
}

// A row sent again is filled by its latest send only; a send that a close dropped unwritten
// takes no reply; rows replaced take none either.
TEST(SendLedger, RowsFollowTheirLatestSendAndDroppedSendsAreForgotten) {
    TSendLedger ledger;
    ledger.Sent(1, 3, T0);
    ledger.Written(1, T0);
    ledger.Sent(2, 3, T0 + 5ms);
    EXPECT_EQ(ledger.Received(T0 + 1ms)->Row, -1); // the row now waits for send 2
    ledger.Closed();                               // send 2 never went out
    ledger.Sent(3, -1, T0 + 20ms);                 // typed by hand
    ledger.Written(3, T0 + 20ms);
    auto owner = ledger.Received(T0 + 25ms);
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->Number, 3u);
    EXPECT_EQ(owner->Row, -1);
    ledger.Sent(4, 5, T0 + 30ms);
    ledger.ForgetRows();
    ledger.Written(4, T0 + 30ms);
    EXPECT_EQ(ledger.Received(T0 + 31ms)->Row, -1);
}
