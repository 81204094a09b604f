/*
 * Checks how a simulated register device answers one complete frame: it reads registers, echoes,
 * replies OK to an AT command or stays silent on a bad CRC. A table covers the kinds and their
 * borders, and further tests cover the reported CRCs, the longest read and the example command
 * file. Requests are written as hex and turned into raw bytes first.
 */
#include "exchange/func.h"
#include "tools/vdev/RegisterDevice.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

using vdev::FrameKind;

std::string Bytes(const std::string& hex) {
    return func::HexToBytes(func::StripSpaces(hex));
}

struct FrameCase {
    const char* what;
    const char* request;
    FrameKind kind;
    // Null stands for an echo, while an empty string means that no reply is expected.
    const char* reply; // for Echo: the request itself
};

TEST(AnswerFrame, RepliesByKind) {
    // The cases sit on the borders of a table of 256 registers, 0x00 to 0xFF: a read of one at
    // 0xFF is answered, but a count of 2 there would need 0x100 and is echoed. Counts 1 to 125 are
    // reads; 0 and 126 are echoed. A CRC is checked from three bytes up, so two bytes come back as
    // they are.
    const FrameCase cases[] = {
        {"one register", "01 03 00 00 00 01 78 8E", FrameKind::ReadRegisters,
         "01 03 02 10 00 DC 53"},
        {"two registers", "01 03 00 00 00 02 78 84", FrameKind::ReadRegisters,
         "01 03 04 10 00 10 01 A8 F0"},
        {"any address byte", "11 03 00 10 00 04 79 C1", FrameKind::ReadRegisters,
         "11 03 08 10 10 10 11 10 12 10 13 65 F2"},
        {"the last register", "01 03 00 FF 00 01 74 82", FrameKind::ReadRegisters,
         "01 03 02 10 FF DE 51"},
        {"CRC bytes swapped", "01 03 00 00 00 01 8E 78", FrameKind::BadCrc, ""},
        {"a data byte changed", "01 03 00 00 00 03 78 8E", FrameKind::BadCrc, ""},
        {"another function", "01 06 00 01 00 03 79 0E", FrameKind::Echo, nullptr},
        {"count 0", "01 03 00 00 00 00 F8 8B", FrameKind::Echo, nullptr},
        {"count 126", "01 03 00 00 00 7E F9 8F", FrameKind::Echo, nullptr},
        {"reaches past the table", "01 03 00 FF 00 02 74 88", FrameKind::Echo, nullptr},
        {"starts past the table", "01 03 01 00 00 01 EC 8D", FrameKind::Echo, nullptr},
        {"a read with a byte too many", "01 03 00 00 00 01 00 8F 10", FrameKind::Echo, nullptr},
        {"shortest checked frame", "00 00 00", FrameKind::Echo, nullptr},
        {"two bytes: no room for a CRC", "78 8E", FrameKind::Echo, nullptr},
        {"one byte", "01", FrameKind::Echo, nullptr},
        {"nothing", "", FrameKind::Echo, nullptr},
        // "AT\r", "at+csq\r": answered OK whatever their last two bytes make as a CRC.
        {"AT", "41 54 0D", FrameKind::AtCommand, "4F 4B 0D 0A"},
        {"at+csq in lower case", "61 74 2B 63 73 71 0D", FrameKind::AtCommand, "4F 4B 0D 0A"},
        {"AT without its CR", "41 54 49", FrameKind::BadCrc, ""},
        {"AT with a control byte inside", "41 54 01 0D", FrameKind::BadCrc, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto answer = vdev::AnswerFrame(Bytes(c.request));
        EXPECT_EQ(answer.kind, c.kind);
        // Compared as hex so that a failure prints readable bytes.
        EXPECT_EQ(func::BytesToHex(answer.reply),
                  func::BytesToHex(Bytes(c.reply ? c.reply : c.request)));
    }
}

TEST(AnswerFrame, BadCrcNamesWhatCameAndWhatWasDue) {
    const auto answer = vdev::AnswerFrame(Bytes("01 03 00 00 00 01 8E 78"));
    // The CRC travels high byte first, so the trailing 8E 78 is read as 0x8E78.
    EXPECT_EQ(answer.receivedCrc, 0x8E78);
    EXPECT_EQ(answer.expectedCrc, 0x788E);
}

TEST(AnswerFrame, LongestReadGivesEveryRegisterInOrder) {
    // 125 registers from 0x0083 end exactly on the last one.
    std::string request = Bytes("07 03 00 83 00 7D");
    // The CRC covers the six bytes before it and is then appended high byte first.
    const std::uint16_t crc = func::Crc16(request, static_cast<std::int32_t>(request.size()));
    request += static_cast<char>(crc >> 8);
    request += static_cast<char>(crc & 0xFF);

    const auto answer = vdev::AnswerFrame(request);
    ASSERT_EQ(answer.kind, FrameKind::ReadRegisters);
    // Three header bytes, 125 registers of two bytes each and two CRC bytes make 255; the header's
    // FA is the 250 data bytes.
    ASSERT_EQ(answer.reply.size(), 3u + 250u + 2u);
    EXPECT_EQ(answer.reply.substr(0, 3), Bytes("07 03 FA"));
    for (int i = 0; i < 125; ++i) {
        const auto hi = static_cast<unsigned char>(answer.reply[3 + 2 * i]);
        const auto lo = static_cast<unsigned char>(answer.reply[4 + 2 * i]);
        // A register holds 0x1000 plus its address, so the values run from 0x1083 to 0x10FF.
        EXPECT_EQ(hi << 8 | lo, 0x1000 + 0x83 + i) << "register " << i;
    }
    // The CRC taken over a frame that ends in its own CRC is 0, which checks the reply's last two
    // bytes.
    EXPECT_EQ(func::Crc16(answer.reply, static_cast<std::int32_t>(answer.reply.size())), 0);
}

TEST(AnswerFrame, ExampleCommandFileReadsThreeTimesAndEchoesOnce) {
    // examples/registers.txt is what a new user loads first; it must show both behaviours.
    std::ifstream file(KELDORA_SOURCE_DIR "/examples/registers.txt", std::ios::binary);
    ASSERT_TRUE(file);
    std::stringstream text;
    text << file.rdbuf();
    const std::string content = text.str();
    // With this ending assured, the search below finds an end for the last line too.
    ASSERT_TRUE(content.ends_with("\r\n"));

    std::vector<FrameKind> kinds;
    for (std::size_t at = 0; at < content.size();) {
        const std::size_t end = content.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "every line ends in CR LF";
        std::string request = Bytes(content.substr(at, end - at));
        // Steps over both CR and LF to the start of the next line.
        at = end + 2;
        ASSERT_EQ(request.find('\n'), std::string::npos);
        const std::uint16_t crc = func::Crc16(request, static_cast<std::int32_t>(request.size()));
        request += static_cast<char>(crc >> 8); // as "Add CRC" does
        request += static_cast<char>(crc & 0xFF);
        kinds.push_back(vdev::AnswerFrame(request).kind);
    }
    EXPECT_EQ(kinds, (std::vector<FrameKind>{FrameKind::ReadRegisters, FrameKind::ReadRegisters,
                                             FrameKind::ReadRegisters, FrameKind::Echo}));
}

} // namespace
