/*
 * Carries a serial port's calls over a TCP connection: overlapped reads, writes and event waits,
 * and settings, purges and line status where the server has agreed to COM-PORT-OPTION. Received
 * bytes go from the socket through the session, if there is one, into a queue that reads empty;
 * control bytes gather in their own buffer and leave ahead of data. One mutex guards a port's
 * state, and the program's calls, the network callback and the timer callback take it before they
 * move pending operations on. A table maps the handles given to the program to ports, with
 * ownership shared so that a call under way keeps its port alive.
 */
#include "platform/Seam.h"
#include "platform/ServerAddress.h"
#include "platform/win32/Internal.h"

// After <windows.h>, whose lean form leaves the old Winsock out; <mstcpip.h> needs
// Winsock's types first.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <cstring>
#include <unordered_map>
#include <utility>

namespace platform::win32 {

namespace {

using namespace comportcontrol;
using namespace rfc2217;
using Clock = RemotePort::Clock;

// The statuses an overlapped record carries, as the system writes them.
constexpr ULONG_PTR kStatusSuccess = 0;
// A record is given this value before its operation starts; OverlappedResult takes any other value
// to mean that the operation is over.
constexpr ULONG_PTR kStatusPending = 0x103;
constexpr ULONG_PTR kStatusCancelled = 0xC0000120;
constexpr ULONG_PTR kStatusPipeBroken = 0xC000014B;

// Pending would fall into the default too, so callers make sure that the operation has ended
// before they ask.
DWORD ErrorOf(ULONG_PTR status) {
    switch (status) {
    case kStatusSuccess:
        return ERROR_SUCCESS;
    case kStatusCancelled:
        return ERROR_OPERATION_ABORTED;
    default:
        return ERROR_BROKEN_PIPE;
    }
}

// The size of raw_ and decoded_. Pump receives into raw_ and Send encodes into it, which the
// port's mutex keeps from happening at once.
constexpr std::size_t kRaw = 16384;
// Received data are taken from the socket ahead of the reads up to this; beyond it the
// server is held back by TCP's own flow control until a read makes room.
constexpr std::size_t kInputLimit = HELD_LIMIT;
// SetMask refuses any other event, such as EV_RX80FULL, as nothing here would raise it.
constexpr DWORD kKnownEvents =
    EV_RXCHAR | EV_RXFLAG | EV_TXEMPTY | EV_CTS | EV_DSR | EV_RLSD | EV_BREAK | EV_ERR | EV_RING;

// Sets the error and gives the result in one statement. An operation that is merely still running
// goes through it too, with ERROR_IO_PENDING.
BOOL Fail(DWORD error) {
    ::SetLastError(error);
    return FALSE;
}

// The static is set once even when threads race to it, so a failed start is remembered and not
// tried again.
bool StartWinsock() {
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// Gives the Win32 code for the common failures. The rest pass unchanged, as Winsock's codes are
// system error codes as well. A time-out told by the network reads the same as running out of our
// own deadline.
DWORD ConnectError(int error) {
    switch (error) {
    case WSAECONNREFUSED:
        return ERROR_CONNECTION_REFUSED;
    case WSAENETUNREACH:
        return ERROR_NETWORK_UNREACHABLE;
    case WSAEHOSTUNREACH:
        return ERROR_HOST_UNREACHABLE;
    case WSAETIMEDOUT:
        return ERROR_SEM_TIMEOUT;
    default:
        return static_cast<DWORD>(error);
    }
}

// Rounded up so that a wait does not end early: 1.2 ms left gives 2. A deadline already past gives
// 0, which turns select into a mere look, and one wait is held to a minute.
long MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<long>(std::clamp<long long>(left, 0, 60000));
}

// The first hints accept a literal address alone, which needs no name service; the second accept a
// host name too. Both want the port as a number. The caller frees the list with freeaddrinfo.
addrinfo* Resolve(const RemoteName& name, Clock::time_point deadline, DWORD* error) {
    addrinfo numeric{};
    numeric.ai_socktype = SOCK_STREAM;
    numeric.ai_protocol = IPPROTO_TCP;
    numeric.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo byName = numeric;
    byName.ai_flags = AI_NUMERICSERV;
    return serveraddress::Resolve(name, numeric, byName, ::getaddrinfo, ::freeaddrinfo, deadline,
                                  error);
}

// A connected, non-blocking socket to one of the addresses, or INVALID_SOCKET with *error.
SOCKET ConnectAny(const addrinfo* addresses, Clock::time_point deadline, DWORD* error) {
    // Each failed address overwrites this, so when all fail the caller hears of the last one.
    int lastError = WSAECONNREFUSED;
    for (const addrinfo* a = addresses; a; a = a->ai_next) {
        // Without the no-inherit flag a child process could hold the connection open after this
        // one has closed it.
        const SOCKET s = ::WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0,
                                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
        if (s == INVALID_SOCKET) {
            lastError = ::WSAGetLastError();
            continue;
        }
        // Non-blocking, connect returns at once and the wait is left to select, which can be bound
        // by the deadline.
        u_long nonBlocking = 1;
        ::ioctlsocket(s, FIONBIO, &nonBlocking);
        if (::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0)
            return s;
        // Taken before closesocket, which may set an error of its own.
        const int started = ::WSAGetLastError();
        if (started != WSAEWOULDBLOCK) {
            lastError = started;
            ::closesocket(s);
            continue;
        }
        // Winsock reports a connection made in the write set and one that failed in the except
        // set, so both are watched; with the write set alone a refusal would look like silence
        // until the deadline.
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        const long ms = MillisecondsLeft(deadline);
        // Whole seconds and the rest in microseconds: 2500 ms becomes 2 s and 500000 us.
        timeval left{ms / 1000, (ms % 1000) * 1000};
        const int ready = ::select(0, nullptr, &writable, &failed, &left);
        // The deadline covers all the addresses together, so running out of time ends the search
        // instead of moving on to the next one.
        if (ready == 0) {
            ::closesocket(s);
            *error = ERROR_SEM_TIMEOUT;
            return INVALID_SOCKET;
        }
        // SO_ERROR holds the reason the connection failed. A socket that is neither writable nor
        // has a reason counts as refused.
        int soError = 0;
        int size = sizeof soError;
        if (ready < 0)
            soError = ::WSAGetLastError();
        else if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &size) !=
                 0)
            soError = ::WSAGetLastError();
        if (soError == 0 && FD_ISSET(s, &writable))
            return s;
        lastError = soError != 0 ? soError : WSAECONNREFUSED;
        ::closesocket(s);
    }
    *error = ConnectError(lastError);
    return INVALID_SOCKET;
}

