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

namespace {

std::string Sendable(std::string bytes) {
    if (bytes.size() > MAX_COMMAND_LENGTH)
        throw ECommandTooLong(bytes.size());
    return bytes;
}

} // namespace

std::string CrcPairs(const std::string& commandBytes, const CrcPresets::TCrcPreset& preset) {
    // The default preset is func::Crc16 itself, appended high byte first.
    return func::BytesToHex(preset.Appended(preset.Compute(commandBytes)));
}

TStaged::TStaged(const std::string& command, bool addCrc, const CrcPresets::TCrcPreset& preset) {
    CommandText::TReading reading = CommandText::Read(command);
    if (!addCrc) {
        text_ = command;
        bytes_ = std::move(reading.Bytes);
        bytesKnown_ = true;
        return;
    }
    const std::string crc = preset.Appended(preset.Compute(reading.Bytes));
    text_ = command + " " + func::BytesToHex(crc);
    bytesKnown_ = reading.Whole;
    if (bytesKnown_)
        bytes_ = std::move(reading.Bytes) + crc;
}

std::string TStaged::Bytes() const {
    return Sendable(bytesKnown_ ? bytes_ : CleanUp(text_));
}

std::string StagedText(const std::string& rowText, bool addCrc,
                       const CrcPresets::TCrcPreset& preset) {
    return TStaged(CommandText::SplitLine(rowText).Command, addCrc, preset).Text();
}

std::string BytesToSend(const std::string& boxText) {
    return Sendable(CleanUp(boxText));
}

} // namespace Staging
