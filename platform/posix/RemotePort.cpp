/*
 * Connects to a serial line served over TCP and carries its data, with or without a
 * COM-PORT-OPTION session. Connect resolves the name, tries the addresses and, when a session is
 * wanted, negotiates before handing out the line. Received bytes pass through the session, which
 * strips the protocol and queues its replies in control_; FlushControl must empty that queue
 * before data may follow. While Connect or Apply waits for answers, arriving data is kept in
 * held_, and Receive hands it out first. The socket never blocks, so waits are polls against a
 * deadline.
 */
#include "platform/ComPortControl.h"
#include "platform/ServerAddress.h"
#include "platform/posix/Internal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace platform::posix {

namespace {

using namespace comportcontrol;
using namespace rfc2217;

constexpr std::size_t kRaw = 16384;

// Turns the errno of a failed connection into a Windows error code; values without a case of their
// own go through ErrorFromErrno.
DWORD ConnectError(int error) {
    switch (error) {
    case ECONNREFUSED:
        return ERROR_CONNECTION_REFUSED;
    case ENETUNREACH:
        return ERROR_NETWORK_UNREACHABLE;
    case EHOSTUNREACH:
        return ERROR_HOST_UNREACHABLE;
    case ETIMEDOUT:
        return ERROR_SEM_TIMEOUT;
    default:
        return ErrorFromErrno(error);
    }
}

// Rounds up, so 0.4 ms left gives 1 and poll does not time out before the deadline. A deadline
// already past gives 0, which makes poll only look; the upper bound keeps the result within an
// int.
int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

// The hints differ only in their flags: the first accept a literal address alone, the second allow
// a name lookup limited to address families this machine has. Both take the port as a number. The
// caller frees the list with freeaddrinfo.
addrinfo* Resolve(const RemoteName& name, Clock::time_point deadline, DWORD* error) {
    addrinfo numeric{};
    numeric.ai_socktype = SOCK_STREAM;
    numeric.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo byName = numeric;
    byName.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    return serveraddress::Resolve(name, numeric, byName, ::getaddrinfo, ::freeaddrinfo, deadline,
                                  error);
}

// A connected, non-blocking socket to one of the addresses, or -1 with *error set.
int ConnectAny(const addrinfo* addresses, Clock::time_point deadline, DWORD* error) {
    // The answer if the list holds no address at all; otherwise the last address that failed
    // decides the error.
    int lastError = ECONNREFUSED;
    for (const addrinfo* a = addresses; a; a = a->ai_next) {
        const int fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        int rc;
        do
            rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        while (rc != 0 && errno == EINTR);
        if (rc == 0)
            return fd;
        if (errno != EINPROGRESS) {
            lastError = errno;
            ::close(fd);
            continue;
        }
        pollfd p{fd, POLLOUT, 0};
        int ready;
        do
            ready = ::poll(&p, 1, MillisecondsLeft(deadline));
        while (ready < 0 && errno == EINTR);
        // The deadline covers all the addresses together, so once it has passed there is no time
        // left to try the next one.
        if (ready == 0) {
            ::close(fd);
            *error = ERROR_SEM_TIMEOUT;
            return -1;
        }
        // Becoming writable only means that the attempt has ended. SO_ERROR says how: 0 is
        // connected, anything else is the errno of the failure.
        int soError = 0;
        socklen_t size = sizeof soError;
        if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &size) != 0)
            soError = errno;
        if (soError == 0)
            return fd;
        lastError = soError;
        ::close(fd);
    }
    *error = ConnectError(lastError);
    return -1;
}

void TuneSocket(int fd) {
    const int on = 1;
    // A request to the device goes out at once, not with the next one.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A server that vanishes without closing (a cable pulled, a machine off) is found
    // within half a minute of silence, as a hang-up.
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    // 15 seconds of silence, then 3 probes 5 seconds apart: 15 + 3 * 5 = 30.
    const int idle = 15, interval = 5, count = 3;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

} // namespace

// Takes over fd, which the destructor closes. Without comPort there is no session, and bytes pass
// in both directions unchanged.
RemoteLine::RemoteLine(int fd, bool comPort)
    : fd_(fd), raw_(std::make_unique_for_overwrite<BYTE[]>(kRaw)) {
    if (comPort)
        session_.emplace(true);
}

RemoteLine::~RemoteLine() {
    ::close(fd_);
    if (modemFd_ >= 0)
        ::close(modemFd_);
}

