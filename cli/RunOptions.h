// keldora-run's command line: the port, the command file and how to run it.
#pragma once

#include "exchange/CrcPreset.h"
#include "platform/Exception.h"
#include "serial/TComm.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace cli {

// A command line the program cannot run with; the message says what is wrong.
class EUsage : public platform::Exception {
public:
    using Exception::Exception;
};

struct TRunOptions {
    std::string Port;
    std::string File;
    platform::DWORD Baud = 9600;
    TByteSize ByteSize = TByteSize::_8;
    TParity Parity = TParity::None;
    TStopBits StopBits = TStopBits::_1;
    const CrcPresets::TCrcPreset* Crc = &CrcPresets::Default();
    bool AddCrc = false;
    std::chrono::milliseconds Timeout{1000};
    bool StopOnFailure = false;
    std::size_t Repeat = 1;
    std::string JUnit; // empty: none written
    std::string Tsv;
    // How long a reply may pause before it counts as ended.
    std::chrono::milliseconds Gap{100};
    bool Help = false;
    bool Version = false;
};

// Raises EUsage.
TRunOptions ParseArguments(const std::vector<std::string>& arguments);

// The preset named in full ("CRC-16/MODBUS") or by what follows "CRC-16/" ("modbus"), in
// either case. Raises EUsage, listing the names.
const CrcPresets::TCrcPreset& PresetNamed(const std::string& name);

// "8N1" and the like: data bits 5 to 8, parity N, O, E, M or S, stop bits 1, 1.5 or 2.
void ParseFormat(const std::string& text, TRunOptions& options);

std::string UsageText();

} // namespace cli
