/*
 * The Winsock side of the loopback sockets: a free port number, a listener whose queue is kept
 * full, and a listener scripted through one connection. Listen starts Winsock before its first
 * socket call, and since both constructors and FreeLoopbackPort go through it, the other methods
 * need no start of their own. Accept fills client_, which Send, Offer and Receives then use.
 */
#include "tests/support/Loopback.h"

#define WIN32_LEAN_AND_MEAN
#include <stdexcept>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

namespace testsupport {

namespace {

void StartWinsock() {
    // The static is initialised once, even when several threads arrive together. A failed start is
    // remembered, so each later call throws as well.
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started)
        throw std::runtime_error("WSAStartup failed");
}

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

SOCKET Listen(int backlog, std::uint16_t* port) {
    StartWinsock();
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // Port 0 lets the system choose; getsockname below reads back the number it gave.
    sockaddr_in address = Loopback(0);
    if (s == INVALID_SOCKET ||
        ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s, backlog) != 0)
        throw std::runtime_error("listen failed: " + std::to_string(::WSAGetLastError()));
    int size = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
    *port = ntohs(address.sin_port);
    return s;
}

} // namespace

// The port is free again on return but not reserved, so another process may take it before the
// caller does.
std::uint16_t FreeLoopbackPort() {
    std::uint16_t port = 0;
    ::closesocket(Listen(1, &port));
    return port;
}

SilentListener::SilentListener() : listener_(Listen(0, &port_)) {
    // A queue of no length still takes one connection; once it holds one, a further
    // handshake is dropped and never answered.
    const sockaddr_in address = Loopback(port_);
    for (std::uintptr_t& filler : fillers_) {
        const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // Non-blocking mode lets connect return at once, also for a filler that is never answered.
        // The sockets stay open to keep the queue occupied.
        u_long nonBlocking = 1;
        ::ioctlsocket(s, FIONBIO, &nonBlocking);
        ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        filler = s;
    }
}

SilentListener::~SilentListener() {
    for (const std::uintptr_t filler : fillers_)
        ::closesocket(filler);
    ::closesocket(listener_);
}

ScriptedListener::ScriptedListener() : listener_(Listen(1, &port_)), client_(INVALID_SOCKET) {}

ScriptedListener::~ScriptedListener() {
    // INVALID_SOCKET means that no connection was taken, either because Accept was not called or
    // because it failed.
    if (client_ != INVALID_SOCKET)
        ::closesocket(client_);
    ::closesocket(listener_);
}

void ScriptedListener::Accept() {
    client_ = ::accept(listener_, nullptr, nullptr);
}

bool ScriptedListener::Send(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Winsock takes the length as an int and may send less than asked; done then moves on by
        // what was sent.
        const int n = ::send(client_, reinterpret_cast<const char*>(bytes.data() + done),
                             static_cast<int>(bytes.size() - done), 0);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void ScriptedListener::Offer(const std::vector<std::uint8_t>& bytes) {
    // Winsock's send has no flag for a single call that does not block, so the whole socket is
    // switched over and back. Without the switch back, a later Send would fail on a full buffer
    // instead of waiting.
    u_long nonBlocking = 1;
    ::ioctlsocket(client_, FIONBIO, &nonBlocking);
    ::send(client_, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 0);
    nonBlocking = 0;
    ::ioctlsocket(client_, FIONBIO, &nonBlocking);
}

bool ScriptedListener::Receives(const std::string& wanted) {
    std::string got;
    char buffer[4096];
    // All the text so far is searched, so a match may span two reads. An empty wanted is found at
    // once, without reading.
    while (got.find(wanted) == std::string::npos) {
        fd_set readable;
        // select overwrites the set with its result, so it is built anew for each wait. Winsock
        // ignores the first argument of select, hence the 0.
        FD_ZERO(&readable);
        FD_SET(client_, &readable);
        timeval bound{5, 0};
        if (::select(0, &readable, nullptr, nullptr, &bound) <= 0)
            return false;
        const int n = ::recv(client_, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace testsupport
