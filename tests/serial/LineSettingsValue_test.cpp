#include "serial/LineSettings.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// A byte's time on the line, which a run allows a long command's write: start bit, data
// bits, parity bit and stop bits at the line's rate, rounded up to the next microsecond.
TEST(LineSettingsByteTime, CountsEveryBitOfAFrame) {
    TLineSettings line; // 9600 8N1: ten bits
    EXPECT_EQ(line.ByteTime(), 1042us);
    line.ByteSize = TByteSize::_7;
    line.Parity = TParity::Even;
    line.StopBits = TStopBits::_2;
    EXPECT_EQ(line.ByteTime(), 1146us); // eleven bits
    line = {};
    line.ByteSize = TByteSize::_5;
    line.StopBits = TStopBits::_1_5;
    line.BaudRate = 50;
    EXPECT_EQ(line.ByteTime(), 150001us); // seven and a half bits
    line.BaudRate = 4000000;
    EXPECT_EQ(line.ByteTime(), 2us);
}

} // namespace
