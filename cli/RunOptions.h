// keldora-run's command line: the port, the command file and how to run it.
#pragma once

#include "exchange/CrcPresets.h"
#include "platform/Exception.h"
#include "serial/LineSettings.h"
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

// The most ports one run takes: each holds a descriptor and the component's two threads.
inline constexpr std::size_t MAX_PORTS = 256;

struct TRunOptions {
    // One or more, each run with the same list at the same time; no port twice.
    std::vector<std::string> Ports;
    std::string File;
    platform::DWORD Baud = 9600;
    TByteSize ByteSize = TByteSize::_8;
    TParity Parity = TParity::None;
    TStopBits StopBits = TStopBits::_1;
    // A setting the line did not take ends the run before its first row.
    bool StrictSettings = false;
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

// GNU forms: "--name value" or "--name=value", and "--" ends the options. Raises EUsage.
TRunOptions ParseArguments(const std::vector<std::string>& arguments);

// The preset named in full ("CRC-16/MODBUS"), by what follows "CRC-16/" ("modbus") or by
// the alias in its name's brackets ("CCITT-FALSE", "CRC-16/X-25"), in either case. Raises
// EUsage, listing the names.
const CrcPresets::TCrcPreset& PresetNamed(const std::string& name);

// "8N1" and the like: data bits 5 to 8, parity N, O, E, M or S, stop bits 1, 1.5 or 2.
void ParseFormat(const std::string& text, TRunOptions& options);

// The line settings the options ask for: the console's own line (no flow control, DTR and
// RTS off) at the chosen rate and format.
TLineSettings LineSettingsOf(const TRunOptions& options);

std::string UsageText();

} // namespace cli