// No result is looked at: a connection whose socket refuses one of these options still carries
// data.
void TuneSocket(SOCKET s) {
    // A request to the device goes out at once, not with the next one.
    const BOOL on = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    // A server that vanishes without closing (a cable pulled, a machine off) is found
    // within half a minute of silence, as a hang-up.
    ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
    tcp_keepalive keepalive{1, 15000, 5000};
    ::DWORD returned = 0;
    ::WSAIoctl(s, SIO_KEEPALIVE_VALS, &keepalive, sizeof keepalive, nullptr, 0, &returned, nullptr,
               nullptr);
}

// The map shares ownership with the calls under way, so removing an entry does not destroy a port
// that another thread is using. count follows ports.size() and is changed with the mutex held.
struct Table {
    std::mutex mutex;
    std::unordered_map<platform::HANDLE, std::shared_ptr<RemotePort>> ports;
    // Every comm call asks; with no remote port open the answer needs no lock.
    std::atomic<std::size_t> count{0};
};

// Left on the heap on purpose: no destructor runs at exit, when other threads or static objects
// may still ask for a port.
Table& Ports() {
    static auto* table = new Table;
    return *table;
}

} // namespace

// Takes over the socket, which Close gives back. A port without a session passes bytes through as
// they are. The buffers start uninitialised, as they are filled before they are read.
RemotePort::RemotePort(std::uintptr_t socket, bool comPort)
    : socket_(socket), raw_(std::make_unique_for_overwrite<BYTE[]>(kRaw)),
      decoded_(std::make_unique_for_overwrite<BYTE[]>(kRaw)) {
    if (comPort)
        session_.emplace(true);
    // What a server starts with is its own; the first SetCommState says what it is.
    kept_.BaudRate = 9600;
    kept_.ByteSize = 8;
    kept_.Flags = DCB::fBinary | DCB::fTXContinueOnXoff;
    // kept_ is what the program set and reads back; inEffect_ is what the line is taken to run at.
    // The two can differ only after a SetState that was negotiated with the server.
    inEffect_ = kept_;
}

// Close does nothing the second time, so this also cleans up after a Connect that failed halfway.
RemotePort::~RemotePort() {
    Close();
}

// One deadline bounds the name lookup, the connection and the negotiation together. On failure the
// result is null and *error says why.
std::shared_ptr<RemotePort> RemotePort::Connect(const RemoteName& name, DWORD* error) {
    const auto deadline = Clock::now() + CONNECT_BOUND;
    addrinfo* addresses = Resolve(name, deadline, error);
    if (!addresses)
        return nullptr;
    const SOCKET s = ConnectAny(addresses, deadline, error);
    ::freeaddrinfo(addresses);
    if (s == INVALID_SOCKET)
        return nullptr;
    TuneSocket(s);
    std::shared_ptr<RemotePort> port(new RemotePort(s, name.ComPort));
    {
        // Declared after port, so an early return lets it go first; port's destructor runs Close,
        // which takes this same mutex.
        std::unique_lock lock(port->mutex_);
        // The session speaks first, before the callback can read the server's first words.
        if (port->session_) {
            port->session_->Start(port->control_);
            port->FlushControl();
        }
        // From here on callbacks can run, but they stop at the mutex until the wait below releases
        // it.
        if (!port->Arm(error))
            return nullptr;
        if (port->session_) {
            // The options are agreed before the first settings go out; a server that says
            // nothing of COM-PORT-OPTION (or streams and never negotiates) is one whose
            // settings are its own.
            Session& session = *port->session_;
            // Whichever comes first: with 1 s of the whole deadline left, a longer answer time is
            // cut to 1 s.
            const auto agreed = std::min(deadline, Clock::now() + ANSWER_BOUND);
            // A full input queue ends the wait as well: nobody has the port yet to read from it,
            // so the socket stays unread and no answer could arrive. Running out of time is no
            // failure, and the port is returned without agreed settings.
            port->changed_.wait_until(lock, agreed, [&] {
                return session.ComPortAgreed() || session.ComPortRefused() || port->gone_ ||
                       port->pumpHeld_;
            });
            if (port->gone_) {
                *error = ERROR_BROKEN_PIPE;
                lock.unlock();
                return nullptr;
            }
            // The server tells of line errors only for the kinds asked for, and of every
            // modem line unless told otherwise.
            if (session.ComPortAgreed()) {
                RequestNotices(port->control_);
                port->FlushControl();
            }
        }
    }
    return port;
}

