/*
 * Checks how the command line becomes options: the defaults, both ways of giving a value, and the
 * exact message for each kind of bad input. Parsing works on a plain list of strings without the
 * program's name, so no process is started.
 */
#include "tools/vdev/VdevError.h"
#include "tools/vdev/VdevOptions.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using vdev::ParseVdevOptions;

TEST(VdevOptions, DefaultsAndBothValueForms) {
    const auto defaults = ParseVdevOptions({});
    EXPECT_EQ(defaults.link, "");
    EXPECT_EQ(defaults.frameGap, 100ms);
    EXPECT_EQ(defaults.chunk, 0u);
    EXPECT_EQ(defaults.delay, 0ms);
    EXPECT_EQ(defaults.streamRate, 0u);
    // Unset means that no hang-up is planned; a given 0 is a different value, as the next group
    // shows.
    EXPECT_FALSE(defaults.hangupAfter);
    EXPECT_FALSE(defaults.echo);

    // Mixes "--name value" with "--name=value"; both forms must give the same result.
    const auto o = ParseVdevOptions({"--link", "/tmp/ttyV0", "--frame-gap-ms=20", "--chunk", "3",
                                     "--gap-ms=0", "--delay-ms", "60000", "--stream=10000000",
                                     "--hangup-after", "0", "--trace", "/tmp/vdev.trace"});
    EXPECT_EQ(o.link, "/tmp/ttyV0");
    EXPECT_EQ(o.frameGap, 20ms);
    EXPECT_EQ(o.chunk, 3u);
    EXPECT_EQ(o.chunkGap, 0ms);
    EXPECT_EQ(o.delay, 60000ms);
    EXPECT_EQ(o.streamRate, 10000000u);
    EXPECT_EQ(o.hangupAfter, 0ms);
    EXPECT_EQ(o.trace, "/tmp/vdev.trace");

    // "--echo" and "--help" are switches without a value, and "--gap-ms" is accepted here because
    // "--chunk" comes with it.
    const auto echo = ParseVdevOptions({"--echo", "--chunk=1", "--gap-ms", "5", "--help"});
    EXPECT_TRUE(echo.echo);
    EXPECT_TRUE(echo.help);
    EXPECT_EQ(echo.chunkGap, 5ms);
}

TEST(VdevOptions, BadCommandLinesAreNamedExactly) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // A value that is absent and one that is empty get different messages. A number too long for
    // an integer is still reported as out of range, with its digits as typed.
    const Case cases[] = {
        {{"--speed", "9600"}, "unknown option '--speed'"},
        {{"-h"}, "unexpected argument '-h'"},
        {{"/tmp/ttyV0"}, "unexpected argument '/tmp/ttyV0'"},
        {{"--chunk"}, "option '--chunk' needs a value"},
        {{"--link"}, "option '--link' needs a value"},
        {{"--link="}, "option '--link' needs a path"},
        {{"--trace="}, "option '--trace' needs a path"},
        {{"--delay-ms", "12ms"}, "option '--delay-ms' needs a whole number, not '12ms'"},
        {{"--delay-ms=-5"}, "option '--delay-ms' needs a whole number, not '-5'"},
        {{"--stream", ""}, "option '--stream' needs a whole number, not ''"},
        {{"--chunk", "0"}, "option '--chunk' must be between 1 and 65536, not 0"},
        {{"--frame-gap-ms", "60001"},
         "option '--frame-gap-ms' must be between 1 and 60000, not 60001"},
        {{"--hangup-after", "99999999999999999999999"},
         "option '--hangup-after' must be between 0 and 86400000, not 99999999999999999999999"},
        {{"--echo=yes"}, "option '--echo' takes no value"},
        {{"--gap-ms", "10"}, "option '--gap-ms' needs '--chunk'"},
        {{"--echo", "--frame-gap-ms", "50"}, "option '--frame-gap-ms' does nothing with '--echo'"},
    };
    for (const auto& c : cases) {
        try {
            ParseVdevOptions(c.args);
            // Reached only when parsing did not throw, which would otherwise pass unnoticed.
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const vdev::UsageError& error) {
            // Only UsageError is caught; another exception type leaves the loop and fails the
            // test.
            EXPECT_EQ(error.Message(), c.message);
        }
    }
}

} // namespace
