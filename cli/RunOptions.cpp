/*
 * Turns an argument list into a TRunOptions, or raises EUsage with a message that quotes what was
 * wrong. ParseArguments walks the list once, telling options from operands, and passes values on
 * to Number, ParseFormat and PresetNamed, which refuse bad ones by throwing. The operands are
 * shared out as port and command file only after the walk, so options may stand before, between or
 * after them. Ports end up in one list whichever way they were given. LineSettingsOf then takes
 * the line's part out of the result.
 */
#include "cli/RunOptions.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iterator>
#include <optional>

namespace cli {
namespace {

std::string Lower(std::string text) {
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which a plain char holding a non-ASCII byte can have.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Both bounds are inclusive. Signs, blanks, an empty text and trailing characters are refused
// along with values out of range, always with the same message naming the option.
unsigned long long Number(const std::string& option, const std::string& text,
                          unsigned long long least, unsigned long long most) {
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // std::from_chars stops at the first character that is not a digit and still reports success,
    // so "96x" would pass as 96 without the check that end reached the end of the text. A number
    // too big for the type comes back as an error.
    if (error != std::errc() || end != text.data() + text.size() || value < least || value > most)
        throw EUsage(option + " takes a whole number from " + std::to_string(least) + " to " +
                     std::to_string(most) + ", not '" + text + "'");
    return value;
}

} // namespace

std::string UsageText() {
    // The defaults, limits and preset names are typed out here, so a change to TRunOptions,
    // MAX_PORTS or the presets has to be repeated in this text.
    return "Usage: keldora-run PORT FILE [options]\n"
           "       keldora-run --port PORT [--port PORT]... FILE [options]\n"
           "Runs the command file FILE against the device on PORT and checks each reply\n"
           "against the row's expectation (COMMAND => EXPECTED REPLY). With several ports\n"
           "the list runs on all of them at once, each line of output starts with its port\n"
           "and a tab, the reports hold every port (JUnit: a testsuite per port; TSV: a\n"
           "Port column first) and the status is that of the worst port.\n"
           "\n"
           "  --port PORT         a port to run on; repeat it for several (up to 256)\n"
           "  --baud N            line speed, 50 to 4000000 (9600)\n"
           "  --format 8N1        data bits, parity (N O E M S), stop bits (1 1.5 2)\n"
           "  --strict-settings   exit 3 when the line does not take a setting\n"
           "  --crc PRESET        the CRC-16 that --add-crc appends and CRC expects:\n"
           "                      UMTS (the default), MODBUS, ARC, USB, MAXIM-DOW,\n"
           "                      IBM-3740 or CCITT-FALSE, XMODEM, GENIBUS, KERMIT,\n"
           "                      IBM-SDLC or X-25, MCRF4XX, DNP, T10-DIF\n"
           "  --add-crc           append the CRC to every command, as \"Add CRC\" does\n"
           "  --timeout MS        how long a row waits for its reply (1000)\n"
           "  --gap MS            how long a reply may pause before it has ended (100)\n"
           "  --stop-on-failure   end the run at the first row that fails\n"
           "  --repeat N          run the list N times (1)\n"
           "  --junit FILE        write a JUnit XML report\n"
           "  --tsv FILE          write a tab-separated report\n"
           "  --help, --version\n"
           "Options take their value as --name VALUE or --name=VALUE; -- ends them.\n"
           "\n"
           "Exit status: 0 all passed, 1 one or more failed, 2 interrupted, 3 port or\n"
           "internal error, 4 usage or file error, 5 nothing to run. A report that could\n"
           "not be written, or output that could not be written, makes a status of 0 or 1\n"
           "into 4; the failing rows are named on standard error whatever the status.\n";
}

// Nothing is copied: the reference leads to the entry in CrcPresets::All(), and ParseArguments
// keeps its address in the options. The first preset that matches wins.
const CrcPresets::TCrcPreset& PresetNamed(const std::string& name) {
    const std::string wanted = Lower(name);
    std::string names;
    for (const auto& preset : CrcPresets::All()) {
        const std::string full = Lower(preset.Name());
        // "CRC-16/IBM-3740 (CCITT-FALSE)": the catalogue name stands before the blank, an
        // alias in the brackets after it.
        const std::string catalogue = full.substr(0, full.find(' '));
        // Without a slash, find gives npos, and npos + 1 wraps to 0, so the whole catalogue name
        // serves as the short one.
        const std::string shortName = catalogue.substr(catalogue.find('/') + 1);
        const std::size_t open = full.find(" (");
        // The 3 taken off is the blank and the two brackets. For "crc-16/ibm-3740 (ccitt-false)",
        // open is 15 and the size 29, so 11 characters from position 17 give "ccitt-false".
        const std::string alias = open == std::string::npos
                                      ? std::string()
                                      : full.substr(open + 2, full.size() - open - 3);
        if (wanted == full || wanted == catalogue || wanted == shortName ||
            (!alias.empty() && (wanted == alias || wanted == "crc-16/" + alias)))
            return preset;
        // Gathered while searching, so the list is complete only when no preset matched, which is
        // when the message needs it. The names keep their own case and lose the alias.
        names += (names.empty() ? "" : ", ") + preset.Name().substr(0, preset.Name().find(' '));
    }
    throw EUsage("--crc does not know '" + name + "'; it knows " + names);
}

void ParseFormat(const std::string& text, TRunOptions& options) {
    const auto refuse = [&] {
        throw EUsage("--format takes data bits (5 to 8), parity (N, O, E, M or S) and stop bits "
                     "(1, 1.5 or 2), such as 8N1, not '" +
                     text + "'");
    };
    // The length is tested first, so that text[0] and text[1] exist and at least one character is
    // left for the stop bits.
    if (text.size() < 3 || text[0] < '5' || text[0] > '8')
        refuse();
    // Relies on TByteSize counting up from 0 for 5 data bits: '8' gives 3.
    options.ByteSize = static_cast<TByteSize>(text[0] - '5');
    // The order of the letters must match the values of TParity, since a letter's position is cast
    // to it: E, at position 2, becomes the parity with value 2.
    static constexpr std::string_view parities = "NOEMS";
    const auto parity = parities.find(static_cast<char>(std::toupper(text[1])));
    if (parity == std::string_view::npos)
        refuse();
    options.Parity = static_cast<TParity>(parity);
    const std::string stop = text.substr(2);
    if (stop == "1")
        options.StopBits = TStopBits::_1;
    else if (stop == "1.5")
        options.StopBits = TStopBits::_1_5;
    else if (stop == "2")
        options.StopBits = TStopBits::_2;
    else
        refuse();
}

// Fields not set here keep the defaults of TLineSettings.
TLineSettings LineSettingsOf(const TRunOptions& options) {
    TLineSettings line;
    line.BaudRate = options.Baud;
    line.ByteSize = options.ByteSize;
    line.Parity = options.Parity;
    line.StopBits = options.StopBits;
    return line;
}

TRunOptions ParseArguments(const std::vector<std::string>& arguments) {
    // Consulted only for the "--name=value" form. A new option with a value must be added here as
    // well as to the chain below, or that form is refused as unknown.
    static constexpr std::string_view withValue[] = {"--baud",    "--format", "--crc",
                                                     "--timeout", "--gap",    "--repeat",
                                                     "--junit",   "--tsv",    "--port"};
    TRunOptions options;
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string argument = arguments[i];
        // An empty argument or a lone "-" counts as an operand, as does everything after "--".
        if (optionsEnded || argument == "-" || argument.size() < 2 || argument[0] != '-') {
            operands.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        std::optional<std::string> attached;
        // Only the first "=" splits, so a value may hold more of them, and only for long options:
        // "-h=1" stays whole and is refused as unknown.
        if (const std::size_t equals = argument.find('=');
            argument.starts_with("--") && equals != std::string::npos) {
            attached = argument.substr(equals + 1);
            argument.resize(equals);
        }
        const bool takesValue =
            std::find(std::begin(withValue), std::end(withValue), argument) != std::end(withValue);
        static constexpr std::string_view flags[] = {"--help", "--version", "--add-crc",
                                                     "--stop-on-failure", "--strict-settings"};
        if (attached && !takesValue)
            throw EUsage(std::find(std::begin(flags), std::end(flags), argument) != std::end(flags)
                             ? argument + " takes no value"
                             : "unknown option " + argument);
        // Call it once at most per option: without an attached value it moves i on, so that the
        // loop skips the argument it took. That argument is taken even if it starts with a dash.
        const auto value = [&]() -> std::string {
            if (attached)
                return *attached;
            if (i + 1 >= arguments.size())
                throw EUsage(argument + " needs a value");
            return arguments[++i];
        };
        if (argument == "--help" || argument == "-h") {
            options.Help = true;
        } else if (argument == "--version") {
            options.Version = true;
        } else if (argument == "--baud") {
            options.Baud = static_cast<platform::DWORD>(
                Number(argument, value(), MIN_BAUD_RATE, MAX_BAUD_RATE));
        } else if (argument == "--strict-settings") {
            options.StrictSettings = true;
        } else if (argument == "--format") {
            ParseFormat(value(), options);
        } else if (argument == "--crc") {
            options.Crc = &PresetNamed(value());
        } else if (argument == "--add-crc") {
            options.AddCrc = true;
        } else if (argument == "--timeout") {
            options.Timeout = std::chrono::milliseconds(Number(argument, value(), 1, 3600000));
        } else if (argument == "--gap") {
            options.Gap = std::chrono::milliseconds(Number(argument, value(), 1, 3600000));
        } else if (argument == "--stop-on-failure") {
            options.StopOnFailure = true;
        } else if (argument == "--repeat") {
            options.Repeat = Number(argument, value(), 1, 1000000);
        } else if (argument == "--junit") {
            options.JUnit = value();
        } else if (argument == "--tsv") {
            options.Tsv = value();
        } else if (argument == "--port") {
            std::string port = value();
            if (port.empty())
                throw EUsage("--port needs a port, not an empty name");
            // Names are compared as text, exactly as typed.
            if (std::find(options.Ports.begin(), options.Ports.end(), port) != options.Ports.end())
                throw EUsage("the port '" + port + "' is given twice");
            // Tested before the port is added, so the list can reach MAX_PORTS but not pass it.
            if (options.Ports.size() == MAX_PORTS)
                throw EUsage("at most " + std::to_string(MAX_PORTS) + " ports are taken");
            options.Ports.push_back(std::move(port));
        } else {
            throw EUsage("unknown option " + argument);
        }
    }
    // Returns before the operands are counted, so "--help" works alone; a faulty option anywhere
    // in the list has still raised EUsage by now.
    if (options.Help || options.Version)
        return options;
    if (!options.Ports.empty()) {
        if (operands.size() != 1)
            throw EUsage(operands.empty() ? "a command file is needed"
                                          : "with --port only a command file is taken, not '" +
                                                operands[0] + "'");
        options.File = operands[0];
        return options;
    }
    if (operands.size() != 2)
        throw EUsage(operands.size() < 2
                         ? "a port and a command file are needed"
                         : "only a port and a command file are taken, not '" + operands[2] + "'");
    // A single port goes into the same list that --port fills, so a caller has one form to deal
    // with.
    options.Ports = {operands[0]};
    options.File = operands[1];
    return options;
}

} // namespace cli
