#include "exchange/Staging.h"

#include "exchange/func.h"

#include <cstdint>
#include <cstdio>

namespace Staging {

namespace {

bool IsControlOrBlank(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

} // namespace

ECommandTooLong::ECommandTooLong(std::size_t length)
    : platform::Exception("The command is " + std::to_string(length) + " bytes long; at most " +
                          std::to_string(MAX_COMMAND_LENGTH) + " bytes can be sent at once") {}

std::string TrimControls(const std::string& text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && IsControlOrBlank(text[first]))
        ++first;
    while (last > first && IsControlOrBlank(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

std::string CleanUp(const std::string& text) {
    return func::SpacedHexToBytes(TrimControls(text));
}

std::string CrcPairs(const std::string& commandBytes) {
    // Crc16 counts in 32 bits; a text that long cannot reach here from the window.
    const auto crc = func::Crc16(commandBytes, static_cast<std::int32_t>(commandBytes.size()));
    // Four digits read back as two bytes, as the staging has always done it.
    char digits[5];
    std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(crc));
    return func::BytesToHex(func::HexToBytes(digits));
}

std::string StagedText(const std::string& rowText, bool addCrc) {
    const std::string pairs = CrcPairs(CleanUp(rowText));
    return addCrc ? rowText + " " + pairs : rowText;
}

std::string BytesToSend(const std::string& boxText) {
    std::string bytes = CleanUp(boxText);
    if (bytes.size() > MAX_COMMAND_LENGTH)
        throw ECommandTooLong(bytes.size());
    return bytes;
}

} // namespace Staging
