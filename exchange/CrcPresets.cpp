/*
 * Computes 16-bit CRCs with one table lookup per byte and tells whether a block ends in its own
 * CRC. Each preset fills its table in its constructor; a computation then goes through Start,
 * Update for each piece and Finish, and Appended turns the result into the two bytes as sent.
 * TRunningMark takes the same path for a block in pieces, holding the newest two bytes back from
 * the register because they may be the CRC.
 */
#include "exchange/CrcPresets.h"

namespace CrcPresets {
namespace {

// Bit n moves to bit 15 - n, so 0x8005 becomes 0xA001 and 0x1021 becomes 0x8408. Doing it twice
// gives the value back.
std::uint16_t Reflect16(std::uint16_t value) {
    std::uint16_t out = 0;
    for (int bit = 0; bit < 16; ++bit)
        if (value & (1u << bit))
            out = static_cast<std::uint16_t>(out | (1u << (15 - bit)));
    return out;
}

} // namespace

TCrcPreset::TCrcPreset(std::string name, std::uint16_t poly, std::uint16_t init, bool refIn,
                       bool refOut, std::uint16_t xorOut, TByteOrder order, std::uint16_t check)
    : name_(std::move(name)), poly_(poly), init_(init), refIn_(refIn), refOut_(refOut),
      xorOut_(xorOut), order_(order), check_(check) {
    const std::uint16_t reflectedPoly = Reflect16(poly);
    for (unsigned n = 0; n < 256; ++n) {
        std::uint16_t crc;
        // Entry n is what byte n leaves in a zero register after eight shifts. A reflected byte
        // starts in the low bits and leaves to the right, a plain one starts in the high bits and
        // leaves to the left: for poly 0x8005, plain entry 1 is 0x8005.
        if (refIn_) {
            crc = static_cast<std::uint16_t>(n);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ reflectedPoly)
                                : static_cast<std::uint16_t>(crc >> 1);
        } else {
            crc = static_cast<std::uint16_t>(n << 8);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ poly)
                                     : static_cast<std::uint16_t>(crc << 1);
        }
        table_[n] = crc;
    }
}

std::uint16_t TCrcPreset::Start() const {
    // init_ is given for the plain register, so a reflected one starts from its mirror image.
    return refIn_ ? Reflect16(init_) : init_;
}

std::uint16_t TCrcPreset::Update(std::uint16_t reg, std::string_view bytes) const {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t length = bytes.size();
    // The register's outgoing byte, combined with the input byte, picks the entry, and the other
    // byte shifts into its place. Reading the data as unsigned char keeps bytes above 127 from
    // turning negative. Empty input leaves the register as it was.
    std::uint16_t crc = reg;
    if (refIn_) {
        for (std::size_t i = 0; i < length; ++i)
            crc = static_cast<std::uint16_t>((crc >> 8) ^ table_[(crc ^ data[i]) & 0xFF]);
    } else {
        for (std::size_t i = 0; i < length; ++i)
            crc = static_cast<std::uint16_t>((crc << 8) ^ table_[((crc >> 8) ^ data[i]) & 0xFF]);
    }
    return crc;
}

std::uint16_t TCrcPreset::Finish(std::uint16_t reg) const {
    std::uint16_t crc = reg;
    // The register is reflected exactly when the input was; turn it to the output's sense.
    if (refIn_ != refOut_)
        crc = Reflect16(crc);
    return static_cast<std::uint16_t>(crc ^ xorOut_);
}

std::uint16_t TCrcPreset::Compute(const unsigned char* data, std::size_t length) const {
    return Finish(Update(Start(), std::string_view(reinterpret_cast<const char*>(data), length)));
}

std::uint16_t TCrcPreset::Compute(std::string_view bytes) const {
    return Finish(Update(Start(), bytes));
}

std::string TCrcPreset::Appended(std::uint16_t crc) const {
    // 0x4B37 becomes 37 4B with LowFirst and 4B 37 with HighFirst.
    const char high = static_cast<char>(crc >> 8);
    const char low = static_cast<char>(crc & 0xFF);
    return order_ == TByteOrder::HighFirst ? std::string{high, low} : std::string{low, high};
}