std::unique_ptr<RemoteLine> RemoteLine::Connect(const RemoteName& name, DWORD* error) {
    const auto deadline = Clock::now() + CONNECT_BOUND;
    addrinfo* addresses = Resolve(name, deadline, error);
    if (!addresses)
        return nullptr;
    const int fd = ConnectAny(addresses, deadline, error);
    ::freeaddrinfo(addresses);
    if (fd < 0)
        return nullptr;
    TuneSocket(fd);
    // From here the line owns the socket, so each early return below closes it too.
    std::unique_ptr<RemoteLine> line(new RemoteLine(fd, name.ComPort));
    if (!line->session_)
        return line;
    line->session_->Start(line->control_);
    // The options are agreed before the first settings go out; a server that says
    // nothing of COM-PORT-OPTION is one whose settings are its own.
    const auto agreed = std::min(deadline, Clock::now() + ANSWER_BOUND);
    // A server that streams data and never negotiates is not waited for longer, nor
    // held in memory beyond the limit.
    while (!line->session_->ComPortAgreed() && !line->session_->ComPortRefused() &&
           Clock::now() < agreed && line->Held() < HELD_LIMIT) {
        if (line->closeErrno_ != 0) {
            *error = ERROR_BROKEN_PIPE;
            return nullptr;
        }
        if (!line->FlushControl() && !line->WaitReady(POLLOUT, agreed))
            break;
        // Part of the requests is still unsent: go round and flush again before waiting for an
        // answer to them.
        if (!line->control_.empty())
            continue;
        if (!line->WaitReady(POLLIN, agreed))
            break;
        if (!line->Pump()) {
            *error = ERROR_BROKEN_PIPE;
            return nullptr;
        }
    }
    // The server tells of line errors only for the kinds asked for, and of every modem
    // line unless told otherwise.
    if (line->session_->ComPortAgreed()) {
        RequestNotices(line->control_);
    }
    // What the socket does not take now stays in control_ and goes out with a later call.
    line->FlushControl();
    return line;
}

// True also when poll reports an error or a hang-up instead of the events asked for; the send or
// recv that follows then finds out which. False when the deadline passes or poll itself fails.
bool RemoteLine::WaitReady(short events, Clock::time_point deadline) {
    pollfd p{fd_, events, 0};
    for (;;) {
        const int ready = ::poll(&p, 1, MillisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0;
    }
}

bool RemoteLine::FlushControl() {
    // An owed IAC is the second half of an escaped data byte whose first half has already gone. It
    // must be the very next byte on the wire, or the server would read the first half together
    // with a command.
    while (owe_ || !control_.empty()) {
        const BYTE iac = IAC;
        const BYTE* from = owe_ ? &iac : control_.data();
        const std::size_t size = owe_ ? 1 : control_.size();
        const ssize_t n = ::send(fd_, from, size, MSG_NOSIGNAL);
        if (n > 0) {
            if (owe_)
                owe_ = false;
            else
                control_.erase(control_.begin(), control_.begin() + n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n < 0 && errno != EAGAIN && closeErrno_ == 0)
                closeErrno_ = errno;
            // A server that keeps causing replies but does not read them would make the queue grow
            // without end, so beyond the limit the line counts as failed.
            if (control_.size() > CONTROL_LIMIT && closeErrno_ == 0)
                closeErrno_ = EPROTO;
            return false;
        }
    }
    return true;
}

// Collects what the session has been told since the last call. The bits are OR-ed in, so they add
// up until TakeEvents fetches them.
void RemoteLine::NoteNotices() {
    DWORD events = 0;
    DWORD errors = 0;
    if (TakeNotices(*session_, &events, &errors) && modemFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto ignored = ::write(modemFd_, &one, sizeof one);
    }
    events_ |= events;
    errors_ |= errors;
}

// Reads at most one chunk into held_ without waiting. True also when nothing has arrived; false
// once the server has closed or the socket has failed, which closeErrno_ or closedByServer_
// records.
bool RemoteLine::Pump() {
    for (;;) {
        const ssize_t n = ::recv(fd_, raw_.get(), kRaw, 0);
        if (n > 0) {
            if (heldStart_ > 0) {
                held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(heldStart_));
                heldStart_ = 0;
            }
            const std::size_t old = held_.size();
            // Room for the case where the chunk is all data; the session may strip some of it, and
            // the size is then cut to what was kept.
            held_.resize(old + static_cast<std::size_t>(n));
            std::size_t got = static_cast<std::size_t>(n);
            if (session_) {
                got = session_->Receive(raw_.get(), got, held_.data() + old, control_);
                NoteNotices();
                FlushControl();
            } else {
                std::memcpy(held_.data() + old, raw_.get(), got);
            }
            held_.resize(old + got);
            return true;
        }
        if (n == 0) {
            closedByServer_ = true;
            return false;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN)
            return true;
        closeErrno_ = errno;
        return false;
    }
}

