// Sockets on the loopback for the tests of remote ports, on either backend: a port nobody
// listens on, a listener that never answers, and a server that says what the test tells it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// A loopback port on which nobody listens, free when asked.
std::uint16_t FreeLoopbackPort();

// A listener on the loopback whose queue of connections is full, so that a further
// connection is never answered (Linux, and so Wine, drops the handshake), as a host that
// does not answer.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    std::uint16_t Port() const { return port_; }

private:
    std::uint16_t port_ = 0; // before the listener, which sets it
    std::uintptr_t listener_;
    std::uintptr_t fillers_[4];
};

// A server that takes one connection and says what the test tells it.
class ScriptedListener {
public:
    ScriptedListener();
    ~ScriptedListener();
    ScriptedListener(const ScriptedListener&) = delete;
    ScriptedListener& operator=(const ScriptedListener&) = delete;
    std::uint16_t Port() const { return port_; }
    void Accept();
    // Sends everything; false if the connection refuses it.
    bool Send(const std::vector<std::uint8_t>& bytes);
    // Sends what fits now, without waiting for room.
    void Offer(const std::vector<std::uint8_t>& bytes);
    // Whether the client sends `wanted`, reading what it sends until then (bounded).
    bool Receives(const std::string& wanted);

private:
    std::uint16_t port_ = 0; // before the listener, which sets it
    std::uintptr_t listener_;
    std::uintptr_t client_;
};

} // namespace testsupport
