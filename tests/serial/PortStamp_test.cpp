#include "serial/PortStamp.h"

#include <gtest/gtest.h>
#include <ostream>

namespace {

using PortStamp::Clock;
using namespace std::chrono_literals;

struct StampCase {
    const char* name;
    std::chrono::microseconds made; // on the steady clock
    std::chrono::microseconds readAfter;
};
void PrintTo(const StampCase& c, std::ostream* out) {
    *out << c.name;
}

class StampTest : public ::testing::TestWithParam<StampCase> {};

// A first byte's stamp squeezed beside its count comes back as the same time, also where
// the steady clock has passed what the squeezed stamp can hold.
TEST_P(StampTest, ComesBackWhole) {
    const auto& c = GetParam();
    const Clock::time_point made(c.made);
    const std::uint64_t packed =
        PortStamp::Above(PortStamp::Pack(2048, PortStamp::Short(PortStamp::Of(made))));
    EXPECT_EQ(PortStamp::Count(PortStamp::Pack(2048, PortStamp::Short(PortStamp::Of(made)))),
              2048u);
    EXPECT_EQ(PortStamp::Near(packed, made + c.readAfter), made);
}

constexpr std::chrono::microseconds WRAP{std::int64_t{1} << 48}; // some 8.9 years

INSTANTIATE_TEST_SUITE_P(Uptimes, StampTest,
                         ::testing::Values(StampCase{"AnHourUp", 3600s, 3ms},
                                           StampCase{"JustBeforeTheWrap", WRAP - 5us, 0us},
                                           StampCase{"MadeBeforeTheWrapReadAfterIt", WRAP - 5us,
                                                     20us},
                                           StampCase{"JustAfterTheWrap", WRAP + 5us, 2s},
                                           StampCase{"TwentyYearsUp", 3 * WRAP + 123456789us, 1h},
                                           StampCase{"ReadAYearLater", 2 * WRAP + 7us, 24h * 365}),
                         [](const auto& info) { return info.param.name; });

TEST(Stamp, NoneMeansNotKnown) {
    EXPECT_EQ(PortStamp::Near(0, Clock::now()), std::nullopt);
    // A time whose low bits are all zero still counts as known.
    EXPECT_NE(PortStamp::Short(PortStamp::Of(Clock::time_point(WRAP))), 0u);
}

} // namespace
