#include "tests/support/Loopback.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

// The port stays zero, so a bind to this address lets the kernel choose one. SOCK_CLOEXEC keeps
// the descriptor out of programs the tests spawn, which would otherwise hold the port open.
int LoopbackSocket(sockaddr_in* address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    *address = sockaddr_in{};
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return fd;
}

std::uint16_t BoundPort(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

int Listen(int backlog, std::uint16_t* port) {
    sockaddr_in address{};
    const int fd = LoopbackSocket(&address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0)
        throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
    *port = BoundPort(fd);
    return fd;
}

} // namespace

// The socket is bound but never listens. Once it is closed the number is no longer reserved, so
// another process may take it before the caller binds it.
std::uint16_t FreeLoopbackPort() {
    sockaddr_in address{};
    const int fd = LoopbackSocket(&address);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const std::uint16_t port = BoundPort(fd);
    ::close(fd);
    return port;
}

SilentListener::SilentListener() : listener_(static_cast<std::uintptr_t>(Listen(0, &port_))) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    // A queue of no length still takes one connection; once it holds one, a further
    // handshake is dropped and never answered.
    for (std::uintptr_t& filler : fillers_) {
        // Non-blocking, so connect returns at once even for a filler whose handshake gets no
        // answer. The descriptors stay open until the destructor, which keeps the queue full.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        filler = static_cast<std::uintptr_t>(fd);
    }
}

SilentListener::~SilentListener() {
    for (const std::uintptr_t filler : fillers_)
        ::close(static_cast<int>(filler));
    ::close(static_cast<int>(listener_));
}

ScriptedListener::ScriptedListener()
    : listener_(static_cast<std::uintptr_t>(Listen(1, &port_))),
      client_(static_cast<std::uintptr_t>(-1)) {}

ScriptedListener::~ScriptedListener() {
    if (client_ != static_cast<std::uintptr_t>(-1))
        ::close(static_cast<int>(client_));
    ::close(static_cast<int>(listener_));
}

// The kernel completes the handshake; the connection is taken once the port is open.
void ScriptedListener::Accept() {
    client_ = static_cast<std::uintptr_t>(
        ::accept4(static_cast<int>(listener_), nullptr, nullptr, SOCK_CLOEXEC));
}

bool ScriptedListener::Send(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that would end the test process. A short send only advances done, and the loop
        // sends the rest.
        const ssize_t n = ::send(static_cast<int>(client_), bytes.data() + done,
                                 bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Makes one attempt that never blocks and drops whatever the socket buffer does not take; the
// caller is not told how much went out.
void ScriptedListener::Offer(const std::vector<std::uint8_t>& bytes) {
    ::send(static_cast<int>(client_), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

bool ScriptedListener::Receives(const std::string& wanted) {
    std::string got;
    char buffer[4096];
    // The search runs over everything received so far, so text split between two reads is still
    // found: "O" and then "K" matches "OK". The five seconds below start anew with each wait.
    while (got.find(wanted) == std::string::npos) {
        pollfd p{static_cast<int>(client_), POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            return false;
        const ssize_t n = ::recv(static_cast<int>(client_), buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace testsupport