// Ties the socket's events to a thread pool wait and makes the timer, which stays idle until
// Schedule sets it. On failure whatever was made is left in the members, and Close releases those
// that are set.
bool RemotePort::Arm(DWORD* error) {
    network_ = ::WSACreateEvent();
    if (network_ == WSA_INVALID_EVENT) {
        network_ = nullptr;
        *error = static_cast<DWORD>(::WSAGetLastError());
        return false;
    }
    if (::WSAEventSelect(socket_, network_, FD_READ | FD_WRITE | FD_CLOSE) != 0) {
        *error = static_cast<DWORD>(::WSAGetLastError());
        return false;
    }
    // A thread pool wait fires once for each time it is set, so OnNetwork has to set it again.
    wait_ = ::CreateThreadpoolWait(&RemotePort::OnNetwork, this, nullptr);
    timer_ = ::CreateThreadpoolTimer(&RemotePort::OnTimer, this, nullptr);
    if (!wait_ || !timer_) {
        *error = ::GetLastError();
        return false;
    }
    ::SetThreadpoolWait(wait_, network_, nullptr);
    return true;
}

// Runs on a pool thread when the socket has data, has room to send again or has closed. It reads
// first, then sends the control bytes still waiting, and then moves the pending operations on with
// what came in.
void CALLBACK RemotePort::OnNetwork(PTP_CALLBACK_INSTANCE, void* context, PTP_WAIT wait,
                                    TP_WAIT_RESULT) {
    auto* self = static_cast<RemotePort*>(context);
    seam::PortWoke(self);
    std::lock_guard lock(self->mutex_);
    if (self->closed_)
        return;
    // This call also resets the event, so it comes before the reading: data that arrive while Pump
    // runs set the event again and are not missed.
    WSANETWORKEVENTS seen{};
    ::WSAEnumNetworkEvents(self->socket_, self->network_, &seen);
    self->Pump();
    // A reset connection is marked here even if Pump stopped early at a full queue. An orderly
    // close carries no error and is found by Pump, once it has read what came before it.
    if ((seen.lNetworkEvents & FD_CLOSE) && seen.iErrorCode[FD_CLOSE_BIT] != 0)
        self->gone_ = true;
    self->FlushControl();
    self->Progress();
    // Wakes Connect and SetState, whose conditions depend on what Pump has just read.
    self->changed_.notify_all();
    // Once the connection has gone its event stays set: waiting on would never rest.
    if (!self->gone_)
        ::SetThreadpoolWait(wait, self->network_, nullptr);
}

void CALLBACK RemotePort::OnTimer(PTP_CALLBACK_INSTANCE, void* context, PTP_TIMER) {
    auto* self = static_cast<RemotePort*>(context);
    seam::PortWoke(self);
    std::lock_guard lock(self->mutex_);
    if (self->closed_)
        return;
    // The timer has fired and is no longer set. Left in place, the old time could equal the next
    // deadline, and Schedule would take the timer as already running.
    self->timerAt_.reset();
    self->Progress();
}

// Ends the pending operations as cancelled, waits for the callbacks to finish and only then frees
// what they use. It must not be called with the mutex held or from one of the port's own
// callbacks, as it would wait for itself.
void RemotePort::Close() {
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return;
        // Set under the lock, so a callback that gets the lock later returns without setting the
        // wait or the timer again.
        closed_ = true;
        if (read_.overlapped)
            Complete(read_, kStatusCancelled, read_.got);
        if (write_.overlapped)
            Complete(write_, kStatusCancelled, write_.done);
        if (commWait_.overlapped)
            Complete(commWait_, kStatusCancelled, 0);
        changed_.notify_all();
    }
    // Outside the lock: a callback under way takes it before it sees the port closed.
    if (wait_) {
        ::SetThreadpoolWait(wait_, nullptr, nullptr);
        ::WaitForThreadpoolWaitCallbacks(wait_, TRUE);
        ::CloseThreadpoolWait(wait_);
    }
    if (timer_) {
        ::SetThreadpoolTimer(timer_, nullptr, 0, 0);
        ::WaitForThreadpoolTimerCallbacks(timer_, TRUE);
        ::CloseThreadpoolTimer(timer_);
    }
    ::closesocket(socket_);
    if (network_)
        ::WSACloseEvent(network_);
}