// Follows read(): a count, 0 once the server has closed, or -1 with errno. Held bytes come before
// any recorded close or error, so data that arrived ahead of it is not lost.
ssize_t RemoteLine::Receive(BYTE* buffer, std::size_t size) {
    FlushControl();
    if (Held() > 0) {
        const std::size_t n = std::min(size, Held());
        std::memcpy(buffer, held_.data() + heldStart_, n);
        heldStart_ += n;
        if (heldStart_ == held_.size()) {
            held_.clear();
            heldStart_ = 0;
        }
        return static_cast<ssize_t>(n);
    }
    if (closedByServer_)
        return 0;
    if (closeErrno_ != 0) {
        errno = closeErrno_;
        return -1;
    }
    for (;;) {
        // With a session no more than size bytes are read, because the decoded data goes straight
        // into the caller's buffer.
        const ssize_t n =
            ::recv(fd_, session_ ? raw_.get() : buffer, session_ ? std::min(size, kRaw) : size, 0);
        if (n > 0) {
            if (!session_)
                return n;
            const std::size_t got =
                session_->Receive(raw_.get(), static_cast<std::size_t>(n), buffer, control_);
            NoteNotices();
            FlushControl();
            if (got > 0)
                return static_cast<ssize_t>(got);
            if (closeErrno_ != 0) {
                errno = closeErrno_;
                return -1;
            }
            // The chunk was protocol only. Returning 0 would look like a hang-up, so read on until
            // there is data or recv reports EAGAIN.
            continue;
        }
        if (n == 0) {
            closedByServer_ = true;
            return 0;
        }
        if (errno != EINTR)
            return -1;
    }
}

ssize_t RemoteLine::Send(const BYTE* data, std::size_t size) {
    if (closeErrno_ != 0) {
        errno = closeErrno_;
        return -1;
    }
    if (!FlushControl()) {
        if (closeErrno_ != 0) {
            errno = closeErrno_;
            return -1;
        }
        // Queued commands are still waiting, and data must not overtake them or split one; the
        // caller tries again as if the socket were full.
        errno = EAGAIN;
        return -1;
    }
    if (!session_)
        return ::send(fd_, data, size, MSG_NOSIGNAL);
    std::size_t encoded = 0;
    const std::size_t taken = EncodeData(data, size, raw_.get(), kRaw, &encoded);
    ssize_t n;
    do
        n = ::send(fd_, raw_.get(), encoded, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n <= 0)
        return n;
    // The socket may take only part of the encoded bytes, so the count is turned back into bytes
    // of data. If it stopped inside an escaped pair, owe_ leaves the other half to FlushControl.
    return static_cast<ssize_t>(DataSent(data, taken, static_cast<std::size_t>(n), &owe_));
}

bool RemoteLine::TakesSettings() const {
    return session_ && session_->ComPortAgreed();
}

// Settings out of range are refused before inEffect is touched. Without an agreed session nothing
// is sent, and the wanted settings are reported back as they are.
DWORD RemoteLine::Apply(const DCB& wanted, DCB* inEffect) {
    if (!SettingsInRange(wanted))
        return ERROR_INVALID_PARAMETER;
    *inEffect = wanted;
    if (!TakesSettings())
        return ERROR_SUCCESS;
    const SettingsRound round(*session_, wanted, control_);
    // A server that let one round go by without a word is not waited for again: the
    // window sets the line a property at a time.
    const auto deadline = Clock::now() + (unanswered_ ? Clock::duration::zero() : ANSWER_BOUND);
    FlushControl();
    while (!round.AllAnswered(*session_) && closeErrno_ == 0 && !closedByServer_ &&
           Held() < HELD_LIMIT && Clock::now() < deadline) {
        if (!FlushControl()) {
            if (closeErrno_ != 0 || !WaitReady(POLLOUT, deadline))
                break;
            continue;
        }
        if (!WaitReady(POLLIN, deadline) || !Pump())
            break;
    }
    // Picks up answers that have already arrived even when the deadline was zero and the loop
    // never ran.
    Pump();
    unanswered_ = round.NoneAnswered(*session_);
    *inEffect = round.InEffect(*session_);
    return ERROR_SUCCESS;
}

// Empties held_ here and asks the server to purge its side, which needs an agreed session.
DWORD RemoteLine::Purge(bool received, bool transmit) {
    if (received) {
        held_.clear();
        heldStart_ = 0;
    }
    if (!TakesSettings())
        return ERROR_SUCCESS;
    RequestPurge(received, transmit, control_);
    FlushControl();
    return ERROR_SUCCESS;
}

// Fetching clears both, so each notice is reported once.
void RemoteLine::TakeEvents(DWORD* events, DWORD* errors) {
    *events = events_;
    *errors = errors_;
    events_ = 0;
    errors_ = 0;
}

bool RemoteLine::ModemStatus(DWORD* status) const {
    return TakesSettings() && comportcontrol::ModemStatus(*session_, status);
}

// Made on the first call, so earlier changes are not signalled through it. The line keeps
// ownership and closes it; -1 when the server takes no settings.
int RemoteLine::ModemChangeDescriptor() {
    if (!TakesSettings())
        return -1;
    if (modemFd_ < 0)
        modemFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return modemFd_;
}

// Reading sets the counter back to 0: three changes since the last call give one true, then false.
bool RemoteLine::TakeModemChange() {
    std::uint64_t count = 0;
    return modemFd_ >= 0 && ::read(modemFd_, &count, sizeof count) == sizeof count;
}

} // namespace platform::posix
