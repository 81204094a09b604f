/*
 * Holds the CRC-16 presets against expected results that come from outside the tables: check
 * values written as literals, a slow bitwise routine, and func::Crc16 for the default preset. The
 * later tests follow a CRC through its use: Compute gives the number, Appended lays its two bytes
 * out in the preset's order, Staging adds them to a command, and Mark judges a received block by
 * its last two bytes. TRunningMark must reach the same mark as Mark when the block arrives in
 * pieces. Some comparisons are by address, so Default has to return a reference to the first
 * element of All, not a copy.
 */
#include "exchange/CrcPresets.h"
#include "exchange/Staging.h"
#include "exchange/func.h"

#include <gtest/gtest.h>

using namespace std::string_literals;
using CrcPresets::TByteOrder;
using CrcPresets::TCrcMark;

namespace {

// A CRC written straight from its definition, bit by bit, reflecting where told: the
// table-driven routine must agree with it on every preset and every input.
std::uint16_t ByDefinition(const CrcPresets::TCrcPreset& p, const std::string& bytes) {
    // Mirrors the low `bits` bits: bit i moves to bits - 1 - i, so over 8 bits 0x01 becomes 0x80.
    // Higher bits of the value are dropped.
    const auto reflect = [](unsigned value, int bits) {
        unsigned out = 0;
        for (int i = 0; i < bits; ++i)
            if (value & (1u << i))
                out |= 1u << (bits - 1 - i);
        return out;
    };
    // Init goes in as it stands, even for a preset that reflects its input, because this loop
    // shifts left in either case.
    unsigned crc = p.Init();
    for (unsigned char b : bytes) {
        // The byte enters at the top of the register, so its highest bit is used first; mirrored,
        // its lowest bit is. Without the parentheses the shift would bind to b alone and a
        // mirrored byte would land in the low half.
        crc ^= (p.RefIn() ? reflect(b, 8) : b) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? ((crc << 1) ^ p.Poly()) & 0xFFFF : (crc << 1) & 0xFFFF;
    }
    if (p.RefOut())
        crc = reflect(crc, 16);
    return static_cast<std::uint16_t>(crc ^ p.XorOut());
}

TEST(CrcPresets, EveryCatalogueCheckValue) {
    // name, check over "123456789", byte order: the catalogue's values, written out here
    // rather than read from the presets, so a wrong parameter cannot agree with itself.
    const struct {
        const char* name;
        std::uint16_t check;
        TByteOrder order;
    } catalogue[] = {
        {"CRC-16/UMTS", 0xFEE8, TByteOrder::HighFirst},
        {"CRC-16/MODBUS", 0x4B37, TByteOrder::LowFirst},
        {"CRC-16/ARC", 0xBB3D, TByteOrder::LowFirst},
        {"CRC-16/USB", 0xB4C8, TByteOrder::LowFirst},
        {"CRC-16/MAXIM-DOW", 0x44C2, TByteOrder::LowFirst},
        {"CRC-16/IBM-3740 (CCITT-FALSE)", 0x29B1, TByteOrder::HighFirst},
        {"CRC-16/XMODEM", 0x31C3, TByteOrder::HighFirst},
        {"CRC-16/GENIBUS", 0xD64E, TByteOrder::HighFirst},
        {"CRC-16/KERMIT", 0x2189, TByteOrder::LowFirst},
        {"CRC-16/IBM-SDLC (X-25)", 0x906E, TByteOrder::LowFirst},
        {"CRC-16/MCRF4XX", 0x6F91, TByteOrder::LowFirst},
        {"CRC-16/DNP", 0xEA82, TByteOrder::LowFirst},
        {"CRC-16/T10-DIF", 0xD0DB, TByteOrder::HighFirst},
    };
    // The loop below walks this list, so a preset missing from it would go unnoticed without the
    // comparison of sizes.
    ASSERT_EQ(CrcPresets::All().size(), std::size(catalogue));
    for (const auto& entry : catalogue) {
        const auto& preset = CrcPresets::ByName(entry.name);
        // ByName answers an unknown name with the default preset, so a misspelt entry would
        // quietly test UMTS if the name were not compared first.
        ASSERT_EQ(preset.Name(), entry.name);
        EXPECT_EQ(preset.Compute("123456789"), entry.check) << entry.name;
        EXPECT_EQ(preset.Check(), entry.check) << entry.name;
        EXPECT_EQ(preset.Order(), entry.order) << entry.name;
    }
}

TEST(CrcPresets, TableAgreesWithTheBitwiseDefinition) {
    // The s suffix keeps the zero bytes: from a plain literal the second input would be empty and
    // the fourth would end after 01 03. The empty input leaves Init, RefOut and XorOut alone to
    // decide the result.
    const std::string inputs[] = {""s,
                                  "\x00"s,
                                  "\xFF"s,
                                  "\x01\x03\x00\x00\x00\x01"s,
                                  "\x80\x7F\x55\xAA\x00\xFF\x12"s,
                                  std::string(300, '\xA5')};
    for (const auto& preset : CrcPresets::All())
        for (const auto& input : inputs)
            EXPECT_EQ(preset.Compute(input), ByDefinition(preset, input))
                << preset.Name() << " over " << func::BytesToHex(input);
}

TEST(CrcPresets, DefaultIsTheConsolesCrc16) {
    EXPECT_EQ(&CrcPresets::Default(), &CrcPresets::All().front());
    EXPECT_EQ(CrcPresets::Default().Name(), "CRC-16/UMTS");
    // A name the console does not know (a later version's setting) falls back to it.
    EXPECT_EQ(&CrcPresets::ByName("CRC-16/NONESUCH"), &CrcPresets::Default());
    for (const auto& input : {"\x01"s, "123456789"s, "\x01\x03\x00\x00\x00\x01"s, "\xFE\x00\x80"s})
        EXPECT_EQ(CrcPresets::Default().Compute(input),
                  func::Crc16(input, static_cast<std::int32_t>(input.size())));
}

TEST(CrcPresets, WorkedFramesAppendInTheirOrder) {
    const std::string read = "\x01\x03\x00\x00\x00\x01"s;
    const auto& umts = CrcPresets::Default();
    const auto& modbus = CrcPresets::ByName("CRC-16/MODBUS");
    EXPECT_EQ(umts.Compute(read), 0x788E);
    EXPECT_EQ(umts.Appended(0x788E), "\x78\x8E"s);
    EXPECT_EQ(modbus.Compute(read), 0x0A84);
    EXPECT_EQ(modbus.Appended(0x0A84), "\x84\x0A"s);
    // Staging appends the chosen preset's pairs; the default as it always did.
    EXPECT_EQ(Staging::StagedText("01 03 00 00 00 01", true), "01 03 00 00 00 01 78 8E ");
    EXPECT_EQ(Staging::StagedText("01 03 00 00 00 01", true, modbus), "01 03 00 00 00 01 84 0A ");
    // With the flag off the text comes back untouched, preset or not; with it on, the last pair
    // too is followed by a space.
    EXPECT_EQ(Staging::StagedText("01 03 00 00 00 01", false, modbus), "01 03 00 00 00 01");
}

TEST(CrcPresets, ReplyCheck) {
    const auto& umts = CrcPresets::Default();
    const auto& modbus = CrcPresets::ByName("CRC-16/MODBUS");
    // The last two bytes are compared with the CRC of those before them, so a block under three
    // bytes has nothing to judge and gets None.
    const struct {
        const CrcPresets::TCrcPreset& preset;
        std::string block;
        TCrcMark mark;
    } cases[] = {
        {modbus, "\x01\x03\x00\x00\x00\x01\x84\x0A"s, TCrcMark::Good},
        {modbus, "\x01\x03\x00\x00\x00\x01\x0A\x84"s, TCrcMark::Bad}, // wrong order
        {modbus, "\x01\x03\x00\x00\x00\x02\x84\x0A"s, TCrcMark::Bad}, // a byte changed
        {umts, "\x01\x03\x00\x00\x00\x01\x78\x8E"s, TCrcMark::Good},
        {umts, "\x01\x03\x00\x00\x00\x01\x84\x0A"s, TCrcMark::Bad}, // another preset's CRC
        {umts, "\x01\x80\x05"s, TCrcMark::Good},                    // shortest: one byte + CRC
        {umts, "\x00\x00"s, TCrcMark::None},                        // no byte to cover
        {umts, "\x01"s, TCrcMark::None},
        {umts, ""s, TCrcMark::None},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.preset.Mark(c.block), c.mark)
            << c.preset.Name() << " " << func::BytesToHex(c.block);
        // In pieces, however it is cut, a running mark says the same as the whole.
        for (std::size_t cut = 0; cut <= c.block.size(); ++cut)
            for (std::size_t second = cut; second <= c.block.size(); ++second) {
                // Cuts may coincide or lie at either end, so empty pieces occur, and one may fall
                // between the two CRC bytes. A piece's last two bytes therefore count as the CRC
                // only while nothing follows them. An eight-byte block gives 45 ways to cut it.
                CrcPresets::TRunningMark running(c.preset);
                running.Add(std::string_view(c.block).substr(0, cut));
                running.Add(std::string_view(c.block).substr(cut, second - cut));
                running.Add(std::string_view(c.block).substr(second));
                EXPECT_EQ(running.Mark(), c.mark)
                    << c.preset.Name() << " " << func::BytesToHex(c.block) << " cut at " << cut
                    << " and " << second;
            }
        CrcPresets::TRunningMark byteByByte(c.preset);
        for (char b : c.block)
            byteByByte.Add(std::string_view(&b, 1));
        EXPECT_EQ(byteByByte.Mark(), c.mark);
    }
}

} // namespace