// Appends to the queue, whose unread part begins at inputStart_, and notes the events the mask
// asks for. An event outside the mask is dropped, not saved for a later mask.
void RemotePort::NoteData(const BYTE* data, std::size_t size) {
    if (size == 0)
        return;
    // What reads have taken goes once it is as much as what waits, so the queue never
    // holds more than twice what it has.
    if (inputStart_ > 0 && inputStart_ >= InputSize()) {
        // With 100 bytes held and 60 of them taken, 60 is at least the 40 waiting, so the 60 are
        // erased. With 40 taken and 60 waiting they stay, which spares moving the larger part each
        // time.
        input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(inputStart_));
        inputStart_ = 0;
    }
    input_.insert(input_.end(), data, data + size);
    history_ |= EV_RXCHAR & mask_;
    if ((mask_ & EV_RXFLAG) && std::memchr(data, static_cast<BYTE>(kept_.EvtChar), size))
        history_ |= EV_RXFLAG;
}

// Reads until the socket is empty, the queue is full or the connection is gone; the caller holds
// the mutex. pumpHeld_ records a stop at the limit, after which a later read has to start the
// pumping again.
void RemotePort::Pump() {
    pumpHeld_ = false;
    while (!gone_) {
        // Tested before each receive, so the queue may pass the limit by what one receive brings:
        // a byte under it, up to 16384 more are still taken.
        if (InputSize() >= kInputLimit) {
            pumpHeld_ = true;
            break;
        }
        const int n =
            ::recv(socket_, reinterpret_cast<char*>(raw_.get()), static_cast<int>(kRaw), 0);
        if (n > 0) {
            if (!session_) {
                NoteData(raw_.get(), static_cast<std::size_t>(n));
                continue;
            }
            // The session separates the data, which go to decoded_, from the protocol's own bytes.
            // What it has to send back gathers in control_ until the next FlushControl.
            const std::size_t got = session_->Receive(raw_.get(), static_cast<std::size_t>(n),
                                                      decoded_.get(), control_);
            NoteData(decoded_.get(), got);
            DWORD events = 0;
            DWORD errors = 0;
            TakeNotices(*session_, &events, &errors);
            // Events pass through the mask, but line errors pile up whatever the mask is, until
            // ClearError takes them.
            history_ |= events & mask_;
            errors_ |= errors;
            continue;
        }
        // Zero bytes mean that the server has closed its side and everything before that has been
        // read.
        if (n == 0) {
            gone_ = true;
            break;
        }
        const int error = ::WSAGetLastError();
        if (error == WSAEWOULDBLOCK)
            break;
        if (error != WSAEINTR)
            gone_ = true;
    }
}

// Sends what must go before any more data and returns true only when none of it is left. A data
// byte 0xFF travels as two; if the socket took just the first, owe_ is set and the second goes
// before all else, or the server would read the next byte as a command.
bool RemotePort::FlushControl() {
    while (!gone_ && (owe_ || !control_.empty())) {
        const BYTE iac = IAC;
        const BYTE* from = owe_ ? &iac : control_.data();
        const std::size_t size = owe_ ? 1 : control_.size();
        const int n =
            ::send(socket_, reinterpret_cast<const char*>(from), static_cast<int>(size), 0);
        if (n > 0) {
            if (owe_)
                owe_ = false;
            else
                control_.erase(control_.begin(), control_.begin() + n);
            continue;
        }
        const int error = ::WSAGetLastError();
        if (error == WSAEINTR)
            continue;
        // A full socket is normal and a later call carries on. Control bytes piled up beyond the
        // limit mean a server that has stopped reading, and it counts as gone so that the buffer
        // cannot grow for good.
        if (error != WSAEWOULDBLOCK || control_.size() > CONTROL_LIMIT)
            gone_ = true;
        return false;
    }
    return !gone_;
}

// Returns how many of the caller's bytes were taken, which may be fewer than given; 0 means that
// the socket is full, the connection is gone or there was nothing to send.
std::size_t RemotePort::Send(const BYTE* data, std::size_t size) {
    if (!FlushControl() || size == 0)
        return 0;
    const BYTE* from = data;
    std::size_t taken = std::min(size, kRaw);
    std::size_t encoded = taken;
    if (session_) {
        // Encoding doubles each 0xFF, so fewer data bytes may fit in raw_ than were offered: 41 FF
        // 42 takes four bytes on the wire.
        taken = EncodeData(data, size, raw_.get(), kRaw, &encoded);
        from = raw_.get();
    }
    for (;;) {
        const int n =
            ::send(socket_, reinterpret_cast<const char*>(from), static_cast<int>(encoded), 0);
        // The socket counts encoded bytes while the caller counts its own, so DataSent converts,
        // and sets owe_ when a doubled byte was cut in half.
        if (n > 0)
            return session_ ? DataSent(data, taken, static_cast<std::size_t>(n), &owe_)
                            : static_cast<std::size_t>(n);
        const int error = ::WSAGetLastError();
        if (error == WSAEINTR)
            continue;
        if (error != WSAEWOULDBLOCK)
            gone_ = true;
        return 0;
    }
}

// Taking the record out of op frees the slot, as a null record means that no such operation is
// pending. The count is stored before the status, since the status leaving pending is what marks
// the record finished, and the event is set last to wake the waiter.
void RemotePort::Complete(Pending& op, ULONG_PTR status, ULONG_PTR count) {
    OVERLAPPED* overlapped = std::exchange(op.overlapped, nullptr);
    overlapped->InternalHigh = count;
    overlapped->Internal = status;
    ::SetEvent(Native(overlapped->hEvent));
}

