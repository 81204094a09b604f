// A null-modem pair for tests: a port end that the component opens by name, and a peer
// end that the test reads and writes. Here it is a raw pseudo-terminal pair; the peer is
// the master side, so closing it looks like a device that went away.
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

    // The path to open as the port, e.g. /dev/pts/7.
    const std::string& PortName() const { return portName_; }
    int PeerFd() const { return peer_; }

    // Writes everything (blocking as needed).
    void WritePeer(const std::string& bytes);
    // Reads until `count` bytes have arrived or `timeout` passes with none; gives what came.
    std::string ReadPeer(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Reads whatever arrives until `quiet` passes with no byte.
    std::string DrainPeer(std::chrono::milliseconds quiet = std::chrono::milliseconds(300));
    void ClosePeer();

private:
    int peer_ = -1;
    std::string portName_;
};

} // namespace testsupport
