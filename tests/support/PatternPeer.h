// The far end of a long transfer: writes a known pattern towards the port and checks,
// byte by byte, the pattern that comes back, so loss, doubling and reordering all show.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace serialtest {

// A byte stream that depends on position and seed.
inline std::uint8_t PatternByte(std::uint64_t index, std::uint64_t seed) {
    std::uint64_t z = (index >> 3) + seed * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<std::uint8_t>(z >> ((index & 7) * 8));
}

// Runs on its own thread from construction: writes `total` bytes of pattern `toPort` on
// fd and reads up to `total` bytes expected to follow pattern `toPeer`.
class PatternPeer {
public:
    PatternPeer(int fd, std::uint64_t total, std::uint64_t toPort, std::uint64_t toPeer)
        : thread_([=, this] { Run(fd, total, toPort, toPeer); }) {}
    ~PatternPeer() { Stop(); }
    PatternPeer(const PatternPeer&) = delete;
    PatternPeer& operator=(const PatternPeer&) = delete;

    std::uint64_t Received() const { return received_; }
    std::uint64_t Mismatches() const { return mismatches_; }
    void Stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    void Run(int fd, std::uint64_t total, std::uint64_t toPort, std::uint64_t toPeer) {
        std::vector<std::uint8_t> in(65536), out(16384);
        std::uint64_t written = 0, read = 0, bad = 0;
        while (!stop_ && (written < total || read < total)) {
            pollfd p{fd, static_cast<short>(POLLIN | (written < total ? POLLOUT : 0)), 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            if (p.revents & POLLIN) {
                const ssize_t n = ::read(fd, in.data(), in.size());
                for (ssize_t i = 0; i < n; ++i)
                    bad += in[static_cast<std::size_t>(i)] != PatternByte(read + i, toPeer);
                if (n > 0) {
                    read += static_cast<std::uint64_t>(n);
                    received_ = read;
                    mismatches_ = bad;
                }
            }
            if ((p.revents & POLLOUT) && written < total) {
                const auto n = std::min<std::uint64_t>(out.size(), total - written);
                for (std::uint64_t i = 0; i < n; ++i)
                    out[i] = PatternByte(written + i, toPort);
                const ssize_t done = ::write(fd, out.data(), n);
                if (done > 0)
                    written += static_cast<std::uint64_t>(done);
            }
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> received_{0}, mismatches_{0};
    std::thread thread_; // last: starts once the fields above exist
};

} // namespace serialtest
