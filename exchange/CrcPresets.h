// The CRC-16 variants a device may use, each defined by its catalogue parameters and the
// byte order its protocol appends it in, computed by one table-driven routine. The first
// preset is the console's own CRC-16 (func::Crc16).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace CrcPresets {

enum class TByteOrder { HighFirst, LowFirst };

// How a received block fares against the chosen preset.
enum class TCrcMark {
    None, // too short to carry a CRC after at least one byte
    Good, // its last two bytes are the CRC of the bytes before them, in the preset's order
    Bad,
};

class TCrcPreset {
public:
    TCrcPreset(std::string name, std::uint16_t poly, std::uint16_t init, bool refIn, bool refOut,
               std::uint16_t xorOut, TByteOrder order, std::uint16_t check);

    const std::string& Name() const { return name_; }
    std::uint16_t Poly() const { return poly_; }
    std::uint16_t Init() const { return init_; }
    bool RefIn() const { return refIn_; }
    bool RefOut() const { return refOut_; }
    std::uint16_t XorOut() const { return xorOut_; }
    TByteOrder Order() const { return order_; }
    // The catalogue's CRC of the nine bytes "123456789".
    std::uint16_t Check() const { return check_; }

    std::uint16_t Compute(const unsigned char* data, std::size_t length) const;
    std::uint16_t Compute(std::string_view bytes) const;
    // Compute in pieces: Finish(Update(Update(Start(), a), b)) == Compute(a + b).
    std::uint16_t Start() const;
    std::uint16_t Update(std::uint16_t reg, std::string_view bytes) const;
    std::uint16_t Finish(std::uint16_t reg) const;
    // The two bytes appended to a frame, in the preset's order.
    std::string Appended(std::uint16_t crc) const;
    TCrcMark Mark(std::string_view block) const;

private:
    std::string name_;
    std::uint16_t poly_, init_;
    bool refIn_, refOut_;
    std::uint16_t xorOut_;
    TByteOrder order_;
    std::uint16_t check_;
    // Reflected presets keep a reflected table and a reflected register, so neither the
    // input bytes nor the result need turning round byte by byte.
    std::array<std::uint16_t, 256> table_{};
};

// The mark of bytes that come in pieces (a reply in blocks), the same as Mark of them all,
// at a cost proportional to each piece and without keeping them.
class TRunningMark {
public:
    explicit TRunningMark(const TCrcPreset& preset);

    void Add(std::string_view piece);
    TCrcMark Mark() const;
    const TCrcPreset& Preset() const { return *preset_; }
    std::size_t Length() const { return length_; }

private:
    const TCrcPreset* preset_;
    std::uint16_t reg_; // over every byte but the last two
    std::string last_;  // the last two bytes, fewer while there are fewer
    std::size_t length_ = 0;
};

// Every preset, the console's default first, in a stable order.
const std::vector<TCrcPreset>& All();
const TCrcPreset& Default();
// The preset of that name; the default for a name it does not know (a setting written by
// another version must not stop the console from starting).
const TCrcPreset& ByName(std::string_view name);

} // namespace CrcPresets
