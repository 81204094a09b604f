/*
 * Checks how a run is described to the command line: arguments become an options object, a CRC
 * name becomes a preset, and a command file becomes a list of lines. Bad arguments and unknown
 * presets are reported as EUsage, while a file that cannot be opened raises a platform exception.
 * The messages are compared word for word, so rewording one means changing its test too.
 */
#include "cli/CommandRunner.h"
#include "cli/RunOptions.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

TEST(ParseArguments, EveryOptionReachesItsField) {
    // The numbers, the format and the switches all differ from the defaults checked in the next
    // test, so an option that was parsed but not stored would show. The lower-case e in 7e1.5 also
    // shows that the parity letter is read in either case.
    const auto o = cli::ParseArguments({"/dev/pts/3", "list.txt", "--baud", "115200", "--format",
                                        "7e1.5", "--crc", "CRC-16/MODBUS", "--add-crc", "--timeout",
                                        "250", "--stop-on-failure", "--repeat", "3", "--junit",
                                        "r.xml", "--tsv", "r.tsv"});
    EXPECT_EQ(o.Port, "/dev/pts/3");
    EXPECT_EQ(o.File, "list.txt");
    EXPECT_EQ(o.Baud, 115200u);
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
    // Compares addresses, not contents: the option points at the default preset itself and not at
    // a copy.
    EXPECT_EQ(o.Crc, &CrcPresets::Default());
    EXPECT_FALSE(o.AddCrc);
    EXPECT_EQ(o.Timeout.count(), 1000);
    EXPECT_EQ(o.Repeat, 1u);
}

TEST(ParseArguments, RefusalsSayWhatIsWrong) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"p"}, "a port and a command file are needed"},
        {{"p", "f", "g"}, "only a port and a command file are taken, not 'g'"},
        {{"p", "f", "--baud"}, "--baud needs a value"},
        {{"p", "f", "--baud", "96k"}, "--baud takes a whole number from 1 to 4000000, not '96k'"},
        {{"p", "f", "--repeat", "0"}, "--repeat takes a whole number from 1 to 1000000, not '0'"},
        {{"p", "f", "--format", "8X1"},
         "--format takes data bits (5 to 8), parity (N, O, E, M or S) and stop bits (1, 1.5 or "
         "2), such as 8N1, not '8X1'"},
        {{"p", "f", "--format", "8N3"},
         "--format takes data bits (5 to 8), parity (N, O, E, M or S) and stop bits (1, 1.5 or "
         "2), such as 8N1, not '8N3'"},
        {{"p", "f", "--fast"}, "unknown option --fast"},
    };
    for (const auto& [arguments, message] : cases) {
        try {
            cli::ParseArguments(arguments);
            // Reached only if the arguments were accepted. An exception of another type is not
            // caught here and fails the test as well.
            ADD_FAILURE() << message;
        } catch (const cli::EUsage& e) {
            EXPECT_EQ(e.Message(), message);
        }
    }
}

TEST(PresetNamed, FullCatalogueOrShortNameInEitherCase) {
    EXPECT_EQ(cli::PresetNamed("modbus").Name(), "CRC-16/MODBUS");
    EXPECT_EQ(cli::PresetNamed("crc-16/kermit").Name(), "CRC-16/KERMIT");
    // The short name is enough even though the preset's full name carries a further name in
    // brackets.
    EXPECT_EQ(cli::PresetNamed("IBM-3740").Name(), "CRC-16/IBM-3740 (CCITT-FALSE)");
    EXPECT_THROW(cli::PresetNamed("CRC-32"), cli::EUsage);
}

TEST(ReadCommandLines, SplitsAsTheConsoleReadsCommandFiles) {
    const auto path = std::filesystem::temp_directory_path() / "keldora-run-lines.txt";
    {
        // Binary mode keeps the line ends exactly as written, and the inner scope closes the file
        // before it is read.
        std::ofstream file(path, std::ios::binary);
        // The length is given because the text contains a NUL, at which a plain literal would be
        // cut off. CR LF, a lone CR and a lone LF each end one line, the empty line is kept, and
        // the NUL ends the reading, so "after" is not returned.
        file << std::string("a\r\nb\rc\n\r\nd\r\n\0after", 18);
    }
    EXPECT_EQ(cli::ReadCommandLines(path.string()),
              (std::vector<std::string>{"a", "b", "c", "", "d"}));
    // Removed so that the same path now serves for the case of a file that does not exist.
    std::filesystem::remove(path);
    try {
        cli::ReadCommandLines(path.string());
        ADD_FAILURE();
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message(),
                  "Cannot open file \"" + path.string() + "\". No such file or directory");
    }
}

} // namespace