TCrcMark TCrcPreset::Mark(std::string_view block) const {
    if (block.size() < 3)
        return TCrcMark::None;
    const std::string_view body = block.substr(0, block.size() - 2);
    return Appended(Compute(body)) == block.substr(block.size() - 2) ? TCrcMark::Good
                                                                     : TCrcMark::Bad;
}

// Only a pointer to the preset is kept, so the preset must outlive this object.
TRunningMark::TRunningMark(const TCrcPreset& preset) : preset_(&preset), reg_(preset.Start()) {}

void TRunningMark::Add(std::string_view piece) {
    length_ += piece.size();
    // The two bytes held back so far, then the piece: all but the last two go in.
    if (piece.size() >= 2) {
        // The held bytes came before the piece, so they go in first. With "ab" held and "cde"
        // added, "ab" and "c" enter the register and "de" is held.
        reg_ = preset_->Update(reg_, last_);
        reg_ = preset_->Update(reg_, piece.substr(0, piece.size() - 2));
        last_.assign(piece.substr(piece.size() - 2));
        return;
    }
    // A piece of one byte or none: the held text grows to three bytes at most, and then its oldest
    // byte moves into the register.
    last_.append(piece);
    if (last_.size() > 2) {
        reg_ = preset_->Update(reg_, std::string_view(last_).substr(0, last_.size() - 2));
        last_.erase(0, last_.size() - 2);
    }
}

TCrcMark TRunningMark::Mark() const {
    if (length_ < 3)
        return TCrcMark::None;
    // Finish leaves reg_ unchanged, so the mark can be asked between pieces and Add can go on
    // afterwards.
    return preset_->Appended(preset_->Finish(reg_)) == last_ ? TCrcMark::Good : TCrcMark::Bad;
}

const std::vector<TCrcPreset>& All() {
    using enum TByteOrder;
    // Built on the first call and constant from then on, so references to its presets stay valid.
    // Default returns the first row, so moving another row there changes the default.
    static const std::vector<TCrcPreset> presets = {
        {"CRC-16/UMTS", 0x8005, 0x0000, false, false, 0x0000, HighFirst, 0xFEE8},
        {"CRC-16/MODBUS", 0x8005, 0xFFFF, true, true, 0x0000, LowFirst, 0x4B37},
        {"CRC-16/ARC", 0x8005, 0x0000, true, true, 0x0000, LowFirst, 0xBB3D},
        {"CRC-16/USB", 0x8005, 0xFFFF, true, true, 0xFFFF, LowFirst, 0xB4C8},
        {"CRC-16/MAXIM-DOW", 0x8005, 0x0000, true, true, 0xFFFF, LowFirst, 0x44C2},
        {"CRC-16/IBM-3740 (CCITT-FALSE)", 0x1021, 0xFFFF, false, false, 0x0000, HighFirst, 0x29B1},
        {"CRC-16/XMODEM", 0x1021, 0x0000, false, false, 0x0000, HighFirst, 0x31C3},
        {"CRC-16/GENIBUS", 0x1021, 0xFFFF, false, false, 0xFFFF, HighFirst, 0xD64E},
        {"CRC-16/KERMIT", 0x1021, 0x0000, true, true, 0x0000, LowFirst, 0x2189},
        {"CRC-16/IBM-SDLC (X-25)", 0x1021, 0xFFFF, true, true, 0xFFFF, LowFirst, 0x906E},
        {"CRC-16/MCRF4XX", 0x1021, 0xFFFF, true, true, 0x0000, LowFirst, 0x6F91},
        {"CRC-16/DNP", 0x3D65, 0x0000, true, true, 0xFFFF, LowFirst, 0xEA82},
        {"CRC-16/T10-DIF", 0x8BB7, 0x0000, false, false, 0x0000, HighFirst, 0xD0DB},
    };
    return presets;
}

const TCrcPreset& Default() {
    return All().front();
}

const TCrcPreset& ByName(std::string_view name) {
    for (const TCrcPreset& preset : All())
        if (preset.Name() == name)
            return preset;
    return Default();
}

} // namespace CrcPresets
