// Long runs of TComm on a null-modem line, for the stress and soak tests: the binary line
// they open, and a transfer both ways at once with every byte checked on arrival, with or
// without a busy owner.
#pragma once

#include "serial/TComm.h"
#include "tests/support/NullModemPair.h"
#include "tests/support/OwnerQueue.h"
#include "tests/support/PatternPeer.h"

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace serialtest {

// No XON/XOFF on the line, so that every byte value passes.
inline void MakeBinary(TComm& comm, const std::string& port) {
    comm.SetCommName(port);
    comm.SetOutx_XonXoffFlow(false);
    comm.SetInx_XonXoffFlow(false);
}

// A TComm set up for a binary null-modem line whose far end never blocks.
struct BinaryLine {
    testsupport::NullModemPair pair;
    TComm comm{nullptr};
    std::uint64_t received = 0;

    BinaryLine() {
        ::fcntl(pair.PeerFd(), F_SETFL, ::fcntl(pair.PeerFd(), F_GETFL) | O_NONBLOCK);
        MakeBinary(comm, pair.PortName());
    }
    // OnReceiveData only adds up what arrives, in `received`.
    void CountReceived() {
        comm.OnReceiveData = [this](platform::TObject*, void*, std::uint16_t length) {
            received += length;
        };
    }
};

struct TwoWayTransfer {
    std::uint64_t bytes = 0;       // each way
    std::uint64_t queueAhead = 0;  // how far sending may run ahead of the far end
    std::chrono::seconds bound{0}; // a hang check, not a speed limit
    // Called in OnReceiveData after each block and between rounds of the owner's queue:
    // how a test makes the owner busy.
    std::function<void(std::uint64_t calls)> afterBlock = [](std::uint64_t) {};
    std::function<void(int round)> betweenRounds = [](int) {};

    // Opens comm, moves `bytes` each way with a PatternPeer at peerFd, closes comm and
    // checks that everything arrived once, in order, on both sides.
    void Run(TComm& comm, int peerFd) const {
        constexpr std::uint64_t toPort = 3, toPeer = 4; // pattern seeds of the two directions
        std::uint64_t received = 0, mismatches = 0, calls = 0;
        comm.OnReceiveData = [&](platform::TObject*, void* buffer, std::uint16_t length) {
            const auto* data = static_cast<const std::uint8_t*>(buffer);
            for (std::uint16_t i = 0; i < length; ++i)
                mismatches += data[i] != PatternByte(received + i, toPort);
            received += length;
            afterBlock(++calls);
        };
        comm.OpenPort();

        PatternPeer peer(peerFd, bytes, toPort, toPeer);
        std::uint64_t sent = 0;
        std::vector<std::uint8_t> block(65535);
        const auto deadline = std::chrono::steady_clock::now() + bound;
        bool queued = true;
        int round = 0;
        auto done = [&] { return received >= bytes && peer.Received() >= bytes; };
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            while (queued && sent < bytes && sent - peer.Received() < queueAhead) {
                const auto n = std::min<std::uint64_t>(block.size(), bytes - sent);
                for (std::uint64_t i = 0; i < n; ++i)
                    block[i] = PatternByte(sent + i, toPeer);
                queued = comm.SendData(block.data(), static_cast<std::uint16_t>(n));
                sent += queued ? n : 0;
            }
            betweenRounds(++round);
            PumpUntil(done, std::chrono::milliseconds(5));
        }
        peer.Stop();
        comm.ClosePort();
        comm.OnReceiveData = nullptr;

        EXPECT_TRUE(queued);
        EXPECT_EQ(received, bytes);
        EXPECT_EQ(mismatches, 0u);
        EXPECT_EQ(peer.Received(), bytes);
        EXPECT_EQ(peer.Mismatches(), 0u);
    }
};

} // namespace serialtest