// Copies the smaller of what waits and what is still wanted: with 10 bytes queued and 3 of 8
// already read, it takes 5 and leaves 5.
void RemotePort::TakeInput() {
    ReadOp& r = read_;
    const std::size_t n = std::min<std::size_t>(InputSize(), r.want - r.got);
    if (n == 0)
        return;
    std::memcpy(r.buffer + r.got, input_.data() + inputStart_, n);
    inputStart_ += n;
    r.got += static_cast<DWORD>(n);
    // An emptied queue starts again from the front, so the next NoteData has nothing to move.
    if (inputStart_ == input_.size()) {
        input_.clear();
        inputStart_ = 0;
    }
}

// Takes what is queued and then decides whether the read is over. Needs a pending read and the
// mutex; Read calls it once at the start, and Progress after each network or timer callback.
void RemotePort::StepRead(Clock::time_point now) {
    ReadOp& r = read_;
    const DWORD before = r.got;
    TakeInput();
    // The socket was left unread while the queue was full, and no network event will say
    // that it holds more.
    if (pumpHeld_ && r.got < r.want) {
        Pump();
        TakeInput();
    }
    if (r.got > before)
        r.lastByte = now;
    // A read of zero bytes ends here at once. An immediate read ends even with nothing, unless the
    // connection is gone, as an empty success would then hide the loss.
    if (r.got == r.want || (!gone_ && r.immediate) || (r.anyByte && r.got > 0)) {
        Complete(r, kStatusSuccess, r.got);
        return;
    }
    if (gone_) {
        // What came before the line went is delivered; the next read reports the loss.
        Complete(r, r.got > 0 ? kStatusSuccess : kStatusPipeBroken, r.got);
        return;
    }
    // The interval counts only after the first byte: with 50 ms and the last byte at 100 ms, the
    // read ends at 150 ms. Time running out is a success with what has come, possibly nothing.
    if ((r.interval && r.got > 0 && now >= r.lastByte + *r.interval) ||
        (r.totalDeadline && now >= *r.totalDeadline))
        Complete(r, kStatusSuccess, r.got);
}

// Sends straight from the caller's buffer until the socket takes no more. The rest waits for the
// socket's next writable event, which leads back here through OnNetwork and Progress.
void RemotePort::StepWrite(Clock::time_point now) {
    WriteOp& w = write_;
    while (w.done < w.want && !gone_) {
        const std::size_t n = Send(w.buffer + w.done, w.want - w.done);
        if (n == 0)
            break;
        w.done += static_cast<DWORD>(n);
    }
    if (w.done == w.want) {
        // Means that the socket has taken the last byte, not that the device has sent it.
        history_ |= EV_TXEMPTY & mask_;
        Complete(w, kStatusSuccess, w.done);
    } else if (gone_) {
        Complete(w, kStatusPipeBroken, w.done);
    } else if (w.totalDeadline && now >= *w.totalDeadline) {
        // Running out of time completes the write short, and successfully, as on Windows.
        Complete(w, kStatusSuccess, w.done);
    }
}

// Reports the remembered events the mask asks for and forgets them, so each is told once. It needs
// a pending wait, and leaves it pending when there is nothing to tell.
void RemotePort::StepWait() {
    if (gone_) {
        Complete(commWait_, kStatusPipeBroken, 0);
    } else if (history_ & mask_) {
        *commWait_.mask = history_ & mask_;
        history_ = 0;
        Complete(commWait_, kStatusSuccess, 0);
    }
}

// Writes go first, so that the EV_TXEMPTY of a finished one reaches a pending wait in the same
// pass. Schedule comes last, when it is known which operations still wait.
void RemotePort::Progress() {
    const auto now = Clock::now();
    if (write_.overlapped)
        StepWrite(now);
    // A line event is told before the data that came with it, as the reader waits for
    // them in that order.
    if (commWait_.overlapped)
        StepWait();
    if (read_.overlapped)
        StepRead(now);
    Schedule(now);
}

// One timer serves both reads and writes, set to the earliest of their deadlines. A read's
// interval counts only once a byte has come, to match StepRead.
void RemotePort::Schedule(Clock::time_point now) {
    std::optional<Clock::time_point> next;
    const auto consider = [&next](const std::optional<Clock::time_point>& at) {
        if (at && (!next || *at < *next))
            next = at;
    };
    if (read_.overlapped) {
        consider(read_.totalDeadline);
        if (read_.interval && read_.got > 0)
            consider(read_.lastByte + *read_.interval);
    }
    if (write_.overlapped)
        consider(write_.totalDeadline);
    // Equal also when both are empty, so a timer that is right already is left alone.
    if (next == timerAt_)
        return;
    timerAt_ = next;
    if (!next) {
        ::SetThreadpoolTimer(timer_, nullptr, 0, 0);
        return;
    }
    // Relative, in 100 ns units; a time-out never ends before its time, so round up.
    const auto ticks =
        std::chrono::ceil<std::chrono::duration<long long, std::ratio<1, 10000000>>>(*next - now)
            .count();
    // A negative time is relative to now: 2.5 ms is -25000. A deadline already past becomes -1,
    // which still fires practically at once.
    ULARGE_INTEGER due;
    due.QuadPart = static_cast<ULONGLONG>(-std::max<long long>(ticks, 1));
    FILETIME dueTime{due.LowPart, due.HighPart};
    ::SetThreadpoolTimer(timer_, &dueTime, 0, 0);
}

