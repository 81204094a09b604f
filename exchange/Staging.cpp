#include "exchange/Staging.h"

#include "exchange/CommandText.h"
#include "exchange/func.h"

namespace Staging {

ECommandTooLong::ECommandTooLong(std::size_t length)
    : platform::Exception("The command is " + std::to_string(length) + " bytes long; at most " +
                          std::to_string(MAX_COMMAND_LENGTH) + " bytes can be sent at once") {}

std::string CleanUp(const std::string& text) {
    return CommandText::ToBytes(text);
}

std::string CrcPairs(const std::string& commandBytes, const CrcPresets::TCrcPreset& preset) {
    // The default preset is func::Crc16 itself, appended high byte first.
    return func::BytesToHex(preset.Appended(preset.Compute(commandBytes)));
}

std::string StagedText(const std::string& rowText, bool addCrc,
                       const CrcPresets::TCrcPreset& preset) {
    const std::string command = CommandText::SplitLine(rowText).Command;
    const std::string pairs = CrcPairs(CleanUp(command), preset);
    return addCrc ? command + " " + pairs : command;
}

std::string BytesToSend(const std::string& boxText) {
    std::string bytes = CleanUp(boxText);
    if (bytes.size() > MAX_COMMAND_LENGTH)
        throw ECommandTooLong(bytes.size());
    return bytes;
}

} // namespace Staging
