// What a device should answer to a command, as written after "=>" on its line: hex pairs
// and quoted text as in a command, ?? for any one byte, * for any run of bytes (at most
// one), and CRC where the CRC of the bytes before it must stand. The whole reply must match
// unless a * says otherwise.
#pragma once

#include "exchange/CrcPreset.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Expect {

enum class TSlotKind : unsigned char {
    Byte,     // exactly Value
    AnyByte,  // ??
    CrcFirst, // the first byte of a CRC, in the preset's order
    CrcSecond,
};

// One byte's place in the reply.
struct TSlot {
    TSlotKind Kind = TSlotKind::Byte;
    unsigned char Value = 0;
};

class TExpectation {
public:
    // Reads the text after "=>"; column is the character number (from 1) of its first
    // character in the line, for the messages. Raises platform::EConvertError.
    static TExpectation Parse(std::string_view text, std::size_t column = 1);

    // The places before the * (all of them without one) and after it.
    const std::vector<TSlot>& Head() const { return head_; }
    const std::vector<TSlot>& Tail() const { return tail_; }
    bool HasStar() const { return star_; }

private:
    std::vector<TSlot> head_;
    std::vector<TSlot> tail_;
    bool star_ = false;
};

enum class TOutcome {
    Match,
    Mismatch,   // a byte differs, or the reply is longer than the expectation
    BadCrc,     // a CRC place holds another CRC
    Incomplete, // nothing contradicts it yet, but more bytes are needed (so far only)
    Short,      // the reply has ended before all the expected bytes came
};

struct TMatch {
    TOutcome Outcome = TOutcome::Incomplete;
    std::size_t Offset = 0; // of the first byte that failed, or where the reply ended
    std::string Reason;     // for a failure: what differs and where, bytes in hex
};

// Checks the reply received so far. With ended false a reply that may still grow into a
// match is Incomplete, and an empty reply is never a match; with ended true the verdict is
// final: Match, Mismatch, BadCrc or Short.
TMatch Check(const TExpectation& expectation, std::string_view reply,
             const CrcPresets::TCrcPreset& preset, bool ended);

} // namespace Expect