BOOL RemotePort::Purge(DWORD flags) {
    if (flags & ~(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
        return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(mutex_);
    if (closed_)
        return Fail(ERROR_INVALID_HANDLE);
    // An aborted operation still tells how many bytes it had moved. Those already handed to the
    // socket are not called back.
    if ((flags & PURGE_TXABORT) && write_.overlapped)
        Complete(write_, kStatusCancelled, write_.done);
    if ((flags & PURGE_RXABORT) && read_.overlapped)
        Complete(read_, kStatusCancelled, read_.got);
    if (flags & PURGE_RXCLEAR) {
        // What has reached this machine counts as received, read from the socket or not.
        Pump();
        input_.clear();
        inputStart_ = 0;
    }
    // Written data are not queued here, so clearing output is the server's work alone. The abort
    // flags concern only the operations pending on this side.
    if (session_ && session_->ComPortAgreed()) {
        RequestPurge(flags & PURGE_RXCLEAR, flags & PURGE_TXCLEAR, control_);
        FlushControl();
    }
    return TRUE;
}

// Gives back what the program last set, even where the server settled on something else;
// StateInEffect tells that.
BOOL RemotePort::GetState(DCB* dcb) {
    std::lock_guard lock(mutex_);
    if (closed_)
        return Fail(ERROR_INVALID_HANDLE);
    *dcb = kept_;
    return TRUE;
}

BOOL RemotePort::StateInEffect(DCB* dcb) {
    std::lock_guard lock(mutex_);
    if (closed_)
        return Fail(ERROR_INVALID_HANDLE);
    *dcb = inEffect_;
    return TRUE;
}

// True for an open port whose server has not agreed to take settings; for a closed port it is
// false.
bool RemotePort::SettingsByServer() {
    std::lock_guard lock(mutex_);
    return !closed_ && !(session_ && session_->ComPortAgreed());
}

// Without an agreement the settings are merely remembered and the call succeeds. With one, the
// requests go out as one round, and the call waits for the answers up to a bound.
BOOL RemotePort::SetState(const DCB& dcb) {
    if (!SettingsInRange(dcb))
        return Fail(ERROR_INVALID_PARAMETER);
    std::unique_lock lock(mutex_);
    if (closed_)
        return Fail(ERROR_INVALID_HANDLE);
    if (!session_ || !session_->ComPortAgreed()) {
        kept_ = dcb;
        inEffect_ = dcb;
        return TRUE;
    }
    const SettingsRound round(*session_, dcb, control_);
    FlushControl();
    // A server that let one round go by without a word is not waited for again: the
    // window sets the line a property at a time.
    const auto deadline = Clock::now() + (unanswered_ ? Clock::duration::zero() : ANSWER_BOUND);
    // The wait releases the mutex, without which OnNetwork could not read the answers. A full
    // queue ends it too, as nothing more is read from the socket until a read makes room.
    changed_.wait_until(lock, deadline, [&] {
        return closed_ || gone_ || pumpHeld_ || round.AllAnswered(*session_);
    });
    if (closed_)
        return Fail(ERROR_INVALID_HANDLE);
    unanswered_ = round.NoneAnswered(*session_);
    // Missing answers do not fail the call: the program's wish is kept, and what the line really
    // runs at is worked out from what the session has heard.
    kept_ = dcb;
    inEffect_ = round.InEffect(*session_);
    return TRUE;
}

BOOL RemotePort::GetTimeouts(COMMTIMEOUTS* timeouts) {
    std::lock_guard lock(mutex_);
    if (closed_)
        return Fail(ERROR_INVALID_HANDLE);
    *timeouts = timeouts_;
    return TRUE;
}

BOOL RemotePort::SetTimeouts(const COMMTIMEOUTS& timeouts) {
    std::lock_guard lock(mutex_);
    if (closed_)
        return Fail(ERROR_INVALID_HANDLE);
    if (!commtimeouts::Allowed(timeouts))
        return Fail(ERROR_INVALID_PARAMETER);
    // Touches only operations started later, as Read and Write work out their deadlines when they
    // begin.
    timeouts_ = timeouts;
    return TRUE;
}

// A mask of 0 is accepted and stops the recording of events; WaitEvent then refuses to wait.
BOOL RemotePort::SetMask(DWORD mask) {
    if (mask & ~kKnownEvents)
        return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(mutex_);
    if (closed_)
        return Fail(ERROR_INVALID_HANDLE);
    // Only what happens from now on counts for the new mask, and a new mask ends the
    // pending wait with nothing, as on Windows.
    mask_ = mask;
    history_ = 0;
    if (commWait_.overlapped) {
        *commWait_.mask = 0;
        // The waiter sees success with an event mask of 0, which tells it apart from a real event.
        Complete(commWait_, kStatusSuccess, 0);
    }
    return TRUE;
}

BOOL RemotePort::GetMask(DWORD* mask) {
    std::lock_guard lock(mutex_);
    if (closed_)
        return Fail(ERROR_INVALID_HANDLE);
    *mask = mask_;
    return TRUE;
}

// One wait may be pending at a time. Both pointers are kept until it ends, so they must stay valid
// until then.
BOOL RemotePort::WaitEvent(DWORD* eventMask, OVERLAPPED* overlapped) {
    // Without a record the wait would block for good on a line that never changes.
    if (!eventMask || !overlapped || !overlapped->hEvent)
        return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(mutex_);
    if (closed_)
        return Fail(ERROR_INVALID_HANDLE);
    if (commWait_.overlapped)
        return Fail(ERROR_BUSY);
    if (mask_ == 0)
        return Fail(ERROR_INVALID_PARAMETER);
    if (gone_)
        return Fail(ERROR_BROKEN_PIPE);
    overlapped->Internal = kStatusPending;
    overlapped->InternalHigh = 0;
    ::ResetEvent(Native(overlapped->hEvent));
    commWait_.overlapped = overlapped;
    commWait_.mask = eventMask;
    *eventMask = 0;
    // Events noted since the last wait finish this one at once, so one that comes between two
    // waits is not lost.
    StepWait();
    if (commWait_.overlapped)
        return Fail(ERROR_IO_PENDING);
    return overlapped->Internal == kStatusSuccess ? TRUE : Fail(ErrorOf(overlapped->Internal));
}

// Starts a read and tries to finish it from what is queued. If it stays pending, buffer and
// overlapped are used later by the callbacks and must stay valid until the record completes.
BOOL RemotePort::Read(void* buffer, DWORD bytesToRead, DWORD* bytesRead, OVERLAPPED* overlapped) {
    if (!overlapped)
        return Synchronously(true, buffer, bytesToRead, bytesRead);
    if ((!buffer && bytesToRead > 0) || !overlapped->hEvent)
        return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(mutex_);
    if (closed_)
        return Fail(ERROR_INVALID_HANDLE);
    if (read_.overlapped)
        return Fail(ERROR_BUSY);
    // What was read before the connection went is still handed out.
    if (gone_ && InputSize() == 0)
        return Fail(ERROR_BROKEN_PIPE);
    // Written during this call only; the count of a read that finishes later comes from
    // OverlappedResult.
    if (bytesRead)
        *bytesRead = 0;
    overlapped->Internal = kStatusPending;
    overlapped->InternalHigh = 0;
    ::ResetEvent(Native(overlapped->hEvent));
    const auto now = Clock::now();
    ReadOp& r = read_;
    r.overlapped = overlapped;
    r.buffer = static_cast<BYTE*>(buffer);
    r.want = bytesToRead;
    r.got = 0;
    r.lastByte = now;
    // The time-outs become fixed points in time here, so the steps that follow need only compare
    // them with the clock.
    const commtimeouts::ReadPlan plan = commtimeouts::PlanRead(timeouts_, bytesToRead, now);
    r.immediate = plan.immediate;
    r.anyByte = plan.anyByte;
    r.interval = plan.interval;
    r.totalDeadline = plan.totalDeadline;
    StepRead(now);
    if (r.overlapped) {
        // A new pending read may have the nearest deadline, and no callback need come before it to
        // set the timer.
        Schedule(now);
        return Fail(ERROR_IO_PENDING);
    }
    if (bytesRead)
        *bytesRead = static_cast<DWORD>(overlapped->InternalHigh);
    return overlapped->Internal == kStatusSuccess ? TRUE : Fail(ErrorOf(overlapped->Internal));
}

// The data are not copied: a pending write goes on sending from the caller's buffer, which must
// stay unchanged until the record completes.
BOOL RemotePort::Write(const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten,
                       OVERLAPPED* overlapped) {
    if (!overlapped)
        return Synchronously(false, const_cast<void*>(buffer), bytesToWrite, bytesWritten);
    if ((!buffer && bytesToWrite > 0) || !overlapped->hEvent)
        return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(mutex_);
    if (closed_)
        return Fail(ERROR_INVALID_HANDLE);
    if (write_.overlapped)
        return Fail(ERROR_BUSY);
    if (gone_)
        return Fail(ERROR_BROKEN_PIPE);
    if (bytesWritten)
        *bytesWritten = 0;
    overlapped->Internal = kStatusPending;
    overlapped->InternalHigh = 0;
    ::ResetEvent(Native(overlapped->hEvent));
    const auto now = Clock::now();
    WriteOp& w = write_;
    w.overlapped = overlapped;
    w.buffer = static_cast<const BYTE*>(buffer);
    w.want = bytesToWrite;
    w.done = 0;
    w.totalDeadline =
        commtimeouts::TotalDeadline(now, timeouts_.WriteTotalTimeoutMultiplier,
                                    timeouts_.WriteTotalTimeoutConstant, bytesToWrite);
    StepWrite(now);
    if (w.overlapped) {
        Schedule(now);
        return Fail(ERROR_IO_PENDING);
    }
    if (bytesWritten)
        *bytesWritten = static_cast<DWORD>(overlapped->InternalHigh);
    return overlapped->Internal == kStatusSuccess ? TRUE : Fail(ErrorOf(overlapped->Internal));
}

// Looks at the status under the mutex but waits without it, so that the callbacks can finish the
// operation meanwhile.
BOOL RemotePort::OverlappedResult(OVERLAPPED* overlapped, DWORD* bytesTransferred, BOOL wait) {
    if (!overlapped)
        return Fail(ERROR_INVALID_PARAMETER);
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            // Checked before closed_, so the result of an operation that Close cancelled can still
            // be collected.
            if (overlapped->Internal != kStatusPending) {
                if (bytesTransferred)
                    *bytesTransferred = static_cast<DWORD>(overlapped->InternalHigh);
                return overlapped->Internal == kStatusSuccess ? TRUE
                                                              : Fail(ErrorOf(overlapped->Internal));
            }
            if (closed_)
                return Fail(ERROR_INVALID_HANDLE);
            // A pending record that belongs to none of this port's operations would have nobody to
            // complete it, so waiting for it is refused.
            if (read_.overlapped != overlapped && write_.overlapped != overlapped &&
                commWait_.overlapped != overlapped)
                return Fail(ERROR_INVALID_PARAMETER);
        }
        if (!wait)
            return Fail(ERROR_IO_INCOMPLETE);
        // The status decides, not the event: after waking, the loop looks at the record again and
        // waits on if it is still pending.
        if (::WaitForSingleObject(Native(overlapped->hEvent), INFINITE) == WAIT_FAILED)
            return FALSE;
    }
}

