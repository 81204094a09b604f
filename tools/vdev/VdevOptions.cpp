/*
 * Turns the argument list into one options value, or throws UsageError at the first thing it
 * cannot accept. Each argument is split into name and value, checked against the known names, and
 * its value converted with the limits of that option. Rules that involve two options are checked
 * after the loop, so the order of the arguments does not matter to them. The help text at the end
 * states the same limits and defaults by hand.
 */
#include "tools/vdev/VdevOptions.h"

#include "tools/vdev/VdevError.h"

#include <charconv>
#include <string_view>

namespace vdev {
namespace {

std::uint64_t ParseNumber(const std::string& option, const std::string& text, std::uint64_t low,
                          std::uint64_t high) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    // from_chars takes no sign or blank, so "+5", " 5" and "" all count as not a number.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Overflow is let through here so that it gets the range message below. Trailing text such as
    // "12ms" stops the parse before the end and is refused.
    if (text.empty() || ptr != end || (ec != std::errc() && ec != std::errc::result_out_of_range))
        throw UsageError("option '" + option + "' needs a whole number, not '" + text + "'");
    // On overflow from_chars leaves value at 0, which a low limit of 0 would accept, so the error
    // code has to be tested as well.
    if (ec == std::errc::result_out_of_range || value < low || value > high)
        throw UsageError("option '" + option + "' must be between " + std::to_string(low) +
                         " and " + std::to_string(high) + ", not " + text);
    return value;
}

std::chrono::milliseconds Millis(const std::string& option, const std::string& text,
                                 std::uint64_t low, std::uint64_t high) {
    return std::chrono::milliseconds(static_cast<long long>(ParseNumber(option, text, low, high)));
}

} // namespace

VdevOptions ParseVdevOptions(const std::vector<std::string>& args) {
    VdevOptions options;
    // These record that an option was given, which its value cannot show: "--gap-ms 0" equals the
    // default but is still refused without "--chunk".
    bool frameGapGiven = false;
    bool chunkGapGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        if (name.starts_with("--")) {
            // Only the first '=' splits, so "--link=/tmp/a=b" keeps "/tmp/a=b" as its value.
            // "--link=" gives an empty value, which is not the same as none.
            if (const auto eq = name.find('='); eq != std::string::npos) {
                value = name.substr(eq + 1);
                name.resize(eq);
            }
        } else {
            throw UsageError("unexpected argument '" + name + "'");
        }

        const bool isFlag = name == "--echo" || name == "--help";
        const bool known = isFlag || name == "--link" || name == "--frame-gap-ms" ||
                           name == "--chunk" || name == "--gap-ms" || name == "--delay-ms" ||
                           name == "--stream" || name == "--hangup-after" || name == "--trace";
        // Comes before any value is fetched, so a mistyped name is reported as unknown and not as
        // lacking a value.
        if (!known)
            throw UsageError("unknown option '" + name + "'");
        if (isFlag) {
            if (value)
                throw UsageError("option '" + name + "' takes no value");
            (name == "--echo" ? options.echo : options.help) = true;
            // "--help" does not end the parse: a bad argument after it still throws.
            continue;
        }
        if (!value) {
            if (i + 1 >= args.size())
                throw UsageError("option '" + name + "' needs a value");
            // Takes the next argument whatever it looks like and steps over it, so "--chunk
            // --echo" fails with "--echo" as a bad number.
            value = args[++i];
        }

        if (name == "--link") {
            // An empty path stands for "no link" in the options, so accepting one would silently
            // drop the request.
            if (value->empty())
                throw UsageError("option '--link' needs a path");
            options.link = *value;
        } else if (name == "--trace") {
            if (value->empty())
                throw UsageError("option '--trace' needs a path");
            options.trace = *value;
        } else if (name == "--frame-gap-ms") {
            options.frameGap = Millis(name, *value, 1, 60000);
            frameGapGiven = true;
        } else if (name == "--chunk") {
            // The low limit of 1 keeps 0 free to mean that no chunk was asked for; the stream rate
            // relies on the same rule.
            options.chunk = static_cast<std::size_t>(ParseNumber(name, *value, 1, 65536));
        } else if (name == "--gap-ms") {
            options.chunkGap = Millis(name, *value, 0, 60000);
            chunkGapGiven = true;
        } else if (name == "--delay-ms") {
            options.delay = Millis(name, *value, 0, 60000);
        } else if (name == "--stream") {
            options.streamRate = static_cast<std::uint32_t>(ParseNumber(name, *value, 1, 10000000));
        } else {
            // Only "--hangup-after" is left here. A new option with a value needs its own branch
            // above as well as its name in the known list, or its value would end up as the
            // hang-up time. 0 is a real setting, told apart from "not given" by the optional.
            options.hangupAfter = Millis(name, *value, 0, 86400000);
        }
    }
    // Options that would silently do nothing are refused, so that a typo in a test set-up
    // shows at once.
    if (chunkGapGiven && options.chunk == 0)
        throw UsageError("option '--gap-ms' needs '--chunk'");
    // With echo on, bytes go straight to the reply queue and bypass the framer, so the gap would
    // have no effect.
    if (frameGapGiven && options.echo)
        throw UsageError("option '--frame-gap-ms' does nothing with '--echo'");
    return options;
}

// The ranges and defaults in this text are plain words, not taken from the parser: a changed limit
// in ParseVdevOptions or default in VdevOptions must be changed here too.
std::string VdevUsage() {
    return R"(Usage: keldora-vdev [OPTION]...
A virtual serial device on a pseudo-terminal, to try KELDORA without hardware.
Prints the device path to open (e.g. /dev/pts/4) on one line, then serves until stopped.

A request is the bytes that arrive before a pause of --frame-gap-ms. A register read
  AA 03 RRRR NNNN CRC   (1 <= N <= 125, registers 0000-00FF, CRC-16 high byte first)
is answered AA 03 2N <N registers, big endian> CRC, register r holding 1000 + r (hex).
A request with a wrong CRC gets no answer and is reported here; any other request is
echoed back unchanged.

Options:
  --link PATH          keep a symlink PATH to the device (replaces an old symlink there)
  --frame-gap-ms MS    pause that ends a request (default 100; 1-60000)
  --chunk N            answer in pieces of N bytes (1-65536)
  --gap-ms MS          pause between the pieces (default 0; 0-60000; needs --chunk)
  --delay-ms MS        pause before each answer starts (default 0; 0-60000)
  --stream RATE        also send RATE bytes per second (1-10000000) of the counting
                       pattern 00 01 02 ... FF 00 01 ..., independent of requests
  --hangup-after MS    close the line after MS ms (0-86400000), like an unplug, and exit
  --trace FILE         write each request ("> " hex) and each piece of an answer the
                       line has taken ("< " hex) to FILE, one line each, as it happens
  --echo               send every byte straight back, paced by --delay-ms, --chunk
                       and --gap-ms; no requests, no CRC check
  --help               show this text and exit

Exit status: 0 when stopped by SIGINT or SIGTERM or after --hangup-after, 1 when the
device cannot be set up, 2 for a bad command line.
)";
}

} // namespace vdev
