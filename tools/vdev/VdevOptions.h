// The command line of keldora-vdev, read into one value.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vdev {

struct VdevOptions {
    std::string link;                        // symlink to keep to the device; empty: none
    std::chrono::milliseconds frameGap{100}; // silence that ends a request
    std::size_t chunk = 0;                   // answer in pieces of this many bytes; 0: whole
    std::chrono::milliseconds chunkGap{0};   // pause between two pieces
    std::chrono::milliseconds delay{0};      // pause before an answer starts
    std::uint32_t streamRate = 0;            // bytes per second of the stream; 0: none
    std::optional<std::chrono::milliseconds> hangupAfter;
    std::string trace; // file that logs each request and answer as hex; empty: none
    bool echo = false; // plain loopback instead of requests and answers
    bool help = false;
};

// Reads the arguments that follow the program name. Raises UsageError with a message
// that names the offending option.
VdevOptions ParseVdevOptions(const std::vector<std::string>& args);

// The text that --help prints.
std::string VdevUsage();

} // namespace vdev