// A call without a record: the same operation, waited for on a private event.
BOOL RemotePort::Synchronously(bool read, void* buffer, DWORD count, DWORD* done) {
    const ::HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event)
        return FALSE;
    // Lives on this stack, which is why a pending operation is waited for before the function
    // returns.
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    BOOL ok =
        read ? Read(buffer, count, done, &overlapped) : Write(buffer, count, done, &overlapped);
    if (!ok && ::GetLastError() == ERROR_IO_PENDING)
        ok = OverlappedResult(&overlapped, done, TRUE);
    // Saved because CloseHandle may change the last error, which the caller reads.
    const DWORD error = ::GetLastError();
    ::CloseHandle(event);
    ::SetLastError(error);
    return ok;
}

// Reading the errors also clears them, even when the caller passes no place for them.
BOOL RemotePort::ClearError(DWORD* errors, COMSTAT* stat) {
    std::lock_guard lock(mutex_);
    if (closed_)
        return Fail(ERROR_INVALID_HANDLE);
    if (errors)
        *errors = errors_;
    errors_ = 0;
    // Bytes still unread in the socket are not counted. With 30 of a 100-byte write sent, the
    // output count is 70.
    if (stat)
        *stat = COMSTAT{0, static_cast<DWORD>(InputSize()),
                        write_.overlapped ? write_.want - write_.done : 0};
    return TRUE;
}

