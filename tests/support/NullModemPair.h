// A null-modem pair for tests: a port end that the component opens by name, and a peer
// end that the test reads and writes. On Linux it is a raw pseudo-terminal pair whose peer
// is the master side, so closing it looks like a device that went away. On Windows it is
// two COM ports joined by a relay (tests/win32/run.sh), named by KELDORA_TEST_PORT and
// KELDORA_TEST_PEER; the peer is driven through the platform layer.
#pragma once

#include <chrono>
#include <string>

namespace testsupport {

class NullModemPair {
public:
    // Throws std::runtime_error when no pseudo-terminal can be had.
    NullModemPair();
    ~NullModemPair();
    NullModemPair(const NullModemPair&) = delete;
    NullModemPair& operator=(const NullModemPair&) = delete;

    // The name to open as the port, e.g. /dev/pts/7 or COM1.
    const std::string& PortName() const { return portName_; }
    // Linux only: the pseudo-terminal master, for tests of what reached the line.
    int PeerFd() const;

    // Writes everything (blocking as needed).
    void WritePeer(const std::string& bytes);
    // Reads until `count` bytes have arrived or `timeout` passes with none; gives what came.
    std::string ReadPeer(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Reads whatever arrives until `quiet` passes with no byte.
    std::string DrainPeer(std::chrono::milliseconds quiet = std::chrono::milliseconds(300));
    void ClosePeer();

private:
    [[maybe_unused]] int peer_ = -1;              // Linux: the master descriptor
    [[maybe_unused]] void* peerHandle_ = nullptr; // Windows: the peer port's handle
    std::string portName_;
};

} // namespace testsupport
