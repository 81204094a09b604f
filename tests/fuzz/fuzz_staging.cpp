// Any row text through staging and sending, with "Add CRC" ticked and unticked: a row that
// reads stages its command part into a box whose bytes carry the command's bytes, and with
// an even digit count a CRC that checks to 0; a row that does not read fails the same way in
// both states; the bytes staging reads on the way are the box's.
#include "exchange/CommandText.h"
#include "exchange/Staging.h"
#include "exchange/func.h"
#include "platform/Exception.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

std::optional<std::string> Staged(const std::string& row, bool addCrc) {
    try {
        return Staging::StagedText(row, addCrc);
    } catch (const platform::EConvertError&) {
        return std::nullopt;
    }
}

std::optional<std::string> Sent(const std::string& box) {
    try {
        return Staging::BytesToSend(box);
    } catch (const platform::EConvertError&) {
        return std::nullopt;
    } catch (const Staging::ECommandTooLong&) {
        return std::nullopt;
    }
}

// Characters other than the space, counted as they stand in the text.
std::size_t Characters(const std::string& text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size();) {
        count += text[at] != ' ';
        at += func::CharacterLength(text, at);
    }
    return count;
}

bool HasControlBelowSpace(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 32)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string row(reinterpret_cast<const char*>(data), size);
    const auto plain = Staged(row, false);
    const auto withCrc = Staged(row, true);
    // The CRC is worked out (and a bad row fails) whatever "Add CRC" says.
    if (plain.has_value() != withCrc.has_value())
        std::abort();
    if (!plain)
        return 0;
    const std::string command = CommandText::SplitLine(row).Command;
    if (*plain != command)
        std::abort();
    const std::string rowBytes = Staging::CleanUp(command);
    const std::string pairs = Staging::CrcPairs(rowBytes);
    if (pairs.size() != 6 || pairs[2] != ' ' || pairs[5] != ' ' ||
        *withCrc != command + " " + pairs)
        std::abort();
    // Staging the box again starts from the row, so CRCs never pile up.
    if (Staged(row, true) != withCrc)
        std::abort();

    const auto sentPlain = Sent(*plain);
    if (rowBytes.size() <= Staging::MAX_COMMAND_LENGTH && sentPlain != rowBytes)
        std::abort();

    // The bytes read while staging are the box's, refused where the box's are.
    for (const bool addCrc : {false, true}) {
        const Staging::TStaged staged(command, addCrc);
        std::optional<std::string> bytes;
        try {
            bytes = staged.Bytes();
        } catch (const platform::EConvertError&) {
        } catch (const Staging::ECommandTooLong&) {
        }
        if (bytes != Sent(staged.Text()))
            std::abort();
    }

    const std::size_t characters = Characters(CommandText::TrimControls(command));
    const bool quoted = command.find('"') != std::string::npos;
    const auto sentCrc = Sent(*withCrc);
    if (!sentCrc) {
        // An odd character left over pairs up with the CRC's first digit, and a control
        // character of the row's own end stays inside the staged text: either may break it,
        // as may a command too long to send, or a quote the hex reader let pass as the odd
        // last character that the pairs after it make the text's. Nothing else may.
        if (characters % 2 == 0 && !HasControlBelowSpace(command) && !quoted &&
            rowBytes.size() + 2 <= Staging::MAX_COMMAND_LENGTH)
            std::abort();
        return 0;
    }
    if (characters % 2 == 0 || quoted) {
        if (sentCrc->size() != rowBytes.size() + 2 ||
            sentCrc->compare(0, rowBytes.size(), rowBytes))
            std::abort();
        if (func::Crc16(*sentCrc, static_cast<std::int32_t>(sentCrc->size())) != 0)
            std::abort();
    }
    return 0;
}