BOOL RemotePort::ModemStatus(DWORD* modemStat) {
    std::lock_guard lock(mutex_);
    if (closed_)
        return Fail(ERROR_INVALID_HANDLE);
    if (gone_)
        return Fail(ERROR_BROKEN_PIPE);
    // A server without COM-PORT-OPTION tells nothing of the lines, as a device without
    // modem lines.
    if (!session_ || !session_->ComPortAgreed() ||
        !comportcontrol::ModemStatus(*session_, modemStat))
        return Fail(ERROR_INVALID_FUNCTION);
    return TRUE;
}

// Connects before it touches the table, so a slow server does not hold up calls on other ports. On
// failure the reason is left as the last error.
platform::HANDLE OpenRemotePort(const std::string& name) {
    const auto remote = ParseRemoteName(name);
    if (!remote) {
        ::SetLastError(ERROR_BAD_NETPATH);
        return INVALID_HANDLE_VALUE;
    }
    if (!StartWinsock()) {
        ::SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    DWORD error = ERROR_SUCCESS;
    auto port = RemotePort::Connect(*remote, &error);
    if (!port) {
        ::SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    // The event is there only for its handle: while it is open the system gives the same value to
    // nothing else, so it can serve as the port's key.
    const ::HANDLE handle = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!handle) {
        error = ::GetLastError();
        port->Close();
        ::SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    auto& table = Ports();
    std::lock_guard lock(table.mutex);
    table.ports.emplace(handle, std::move(port));
    table.count = table.ports.size();
    return handle;
}

// The returned pointer keeps the port alive even if another thread closes it meanwhile; most calls
// on it then fail with ERROR_INVALID_HANDLE.
std::shared_ptr<RemotePort> FindRemotePort(platform::HANDLE handle) {
    auto& table = Ports();
    if (table.count.load() == 0)
        return nullptr;
    std::lock_guard lock(table.mutex);
    const auto found = table.ports.find(handle);
    return found == table.ports.end() ? nullptr : found->second;
}

// False means that the handle is not a remote port's. Of two threads closing the same one, only
// the one that finds the entry goes on.
bool CloseRemotePort(platform::HANDLE handle) {
    std::shared_ptr<RemotePort> port;
    {
        auto& table = Ports();
        if (table.count.load() == 0)
            return false;
        std::lock_guard lock(table.mutex);
        const auto found = table.ports.find(handle);
        if (found == table.ports.end())
            return false;
        port = std::move(found->second);
        table.ports.erase(found);
        table.count = table.ports.size();
    }
    // Done after the table's lock is released, as Close may wait for callbacks. The handle is
    // freed last, when its entry has gone, so a reused value cannot lead to the old port.
    port->Close();
    ::CloseHandle(Native(handle));
    return true;
}

} // namespace platform::win32
