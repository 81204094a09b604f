/*
 * Checks how command-line arguments become an options record, how CRC presets are found by name,
 * and how a command file is read into lines. ParseArguments takes the arguments without a program
 * name and refuses a wrong one by throwing EUsage, whose message is compared in full. The preset
 * tests also tie the names to the usage text, so a preset missing from the help fails here.
 * ReadCommandLines is run on a real temporary file that is rewritten for each case, and its
 * failures arrive as platform::Exception.
 */
#include "cli/CommandRunner.h"
#include "cli/RunOptions.h"
#include "platform/Files.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// The values for rate, format, time-out and repeat differ from the defaults tested below, so an
// option that was parsed but not stored would show.
TEST(ParseArguments, EveryOptionReachesItsField) {
    const auto o = cli::ParseArguments({"/dev/pts/3", "list.txt", "--baud", "115200", "--format",
                                        "7e1.5", "--crc", "CRC-16/MODBUS", "--add-crc", "--timeout",
                                        "250", "--stop-on-failure", "--repeat", "3", "--junit",
                                        "r.xml", "--tsv", "r.tsv"});
    EXPECT_EQ(o.Ports, std::vector<std::string>{"/dev/pts/3"});
    EXPECT_EQ(o.File, "list.txt");
    EXPECT_EQ(o.Baud, 115200u);
    // "7e1.5" is read as 7 data bits, even parity from a lower-case letter, and 1.5 stop bits.
    EXPECT_EQ(o.ByteSize, TByteSize::_7);
    EXPECT_EQ(o.Parity, TParity::Even);
    EXPECT_EQ(o.StopBits, TStopBits::_1_5);
    EXPECT_EQ(o.Crc->Name(), "CRC-16/MODBUS");
    EXPECT_TRUE(o.AddCrc);
    EXPECT_EQ(o.Timeout.count(), 250);
    EXPECT_TRUE(o.StopOnFailure);
    EXPECT_EQ(o.Repeat, 3u);
    EXPECT_EQ(o.JUnit, "r.xml");
    EXPECT_EQ(o.Tsv, "r.tsv");
}

TEST(ParseArguments, DefaultsAreTheConsolesOwn) {
    const auto o = cli::ParseArguments({"p", "f"});
    EXPECT_EQ(o.Baud, 9600u);
    EXPECT_EQ(o.ByteSize, TByteSize::_8);
    EXPECT_EQ(o.Parity, TParity::None);
    EXPECT_EQ(o.StopBits, TStopBits::_1);
    // Compares addresses: without --crc the field points at the shared default preset itself.
    EXPECT_EQ(o.Crc, &CrcPresets::Default());
    EXPECT_FALSE(o.AddCrc);
    EXPECT_EQ(o.Timeout.count(), 1000);
    EXPECT_EQ(o.Repeat, 1u);
}

TEST(ParseArguments, RefusalsSayWhatIsWrong) {
    // Each row holds the arguments and the whole message expected. An unknown option given with a
    // value is named without it, and a repeated port is found whether it came as "--port a" or
    // "--port=a".
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"p"}, "a port and a command file are needed"},
        {{"p", "f", "g"}, "only a port and a command file are taken, not 'g'"},
        {{"p", "f", "--baud"}, "--baud needs a value"},
        {{"p", "f", "--baud", "96k"}, "--baud takes a whole number from 50 to 4000000, not '96k'"},
        // The window refuses rates below 50 too: no driver has them.
        {{"p", "f", "--baud=49"}, "--baud takes a whole number from 50 to 4000000, not '49'"},
        {{"p", "f", "--baud="}, "--baud takes a whole number from 50 to 4000000, not ''"},
        {{"p", "f", "--add-crc=yes"}, "--add-crc takes no value"},
        {{"p", "f", "--fast=1"}, "unknown option --fast"},
        {{"p", "f", "-x"}, "unknown option -x"},
        {{"p", "f", "--repeat", "0"}, "--repeat takes a whole number from 1 to 1000000, not '0'"},
        {{"p", "f", "--format", "8X1"},
         "--format takes data bits (5 to 8), parity (N, O, E, M or S) and stop bits (1, 1.5 or "
         "2), such as 8N1, not '8X1'"},
        {{"p", "f", "--format", "8N3"},
         "--format takes data bits (5 to 8), parity (N, O, E, M or S) and stop bits (1, 1.5 or "
         "2), such as 8N1, not '8N3'"},
        {{"p", "f", "--fast"}, "unknown option --fast"},
        {{"--port", "a"}, "a command file is needed"},
        {{"p", "f", "--port", "a"}, "with --port only a command file is taken, not 'p'"},
        {{"--port", "a", "--port=b", "--port", "a", "f"}, "the port 'a' is given twice"},
        {{"--port=", "f"}, "--port needs a port, not an empty name"},
    };
    for (const auto& [arguments, message] : cases) {
        try {
            cli::ParseArguments(arguments);
            // Reached only when nothing was thrown; the message tells which row it was. An
            // exception of another type is not caught here and fails the test.
            ADD_FAILURE() << message;
        } catch (const cli::EUsage& e) {
            EXPECT_EQ(e.Message(), message);
        }
    }
}

