// The line settings a pseudo-terminal pair carries, read from the peer's side (the
// kernel answers a master's query with its slave's settings), any baud rate included.
#pragma once

namespace serialtest {

struct PeerLine {
    unsigned BaudRate = 0;
    int DataBits = 0;
    char Parity = 'N'; // N, O, E, M, S
    int StopBits = 0;  // 1 or 2
    bool Crtscts = false;
    bool Ixon = false;
    bool Ixoff = false;
    unsigned char StartChar = 0;
    unsigned char StopChar = 0;
};

// Throws std::runtime_error when the settings cannot be read.
PeerLine ReadPeerLine(int peerFd);

} // namespace serialtest
