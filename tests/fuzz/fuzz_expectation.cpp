// Any command line with an expected reply, checked against any reply: reading either fails
// with a message that names a character of the line, or gives an expectation that a reply
// made from it matches; a check never throws, a match so far stays a match at the end, and
// an offset never passes the reply's end. The input is the line, a NUL, then the reply.
#include "exchange/CommandText.h"
#include "exchange/Expect.h"
#include "platform/Exception.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// The reply the expectation describes, with every ?? a zero and nothing in place of a *.
std::string Described(const Expect::TExpectation& expectation,
                      const CrcPresets::TCrcPreset& preset) {
    std::string reply;
    {
        for (const Expect::TSlot& slot : expectation.Slots()) {
            switch (slot.Kind) {
            case Expect::TSlotKind::Byte:
                reply += static_cast<char>(slot.Value);
                break;
            case Expect::TSlotKind::AnyByte:
                reply += '\0';
                break;
            case Expect::TSlotKind::CrcFirst:
                reply += preset.Appended(preset.Compute(reply));
                break;
            case Expect::TSlotKind::CrcSecond:
            case Expect::TSlotKind::Star:
                break;
            }
        }
    }
    return reply;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string line = input.substr(0, split);
    const std::string reply = split == std::string::npos ? "" : input.substr(split + 1);
    const auto parts = CommandText::SplitLine(line);
    if (!parts.Expectation)
        return 0;
    if (parts.Command.size() > line.size() || parts.ExpectationColumn == 0)
        std::abort();
    Expect::TExpectation expectation;
    try {
        expectation = Expect::TExpectation::Parse(*parts.Expectation, parts.ExpectationColumn);
    } catch (const platform::EConvertError& e) {
        const std::string& m = e.Message();
        const std::size_t at = m.find("' at character ");
        if (m.empty() || m[0] != '\'' || at == std::string::npos)
            std::abort();
        const std::size_t column = std::strtoul(m.c_str() + at + 15, nullptr, 10);
        if (column < parts.ExpectationColumn || column > line.size())
            std::abort();
        return 0;
    }
    for (const auto& preset : {CrcPresets::Default(), CrcPresets::ByName("CRC-16/MODBUS")}) {
        const std::string made = Described(expectation, preset);
        if (Expect::Check(expectation, made, preset, true).Outcome != Expect::TOutcome::Match)
            std::abort();
        for (bool ended : {false, true}) {
            const auto match = Expect::Check(expectation, reply, preset, ended);
            if (match.Offset > reply.size())
                std::abort();
            if (ended && (match.Outcome == Expect::TOutcome::Incomplete ||
                          match.Outcome == Expect::TOutcome::Matching))
                std::abort();
            // Fed in two pieces, the matcher says what it says of the whole.
            Expect::TMatcher pieces(expectation, preset);
            pieces.Add(std::string_view(reply).substr(0, reply.size() / 2));
            pieces.Add(std::string_view(reply).substr(reply.size() / 2));
            const auto split = pieces.Now(ended);
            if (split.Outcome != match.Outcome || split.Reason != match.Reason)
                std::abort();
            if (!ended && match.Outcome == Expect::TOutcome::Short)
                std::abort();
            if (match.Outcome == Expect::TOutcome::Match && !ended &&
                Expect::Check(expectation, reply, preset, true).Outcome != Expect::TOutcome::Match)
                std::abort();
            const bool failed = match.Outcome == Expect::TOutcome::Mismatch ||
                                match.Outcome == Expect::TOutcome::BadCrc ||
                                match.Outcome == Expect::TOutcome::Short;
            if (failed == match.Reason.empty())
                std::abort();
        }
    }
    return 0;
}
