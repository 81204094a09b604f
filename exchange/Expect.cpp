/*
 * Parses an expected reply into slots and matches a received reply against them while it is still
 * arriving. Add takes the bytes as they come and walks the slots and the reply together; Now tells
 * how things stand, given whether the reply has ended. When an ended reply leaves slots unfilled,
 * Explain goes over the reply again to word what is wrong. If the expectation has a CRC, the CRC
 * register after each received byte is kept, so that a CRC can be checked at any offset without
 * reading the reply again.
 */
#include "exchange/Expect.h"

#include "exchange/CommandText.h"
#include "exchange/func.h"
#include "platform/Exception.h"

#include <algorithm>

namespace Expect {
namespace {

using CommandText::Refuse;

std::string Hex(unsigned char byte) {
    return func::HexText(std::string(1, static_cast<char>(byte)));
}

// Stands for "no star passed yet"; no slot index reaches this value.
constexpr std::size_t NO_STAR = static_cast<std::size_t>(-1);

std::string ByteCount(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// A quote or a backslash counts as not printable because it would need an escape inside quoted
// text. An empty range gives false, so Described returns an empty text for it and not a bare pair
// of quotes.
bool Printable(const std::vector<TSlot>& slots, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
        if (slots[i].Kind != TSlotKind::Byte || slots[i].Value < 32 || slots[i].Value > 126 ||
            slots[i].Value == '"' || slots[i].Value == '\\')
            return false;
    return from < to;
}

// The slots as an expectation writes them: quoted text when they are all printable bytes,
// else hex pairs, ?? and CRC.
std::string Described(const std::vector<TSlot>& slots, std::size_t from, std::size_t to) {
    std::string text;
    if (Printable(slots, from, to)) {
        text = "\"";
        for (std::size_t i = from; i < to; ++i)
            text += static_cast<char>(slots[i].Value);
        return text + "\"";
    }
    for (std::size_t i = from; i < to; ++i) {
        switch (slots[i].Kind) {
        case TSlotKind::Byte:
            text += Hex(slots[i].Value) + " ";
            break;
        case TSlotKind::AnyByte:
            text += "?? ";
            break;
        case TSlotKind::CrcFirst:
            text += "CRC ";
            break;
        // CrcFirst has already written the word for both bytes.
        case TSlotKind::CrcSecond:
        case TSlotKind::Star:
            break;
        }
    }
    if (!text.empty())
        text.pop_back();
    return text;
}

} // namespace

TExpectation TExpectation::Parse(std::string_view text, std::size_t column) {
    TExpectation expectation;
    std::vector<TSlot>& slots = expectation.slots_;
    std::string pending;
    std::size_t pendingColumn = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t length = func::CharacterLength(text, at);
        const std::string_view character = text.substr(at, length);
        // An open pair comes before all other cases, so a star, a quote or a question mark right
        // after a first digit is taken as the second digit. Spaces inside a pair are skipped: 4 1
        // reads as 41.
        if (!pending.empty()) {
            // The second character of a pair, whatever it is, as a command reads it.
            if (character == " ") {
                at += 1;
                ++column;
                continue;
            }
            pending += character;
            const int value = func::PairValue(pending);
            if (value < 0)
                Refuse("$" + pending, pendingColumn, "integer value");
            slots.push_back({TSlotKind::Byte, static_cast<unsigned char>(value)});
            pending.clear();
        } else if (character == " ") {
        } else if (character == "\"") {
            std::string bytes;
            const std::size_t end = CommandText::ReadQuoted(text, at, column, bytes);
            for (const char c : bytes)
                slots.push_back({TSlotKind::Byte, static_cast<unsigned char>(c)});
            // ReadQuoted gives only a byte position, so the characters it passed, quotes included,
            // are counted here to keep column right.
            for (std::size_t from = at; from < end; from += func::CharacterLength(text, from))
                ++column;
            at = end;
            continue;
        } else if (text.substr(at, 2) == "??") {
            slots.push_back({TSlotKind::AnyByte, 0});
            // One of the two characters is stepped over here, the other by the common step at the
            // end of the loop.
            ++at;
            ++column;
        } else if (character == "?") {
            Refuse("?", column, "wildcard: any one byte is ??");
        } else if (character == "*") {
            // Two stars in a row accept the same replies as one, so the second adds no slot.
            if (slots.empty() || slots.back().Kind != TSlotKind::Star)
                slots.push_back({TSlotKind::Star, 0});
        } else if (text.substr(at, 3) == "CRC") {
            // No valid pair is lost to this word, since R is not a hex digit. It takes two slots
            // so that each slot but a star stands for exactly one reply byte, which Least and the
            // offsets in Explain count on.
            slots.push_back({TSlotKind::CrcFirst, 0});
            slots.push_back({TSlotKind::CrcSecond, 0});
            at += 2;
            column += 2;
        } else {
            pending = character;
            pendingColumn = column;
        }
        at += length;
        ++column;
    }
    if (!pending.empty())
        Refuse("$" + pending, pendingColumn, "integer value: its second digit is missing");
    return expectation;
}

bool TExpectation::HasStar() const {
    return std::any_of(slots_.begin(), slots_.end(),
                       [](const TSlot& slot) { return slot.Kind == TSlotKind::Star; });
}

std::size_t TExpectation::Least() const {
    // A star may take no bytes, so it adds nothing: 02 * CRC needs at least 3 bytes.
    return static_cast<std::size_t>(
        std::count_if(slots_.begin(), slots_.end(),
                      [](const TSlot& slot) { return slot.Kind != TSlotKind::Star; }));
}

// The expectation and the preset are held by pointer, and slots_ points into the expectation, so
// both must outlive the matcher.
TMatcher::TMatcher(const TExpectation& expectation, const CrcPresets::TCrcPreset& preset)
    : expectation_(&expectation), preset_(&preset), slots_(&expectation.Slots()), star_(NO_STAR) {
    hasCrc_ = std::any_of(slots_->begin(), slots_->end(),
                          [](const TSlot& slot) { return slot.Kind == TSlotKind::CrcFirst; });
    // registers_[i] is the register over the first i reply bytes, so the list starts with the one
    // for no bytes and stays one longer than the reply.
    if (hasCrc_)
        registers_.push_back(preset.Start());
}

void TMatcher::Add(std::string_view bytes) {
    if (hasCrc_) {
        for (const char byte : bytes)
            registers_.push_back(preset_->Update(registers_.back(), std::string_view(&byte, 1)));
    }
    // The reply and its registers grow even after a failure, because the message for a bad CRC
    // shows its second byte, which may come in a later piece.
    reply_.append(bytes);
    if (failed_)
        return;
    // The glob that keeps only its latest star: a byte that does not fit sends the slots
    // after that star one byte further on, so no earlier choice is ever tried again.
    const std::vector<TSlot>& slots = *slots_;
    // For slots * 41 42 and reply 41 41 42, the second 41 does not fit 42, so matching restarts
    // after the star at offset 1 and then fits to the end. A byte that comes when the slots have
    // run out also goes back to the star, since the last run must end the reply.
    while (at_ < reply_.size()) {
        if (slot_ < slots.size() && slots[slot_].Kind == TSlotKind::Star) {
            star_ = slot_++;
            starAt_ = at_;
        } else if (slot_ < slots.size() && Fits(slot_, at_)) {
            ++slot_;
            ++at_;
        } else if (star_ != NO_STAR) {
            slot_ = star_ + 1;
            at_ = ++starAt_;
        } else {
            // Before the first star every byte has one place: this one cannot match.
            failed_ = true;
            return;
        }
    }
}

bool TMatcher::Fits(std::size_t slot, std::size_t at) const {
    const TSlot& s = (*slots_)[slot];
    const auto got = static_cast<unsigned char>(reply_[at]);
    switch (s.Kind) {
    case TSlotKind::AnyByte:
    case TSlotKind::Star:
        return true;
    case TSlotKind::Byte:
        return got == s.Value;
    case TSlotKind::CrcFirst:
    case TSlotKind::CrcSecond: {
        const std::size_t start = s.Kind == TSlotKind::CrcFirst ? at : at - 1;
        // At offset 0 there is no room for a first CRC byte, and start has wrapped round;
        // returning here keeps it from being used as an index.
        if (s.Kind == TSlotKind::CrcSecond && at == 0)
            return false;
        const std::string crc = preset_->Appended(CrcBefore(start));
        return got == static_cast<unsigned char>(crc[at - start]);
    }
    }
    return false;
}

std::uint16_t TMatcher::CrcBefore(std::size_t at) const {
    // at may run from 0 to the reply's length, and registers_ is filled only when the expectation
    // has a CRC slot.
    return preset_->Finish(registers_[at]);
}

// Words the misfit of the byte at offset at, which must have been received. The slot is a Byte, a
// CRC half or past the end; AnyByte fits every byte and so does not get here.
TMatch TMatcher::Failure(std::size_t slot, std::size_t at) const {
    const std::vector<TSlot>& slots = *slots_;
    const auto got = static_cast<unsigned char>(reply_[at]);
    if (slot >= slots.size()) {
        // Matching fails for good only before a star is passed, so running out of slots here means
        // there is no star and Least is the exact length.
        const std::size_t least = expectation_->Least();
        return {TOutcome::Mismatch, at,
                "offset " + std::to_string(at) + ": received " + Hex(got) +
                    " past the expected end (" + ByteCount(least) + ")"};
    }
    if (slots[slot].Kind == TSlotKind::Byte)
        return {TOutcome::Mismatch, at,
                "offset " + std::to_string(at) + ": received " + Hex(got) + ", expected " +
                    Hex(slots[slot].Value)};
    // The offset told is that of the CRC's first byte, even when only the second is wrong. If the
    // second has not come yet, the message shows one byte.
    const std::size_t start = slots[slot].Kind == TSlotKind::CrcFirst ? at : at - 1;
    return {TOutcome::BadCrc, start,
            "bad CRC at offset " + std::to_string(start) + ": received " +
                func::HexText(std::string_view(reply_).substr(start, 2)) + ", expected " +
                func::HexText(preset_->Appended(CrcBefore(start))) + " (" + preset_->Name() + ")"};
}

TMatch TMatcher::Now(bool ended) const {
    // Told from the reply as it stands: a bad CRC shows both its bytes once both came.
    if (failed_)
        return Failure(slot_, at_);
    const std::vector<TSlot>& slots = *slots_;
    // A star still waiting can take no bytes, so it does not keep the reply from being complete.
    std::size_t rest = slot_;
    while (rest < slots.size() && slots[rest].Kind == TSlotKind::Star)
        ++rest;
    const std::size_t n = reply_.size();
    if (rest == slots.size()) {
        // Before the first byte comes nothing counts as matched, not even for a lone star.
        if (n == 0 && !ended)
            return {TOutcome::Incomplete, 0, {}};
        // Without a star the reply is as long as it can be; after a final star any byte fits.
        if (ended || !expectation_->HasStar() || slots.back().Kind == TSlotKind::Star)
            return {TOutcome::Match, n, {}};
        // Later bytes can still undo this: with * 41, the reply 41 is Matching, and one more byte
        // 42 makes it Incomplete again.
        return {TOutcome::Matching, n, {}};
    }
    if (!ended)
        return {TOutcome::Incomplete, n, {}};
    return Explain();
}

TMatch TMatcher::Explain() const {
    const std::vector<TSlot>& slots = *slots_;
    const std::size_t n = reply_.size();
    const std::size_t least = expectation_->Least();
    const bool star = expectation_->HasStar();
    // Without a star, a byte that does not fit has already failed in Add, so slots left over can
    // only mean that the reply is too short.
    if (n < least || !star)
        return {TOutcome::Short, n,
                "offset " + std::to_string(n) + ": the reply ended after " + ByteCount(n) + "; " +
                    (star ? "at least " : "") + std::to_string(least) + " expected"};
    // The slots between stars, each placed as early as it fits: the first that finds no
    // place is the one that never came; the last run must end the reply.
    const std::size_t lastStar = static_cast<std::size_t>(
        std::find_if(slots.rbegin(), slots.rend(),
                     [](const TSlot& slot) { return slot.Kind == TSlotKind::Star; })
            .base() -
        slots.begin() - 1);
    // These slots must fit the last bytes of the reply. For * 02 * 0D 0A, lastStar is 2 and
    // tailLength is 2.
    const std::size_t tailLength = slots.size() - lastStar - 1;
    std::size_t first = 0;
    // The case without a star has returned above, so this search ends without a bound.
    while (slots[first].Kind != TSlotKind::Star)
        ++first;
    std::size_t at = first; // the head matched: one byte per slot
    std::size_t from = first + 1;
    while (from < lastStar) {
        std::size_t to = from;
        while (slots[to].Kind != TSlotKind::Star)
            ++to;
        const std::size_t length = to - from;
        bool found = false;
        // A place is tried only while the tail still has room behind it, which also keeps Fits
        // inside the reply. Taking the earliest place leaves the most room for the runs that
        // follow.
        for (std::size_t place = at; place + length + tailLength <= n && !found; ++place) {
            std::size_t i = 0;
            while (i < length && Fits(from + i, place + i))
                ++i;
            if (i == length) {
                found = true;
                at = place + length;
            }
        }
        if (!found)
            return {TOutcome::Mismatch, at,
                    Described(slots, from, to) + " never came after offset " + std::to_string(at)};
        from = to + 1;
    }
    // This cannot fall before at: the length check and the bound on each place have kept
    // tailLength bytes free.
    const std::size_t tailStart = n - tailLength;
    bool badCrc = false;
    std::size_t crcSlot = 0;
    for (std::size_t i = 0; i < tailLength; ++i) {
        if (Fits(lastStar + 1 + i, tailStart + i))
            continue;
        const TSlotKind kind = slots[lastStar + 1 + i].Kind;
        if (kind == TSlotKind::CrcFirst || kind == TSlotKind::CrcSecond) {
            // A wrong CRC byte is only remembered, the first one by its slot. A plain byte further
            // on in the tail that does not fit is reported instead, so BadCrc means that the rest
            // of the tail fits.
            if (!badCrc)
                crcSlot = i;
            badCrc = true;
            continue;
        }
        // Up to two bytes before the tail are shown with it: for a tail of 2 and a reply of 10
        // bytes, the last 4 follow the dots.
        const std::size_t shown = std::min(n, tailLength + 2);
        return {TOutcome::Mismatch, tailStart + i,
                std::string("the reply ended ") + (shown < n ? "... " : "") +
                    func::HexText(std::string_view(reply_).substr(n - shown)) +
                    "; expected it to end " + Described(slots, lastStar + 1, slots.size())};
    }
    if (badCrc)
        return Failure(lastStar + 1 + crcSlot, tailStart + crcSlot);
    return {TOutcome::Match, n, {}};
}

TMatch Check(const TExpectation& expectation, std::string_view reply,
             const CrcPresets::TCrcPreset& preset, bool ended) {
    // One Add of the whole reply gives the same result as adding it in pieces, since the matcher
    // keeps its place between calls.
    TMatcher matcher(expectation, preset);
    matcher.Add(reply);
    return matcher.Now(ended);
}

} // namespace Expect