TEST(PresetNamed, FullCatalogueOrShortNameInEitherCase) {
    // The short name is the part after "CRC-16/".
    EXPECT_EQ(cli::PresetNamed("modbus").Name(), "CRC-16/MODBUS");
    EXPECT_EQ(cli::PresetNamed("crc-16/kermit").Name(), "CRC-16/KERMIT");
    EXPECT_EQ(cli::PresetNamed("IBM-3740").Name(), "CRC-16/IBM-3740 (CCITT-FALSE)");
    EXPECT_THROW(cli::PresetNamed("CRC-32"), cli::EUsage);
}

// The aliases the presets' names carry, as the usage text and the docs print them.
TEST(PresetNamed, TheAliasesInTheNamesBracketsToo) {
    // An alias is accepted alone, after "CRC-16/" and inside the full name, with letter case
    // ignored.
    const std::pair<const char*, const char*> cases[] = {
        {"CCITT-FALSE", "CRC-16/IBM-3740 (CCITT-FALSE)"},
        {"ccitt-false", "CRC-16/IBM-3740 (CCITT-FALSE)"},
        {"CRC-16/CCITT-FALSE", "CRC-16/IBM-3740 (CCITT-FALSE)"},
        {"X-25", "CRC-16/IBM-SDLC (X-25)"},
        {"crc-16/x-25", "CRC-16/IBM-SDLC (X-25)"},
        {"CRC-16/IBM-SDLC (X-25)", "CRC-16/IBM-SDLC (X-25)"},
    };
    for (const auto& [name, preset] : cases)
        EXPECT_EQ(cli::PresetNamed(name).Name(), preset) << name;
    for (const auto& preset : CrcPresets::All()) {
        const std::string name = preset.Name();
        // Cuts out the alias between the brackets. In "CRC-16/IBM-SDLC (X-25)" open is 15 and the
        // size 22, so the cut starts at 17 and takes 22 - 15 - 3 = 4 characters, "X-25".
        if (const auto open = name.find(" ("); open != std::string::npos) {
            EXPECT_NE(cli::UsageText().find(name.substr(open + 2, name.size() - open - 3)),
                      std::string::npos)
                << name;
        }
        // Skips the seven characters of "CRC-16/" and stops at the first space. A name without a
        // space makes the length huge, and substr then takes the rest of the name.
        const std::string shortName = name.substr(7, name.find(' ') - 7);
        EXPECT_NE(cli::UsageText().find(shortName), std::string::npos) << shortName;
    }
}

TEST(ParseArguments, GnuFormsEqualsAndDoubleDash) {
    const auto o = cli::ParseArguments({"--baud=115200", "--crc=X-25", "--junit=a=b.xml",
                                        "--strict-settings", "--", "-port", "--tsv"});
    EXPECT_EQ(o.Baud, 115200u);
    EXPECT_EQ(o.Crc->Name(), "CRC-16/IBM-SDLC (X-25)");
    // Only the first equals sign separates option and value; later ones belong to the value.
    EXPECT_EQ(o.JUnit, "a=b.xml");
    EXPECT_TRUE(o.StrictSettings);
    // After a bare "--" everything is positional, so "-port" is the port and "--tsv" the file, and
    // the Tsv option stays empty.
    EXPECT_EQ(o.Ports, std::vector<std::string>{"-port"});
    EXPECT_EQ(o.File, "--tsv");
    EXPECT_TRUE(o.Tsv.empty());
    // A single dash is taken as a file name, not as an option.
    EXPECT_EQ(cli::ParseArguments({"p", "-"}).File, "-");
    // The lowest rate accepted; 49 is refused above.
    EXPECT_EQ(cli::ParseArguments({"p", "f", "--baud", "50"}).Baud, 50u);
}

