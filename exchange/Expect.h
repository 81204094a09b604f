// What a device should answer to a command, as written after "=>" on its line: hex pairs
// and quoted text as in a command, ?? for any one byte, * for any run of bytes (as many
// as wanted), and CRC where the CRC of the bytes before it must stand. The whole reply
// must match, as a glob matches a whole name.
#pragma once

#include "exchange/CrcPresets.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Expect {

enum class TSlotKind : unsigned char {
    Byte,     // exactly Value
    AnyByte,  // ??
    CrcFirst, // the first byte of a CRC, in the preset's order
    CrcSecond,
    Star, // any run of bytes, none included
};

// One byte's place in the reply, or a star.
struct TSlot {
    TSlotKind Kind = TSlotKind::Byte;
    unsigned char Value = 0;
};

class TExpectation {
public:
    // Reads the text after "=>"; column is the character number (from 1) of its first
    // character in the line, for the messages. Stars side by side count as one. Raises
    // platform::EConvertError.
    static TExpectation Parse(std::string_view text, std::size_t column = 1);

    // In order, stars included.
    const std::vector<TSlot>& Slots() const { return slots_; }
    bool HasStar() const;
    // The fewest bytes a matching reply holds.
    std::size_t Least() const;

private:
    std::vector<TSlot> slots_;
};

enum class TOutcome {
    Match,      // final: no further byte can change it
    Matching,   // matches as it stands, but a further byte could spoil it (a part after a *)
    Mismatch,   // a byte that cannot match, or a reply that ended wrong
    BadCrc,     // a CRC place holds another CRC
    Incomplete, // nothing contradicts it yet, but more bytes are needed (so far only)
    Short,      // the reply has ended before all the expected bytes came
};

struct TMatch {
    TOutcome Outcome = TOutcome::Incomplete;
    std::size_t Offset = 0; // of the first byte that failed, or where the reply ended
    std::string Reason;     // for a failure: what differs and where, bytes in hex
};

// A reply checked as it comes: each Add costs time in proportion to the bytes added (a
// star's backtracking aside, bounded by the expectation's length), not to the reply so far.
class TMatcher {
public:
    // Both must outlive the matcher.
    TMatcher(const TExpectation& expectation, const CrcPresets::TCrcPreset& preset);

    // The reply's next bytes.
    void Add(std::string_view bytes);
    // The verdict on the reply so far. With ended false a reply that may still grow into a
    // match is Incomplete, one that matches but could be spoiled is Matching, and an empty
    // reply is never a match; with ended true the verdict is final: Match, Mismatch, BadCrc
    // or Short.
    TMatch Now(bool ended) const;
    const std::string& Reply() const { return reply_; }

private:
    bool Fits(std::size_t slot, std::size_t at) const;
    std::uint16_t CrcBefore(std::size_t at) const;
    TMatch Failure(std::size_t slot, std::size_t at) const;
    TMatch Explain() const;

    const TExpectation* expectation_;
    const CrcPresets::TCrcPreset* preset_;
    const std::vector<TSlot>* slots_;
    std::string reply_;
    std::vector<std::uint16_t> registers_; // the CRC register before each byte, when needed
    bool hasCrc_ = false;
    // The greedy glob's state: the next slot and byte, the latest star passed and the byte
    // it was passed at.
    std::size_t slot_ = 0;
    std::size_t at_ = 0;
    std::size_t star_;
    std::size_t starAt_ = 0;
    bool failed_ = false; // at slot_ and at_: a byte before the first star that cannot match
};

// The verdict on the whole reply at once.
TMatch Check(const TExpectation& expectation, std::string_view reply,
             const CrcPresets::TCrcPreset& preset, bool ended);

} // namespace Expect
