// The virtual device: the master side of a raw pseudo-terminal that answers requests (or
// echoes, or streams) until it is stopped by a signal or hangs up by itself.
#pragma once

#include "tools/vdev/ByteStream.h"
#include "tools/vdev/DeviceLink.h"
#include "tools/vdev/Framer.h"
#include "tools/vdev/ReplyQueue.h"
#include "tools/vdev/UniqueFd.h"
#include "tools/vdev/VdevOptions.h"

#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace vdev {

class VirtualDevice {
public:
    // Opens the pseudo-terminal and makes the link. SIGINT and SIGTERM must already be
    // blocked in every thread: they are taken from a signalfd. Raises VdevError.
    VirtualDevice(const VdevOptions& options, std::ostream& log);
    ~VirtualDevice();
    VirtualDevice(const VirtualDevice&) = delete;
    VirtualDevice& operator=(const VirtualDevice&) = delete;

    // The path the console opens, e.g. /dev/pts/4.
    const std::string& DevicePath() const { return devicePath_; }

    // Serves until SIGINT or SIGTERM, or until the line has been hung up. Raises
    // VdevError when the pseudo-terminal fails.
    void Run();

private:
    void ReadLine(Clock::time_point now);
    void Answer(const std::string& frame, Clock::time_point now);
    void WriteLine(Clock::time_point now);
    // Writes what the line takes now; marks the line blocked when it takes less.
    std::size_t WriteSome(std::string_view bytes);
    void ReleaseExclusiveUse();
    // One line of the --trace file: the marker, then the bytes as hex.
    void Trace(char marker, std::string_view bytes);

    VdevOptions options_;
    std::ostream& log_;
    UniqueFd master_;
    // Held for the whole run: while one slave descriptor stays open the pseudo-terminal
    // does not hang up when the console closes it, so the console can open it again.
    UniqueFd slave_;
    UniqueFd signals_;
    UniqueFd closeWatch_;
    UniqueFd trace_;
    std::string devicePath_;
    std::unique_ptr<DeviceLink> link_;
    Framer framer_;
    ReplyQueue replies_;
    std::optional<ByteStream> stream_;
    std::optional<Clock::time_point> hangupAt_;
    bool lineBlocked_ = false;
};

} // namespace vdev