TEST(ParseArguments, SeveralPortsInTheirOrderForOneFile) {
    const auto o = cli::ParseArguments({"--port", "/dev/ttyUSB0", "--baud", "115200",
                                        "--port=rfc2217://rack:4001", "list.txt", "--port",
                                        "tcp://10.0.0.7:7000"});
    // Once --port is used, the one positional argument is the file, wherever it stands among the
    // options.
    EXPECT_EQ(o.Ports, (std::vector<std::string>{"/dev/ttyUSB0", "rfc2217://rack:4001",
                                                 "tcp://10.0.0.7:7000"}));
    EXPECT_EQ(o.File, "list.txt");
    EXPECT_EQ(o.Baud, 115200u);
    std::vector<std::string> many;
    // The <= adds MAX_PORTS + 1 ports, one more than allowed.
    for (std::size_t i = 0; i <= cli::MAX_PORTS; ++i)
        many.insert(many.end(), {"--port", "p" + std::to_string(i)});
    many.push_back("f");
    EXPECT_THROW(cli::ParseArguments(many), cli::EUsage);
    // The list ends with "--port", the last name and "f". This removes the first two of those
    // three, leaving exactly MAX_PORTS ports and the file.
    many.erase(many.end() - 3, many.end() - 1);
    EXPECT_EQ(cli::ParseArguments(many).Ports.size(), cli::MAX_PORTS);
}

TEST(ReadCommandLines, SplitsAsTheConsoleReadsCommandFiles) {
    // The process id keeps test processes running at the same time from sharing a file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("keldora-run-lines-" + std::to_string(::getpid()) + ".txt");
    // Binary mode keeps CR and LF as given. The stream closes when the lambda returns, so the
    // bytes are in the file before it is read.
    const auto write = [&](const std::string& bytes) {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << bytes;
    };
    write("a\r\nb\rc\n\r\nd\r\n");
    // CR LF, a lone CR and a lone LF each end one line. An empty line is kept, because rows count,
    // while the final line end adds none.
    EXPECT_EQ(cli::ReadCommandLines(path.string()),
              (std::vector<std::string>{"a", "b", "c", "", "d"}));
    // A byte order mark from a Windows editor is no part of the first command.
    write("\xEF\xBB\xBF"
          "01 03\r\n\xEF\xBB\xBF"
          "02\r\n");
    EXPECT_EQ(cli::ReadCommandLines(path.string()),
              (std::vector<std::string>{"01 03", "\xEF\xBB\xBF"
                                                 "02"}));
    // A NUL would end the text and silently drop the rows after it: refused at its line.
    const std::pair<std::string, std::string> nuls[] = {
        {std::string("a\r\nb\0c\r\nd\r\n", 10), ":2: a NUL byte"},
        {std::string("\0a", 2), ":1: a NUL byte"},
        {std::string("a\rb\r\n\0", 6), ":3: a NUL byte"},
        // "01\r\n" in UTF-16LE: every other byte a NUL.
        {std::string("0\0"
                     "1\0\r\0\n\0",
                     8),
         ":1: a NUL byte"},
    };
    for (const auto& [bytes, message] : nuls) {
        write(bytes);
        try {
            cli::ReadCommandLines(path.string());
            ADD_FAILURE() << message;
        } catch (const platform::Exception& e) {
            // Compares only the path, the line number and the start of the reason; the wording
            // after that is left free.
            EXPECT_EQ(e.Message().substr(0, path.string().size() + message.size()),
                      path.string() + message);
        }
    }
    // Cleans up and also sets up the last case, in which the same path no longer exists.
    std::filesystem::remove(path);
    try {
        cli::ReadCommandLines(path.string());
        ADD_FAILURE();
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message(),
                  "Cannot open file \"" + path.string() + "\". " +
                      platform::FileErrorText(platform::ERROR_FILE_NOT_FOUND).SystemText);
    }
}

} // namespace
