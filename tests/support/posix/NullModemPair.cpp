/*
 * Builds a serial cable out of a pseudo-terminal: the constructor opens the master as peer_, sets
 * the line raw and keeps the slave's path in portName_ for the code under test to open. The test
 * plays the far device through peer_. After ClosePeer, ReadPeer waits out its timeout and returns
 * nothing, while a non-empty WritePeer throws.
 */
#include "tests/support/NullModemPair.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace testsupport {

namespace {

[[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

} // namespace

NullModemPair::NullModemPair() {
    // O_CLOEXEC keeps a program started by a test from holding the master open, which would delay
    // the hang-up.
    peer_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (peer_ < 0)
        Fail("posix_openpt");
    if (grantpt(peer_) != 0 || unlockpt(peer_) != 0)
        Fail("grantpt/unlockpt");
    char name[128];
    if (ptsname_r(peer_, name, sizeof name) != 0)
        Fail("ptsname_r");
    portName_ = name;
    // The line discipline sits on the port side; make it raw before anyone opens it so
    // that nothing the peer writes is echoed or translated.
    termios tio{};
    if (tcgetattr(peer_, &tio) != 0)
        Fail("tcgetattr");
    cfmakeraw(&tio);
    if (tcsetattr(peer_, TCSANOW, &tio) != 0)
        Fail("tcsetattr");
}

NullModemPair::~NullModemPair() {
    ClosePeer();
}

int NullModemPair::PeerFd() const {
    return peer_;
}

void NullModemPair::WritePeer(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(peer_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // The result is ignored: after at most 100 ms the write is simply tried again.
            pollfd p{peer_, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            Fail("write to peer");
        }
    }
}

std::string NullModemPair::ReadPeer(std::size_t count, std::chrono::milliseconds timeout) {
    std::string out;
    char buffer[65536];
    while (out.size() < count) {
        pollfd p{peer_, POLLIN, 0};
        // The timeout starts afresh for each wait, so it bounds the silence between pieces and not
        // the whole read.
        const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || !(p.revents & POLLIN))
            break;
        const std::size_t want = std::min(sizeof buffer, count - out.size());
        const ssize_t n = ::read(peer_, buffer, want);
        if (n <= 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::string NullModemPair::DrainPeer(std::chrono::milliseconds quiet) {
    // This count cannot be reached, so only silence or a closed line ends the read.
    return ReadPeer(static_cast<std::size_t>(-1), quiet);
}

void NullModemPair::ClosePeer() {
    if (peer_ >= 0) {
        ::close(peer_);
        peer_ = -1;
    }
}

} // namespace testsupport
