/*
 * Turns an expected reply into slots, one per reply byte, and compares replies with them while
 * they come in. Slots before a * form the head, checked from the front; those after it form the
 * tail, checked against the end of what has arrived. The check keeps no state: the caller passes
 * the whole reply so far and says whether it has ended, which decides between waiting and failing.
 */
#include "exchange/Expectation.h"

#include "exchange/CommandText.h"
#include "exchange/func.h"
#include "platform/Exception.h"

namespace Expect {
namespace {

using CommandText::Refuse;

std::string Hex(unsigned char byte) {
    return func::HexText(std::string(1, static_cast<char>(byte)));
}

std::string ByteCount(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// The failure at reply[at] against the slot, if any. A CRC place is checked against the CRC
// of every byte before the CRC's first place.
bool Differs(const TSlot& slot, std::string_view reply, std::size_t at,
             const CrcPresets::TCrcPreset& preset, TMatch& failure) {
    const auto got = static_cast<unsigned char>(reply[at]);
    switch (slot.Kind) {
    case TSlotKind::AnyByte:
        return false;
    case TSlotKind::Byte:
        if (got == slot.Value)
            return false;
        failure = {TOutcome::Mismatch, at,
                   "offset " + std::to_string(at) + ": received " + Hex(got) + ", expected " +
                       Hex(slot.Value)};
        return true;
    case TSlotKind::CrcFirst:
    case TSlotKind::CrcSecond: {
        // Parse adds the two CRC slots together, so the second has the CRC's start right before
        // it. Each byte is checked alone, which lets a wrong first byte fail before the second has
        // come.
        const std::size_t start = slot.Kind == TSlotKind::CrcFirst ? at : at - 1;
        const std::string crc = preset.Appended(preset.Compute(reply.substr(0, start)));
        if (got == static_cast<unsigned char>(crc[at - start]))
            return false;
        failure = {TOutcome::BadCrc, start,
                   "bad CRC at offset " + std::to_string(start) + ": received " +
                       func::HexText(reply.substr(start, 2)) + ", expected " + func::HexText(crc) +
                       " (" + preset.Name() + ")"};
        return true;
    }
    }
    return false;
}

} // namespace

TExpectation TExpectation::Parse(std::string_view text, std::size_t column) {
    TExpectation expectation;
    std::vector<TSlot>* slots = &expectation.head_;
    std::string pending;
    std::size_t pendingColumn = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t length = func::CharacterLength(text, at);
        const std::string_view character = text.substr(at, length);
        if (!pending.empty()) {
            // The second character of a pair, whatever it is, as a command reads it.
            if (character == " ") {
                at += 1;
                ++column;
                continue;
            }
            // '4?' ends here as the bad pair $4?, reported at the column of the 4.
            pending += character;
            const int value = func::PairValue(pending);
            if (value < 0)
                Refuse("$" + pending, pendingColumn, "integer value");
            slots->push_back({TSlotKind::Byte, static_cast<unsigned char>(value)});
            pending.clear();
        } else if (character == " ") {
        } else if (character == "\"") {
            std::string bytes;
            const std::size_t end = CommandText::ReadQuoted(text, at, column, bytes);
            for (const char c : bytes)
                slots->push_back({TSlotKind::Byte, static_cast<unsigned char>(c)});
            for (std::size_t from = at; from < end; from += func::CharacterLength(text, from))
                ++column;
            at = end;
            continue;
        } else if (text.substr(at, 2) == "??") {
            slots->push_back({TSlotKind::AnyByte, 0});
            ++at;
            ++column;
        } else if (character == "?") {
            Refuse("?", column, "wildcard: any one byte is ??");
        } else if (character == "*") {
            if (expectation.star_)
                Refuse("*", column, "wildcard: an expected reply takes one * at most");
            expectation.star_ = true;
            slots = &expectation.tail_;
        } else if (text.substr(at, 3) == "CRC") {
            // Testing for CRC before a pair costs nothing, because R is no hex digit and so no
            // valid pair starts with these letters.
            slots->push_back({TSlotKind::CrcFirst, 0});
            slots->push_back({TSlotKind::CrcSecond, 0});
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

TMatch Check(const TExpectation& expectation, std::string_view reply,
             const CrcPresets::TCrcPreset& preset, bool ended) {
    const auto& head = expectation.Head();
    const auto& tail = expectation.Tail();
    TMatch failure;
    // Bytes that have come are checked even when more are due, so a wrong one in the head is
    // reported without waiting for the end.
    const std::size_t known = std::min(reply.size(), head.size());
    for (std::size_t at = 0; at < known; ++at)
        if (Differs(head[at], reply, at, preset, failure))
            return failure;

    const std::size_t least = head.size() + tail.size();
    // Without a * one byte too many settles it, ended or not; least is the offset of the first
    // extra byte.
    if (!expectation.HasStar() && reply.size() > least)
        return {TOutcome::Mismatch, least,
                "offset " + std::to_string(least) + ": received " +
                    Hex(static_cast<unsigned char>(reply[least])) + " past the expected end (" +
                    ByteCount(least) + ")"};
    // With '01 * 03' least is 2: the reply 01 is Incomplete while more may come and Short once it
    // has ended.
    if (reply.size() < least) {
        if (!ended)
            return {TOutcome::Incomplete, reply.size(), {}};
        return {TOutcome::Short, reply.size(),
                "offset " + std::to_string(reply.size()) + ": the reply ended after " +
                    ByteCount(reply.size()) + "; " + (expectation.HasStar() ? "at least " : "") +
                    std::to_string(least) + " expected"};
    }
    // The reply has no fewer than least bytes here, so the tail cannot overlap the head. For '01 *
    // 03' and the reply 01 02 03 it starts at offset 2, and the 02 falls to the *.
    const std::size_t tailStart = reply.size() - tail.size();
    for (std::size_t i = 0; i < tail.size(); ++i)
        if (Differs(tail[i], reply, tailStart + i, preset, failure))
            // More bytes may yet bring the end that the * waits for.
            return ended ? failure : TMatch{TOutcome::Incomplete, reply.size(), {}};
    // An empty reply gets this far when no byte is required, as with a lone *; silence then counts
    // as a match once the reply has ended.
    if (reply.empty() && !ended)
        return {TOutcome::Incomplete, 0, {}};
    return {TOutcome::Match, reply.size(), {}};
}

} // namespace Expect
