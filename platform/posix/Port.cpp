#include "platform/Sync.h"
#include "platform/posix/Internal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace platform::posix {

namespace {

// Stands in OVERLAPPED::Internal while an operation runs; OverlappedResult takes a different value
// as the final error code.
constexpr ULONG_PTR kPending = ERROR_IO_PENDING;
// How often a pending event wait looks at the interrupt counters of a device whose
// driver cannot wait for a modem line to change.
constexpr auto kLineCheckPeriod = std::chrono::milliseconds(50);
constexpr DWORD kModemEvents = EV_CTS | EV_DSR | EV_RLSD | EV_RING;
constexpr DWORD kSupportedEvents = EV_CTS | EV_DSR | EV_RLSD | EV_BREAK | EV_ERR | EV_RING;
// SetMask answers a bit outside this set with ERROR_INVALID_PARAMETER, and one that is known but
// not supported with ERROR_NOT_SUPPORTED.
constexpr DWORD kKnownEvents = EV_RXCHAR | EV_RXFLAG | EV_TXEMPTY | kSupportedEvents;

// Sets or clears just the named line, so changing DTR leaves RTS as it is.
bool SetModemLine(int fd, int line, bool on) {
    int bits = line;
    return ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

// Unix98 pty slaves, and the old BSD ones.
bool IsPseudoTerminal(dev_t device) {
    const unsigned m = major(device);
    return (m >= 136 && m <= 143) || m == 3;
}

// A Linux pseudo-terminal forces these bits to eight data bits without parity, so for one the port
// remembers what was asked.
constexpr std::uint32_t kFraming = CSIZE | PARENB;

} // namespace

// Looks at whether a count moved, not by how much: three new framing errors give one CE_FRAME. A
// break going from 2 to 3 gives CE_BREAK as the error and both EV_BREAK and EV_ERR as events.
void LineEvents(const LineCounters& before, const LineCounters& now, DWORD* events, DWORD* errors) {
    DWORD e = 0;
    DWORD ce = 0;
    if (now.frame != before.frame)
        ce |= CE_FRAME;
    if (now.parity != before.parity)
        ce |= CE_RXPARITY;
    if (now.overrun != before.overrun)
        ce |= CE_OVERRUN;
    if (now.bufOverrun != before.bufOverrun)
        ce |= CE_RXOVER;
    if (now.brk != before.brk) {
        ce |= CE_BREAK;
        e |= EV_BREAK;
    }
    if (ce)
        e |= EV_ERR;
    if (now.dcd != before.dcd)
        e |= EV_RLSD;
    if (now.rng != before.rng)
        e |= EV_RING;
    if (now.cts != before.cts)
        e |= EV_CTS;
    if (now.dsr != before.dsr)
        e |= EV_DSR;
    *events = e;
    *errors = ce;
}

// Takes over the descriptor, which Close later closes. The driver is fixed here, so a later
// SetLineDriver does not reach this port. The read-ahead buffer starts uninitialised; its valid
// bytes are those from aheadStart_ up to aheadEnd_.
Port::Port(int fd, dev_t device)
    : fd_(fd), device_(device), driver_(CurrentLineDriver()),
      readAhead_(std::make_unique_for_overwrite<BYTE[]>(kReadAhead)) {}

Port::Port(std::unique_ptr<RemoteLine> remote)
    : fd_(remote->Descriptor()), device_(0), driver_(CurrentLineDriver()),
      readAhead_(std::make_unique_for_overwrite<BYTE[]>(kReadAhead)), remote_(std::move(remote)) {}

Port::~Port() {
    Close();
}

int Port::Descriptor() const {
    std::lock_guard lock(mutex_);
    return fd_;
}

DWORD Port::Initialize() {
    std::lock_guard lock(mutex_);
    if (remote_) {
        // What a server starts with is its own; the first SetCommState says what it is.
        kept_.BaudRate = 9600;
        kept_.ByteSize = 8;
        kept_.Flags = DCB::fBinary | DCB::fTXContinueOnXoff;
        remoteInEffect_ = kept_;
        return ERROR_SUCCESS;
    }
    TermiosImage image;
    if (!ReadTermios(fd_, &image))
        return ErrorFromErrno(errno);
    // Put back at close, as a terminal program leaves a terminal as it found it.
    found_ = image;
    MakeRaw(image);
    if (!WriteTermios(fd_, image))
        return ErrorFromErrno(errno);
    pseudo_ = IsPseudoTerminal(device_);
    pseudoFraming_ = image.cflag & kFraming;
    DCB kept{};
    int lines = 0;
    // A pseudo-terminal has no modem lines: its modem ioctls answer "not for this device".
    modemLines_ = ::ioctl(fd_, TIOCMGET, &lines) == 0 || (errno != ENOTTY && errno != EINVAL);
    const DWORD dtr = (lines & TIOCM_DTR) ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    const DWORD rts = (lines & TIOCM_RTS) ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    kept.Flags =
        DCB::fTXContinueOnXoff | (dtr << DCB::fDtrControlShift) | (rts << DCB::fRtsControlShift);
    kept_ = TermiosToDcb(image, kept);
    hasCounters_ = driver_->ReadCounters(fd_, &counters_);
    return ERROR_SUCCESS;
}

void Port::Close() {
    std::lock_guard lock(mutex_);
    if (closed_)
        return;
    closed_ = true;
    for (const OpKind kind : {OpKind::Read, OpKind::Write, OpKind::CommWait})
        if (Op(kind).active)
            Complete(kind, ERROR_OPERATION_ABORTED);
    // Before the descriptor goes: the watch's thread is using it.
    modemWatch_.reset();
    if (remote_) {
        remote_.reset();
        fd_ = -1;
        return;
    }
    // A device that has gone has no settings left to put back.
    if (found_ && goneError_ == ERROR_SUCCESS)
        WriteTermios(fd_, *found_);
    // The exclusive mark outlives the descriptor on a pseudo-terminal; without this a
    // user who is not root could never open the device again.
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
    ReleasePortDevice(device_);
}

Port::Pending& Port::Op(OpKind kind) {
    switch (kind) {
    case OpKind::Read:
        return read_;
    case OpKind::Write:
        return write_;
    case OpKind::CommWait:
        break;
    }
    return wait_;
}

// Needs the mutex and an active operation. A read or write reports the bytes moved so far even
// when it ends in an error; an event wait reports 0, as its result goes through the caller's mask.
void Port::Complete(OpKind kind, DWORD error) {
    Pending& op = Op(kind);
    ULONG_PTR count = 0;
    if (kind == OpKind::Read)
        count = read_.got;
    else if (kind == OpKind::Write)
        count = write_.done;
    op.overlapped->Internal = error;
    op.overlapped->InternalHigh = count;
    op.active = false;
    op.overlapped = nullptr;
    // The event is moved out so that the record is free for a new operation before a waiter wakes.
    // The result is already in the OVERLAPPED by the time the event is set.
    auto event = std::move(op.event);
    // An operation that finishes in its first step was never bound, so this call also happens
    // without a Bind before it.
    event->Unbind(this, kind);
    event->Set();
}

BOOL Port::SetupComm(DWORD inQueue, DWORD outQueue) {
    std::lock_guard lock(mutex_);
    if (closed_)
        return Fail(ERROR_INVALID_HANDLE);
    inQueue_ = inQueue;
    outQueue_ = outQueue;
    return TRUE;
}

BOOL Port::Purge(DWORD flags) {
    if (flags & ~(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
        return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(mutex_);
    if (closed_)
        return Fail(ERROR_INVALID_HANDLE);
    if ((flags & PURGE_TXABORT) && write_.active)
        Complete(OpKind::Write, ERROR_OPERATION_ABORTED);
    if ((flags & PURGE_RXABORT) && read_.active)
        Complete(OpKind::Read, ERROR_OPERATION_ABORTED);
    if (remote_) {
        if (flags & PURGE_RXCLEAR)
            aheadStart_ = aheadEnd_ = 0;
        const DWORD error = remote_->Purge(flags & PURGE_RXCLEAR, flags & PURGE_TXCLEAR);
        return error == ERROR_SUCCESS ? TRUE : Fail(error);
    }
    const int queues = (flags & PURGE_TXCLEAR) && (flags & PURGE_RXCLEAR) ? TCIOFLUSH
                       : (flags & PURGE_TXCLEAR)                          ? TCOFLUSH
                       : (flags & PURGE_RXCLEAR)                          ? TCIFLUSH
                                                                          : -1;
    if (queues >= 0 && ::tcflush(fd_, queues) != 0)
        return FailWithErrno(errno);
    if (flags & PURGE_RXCLEAR)
        aheadStart_ = aheadEnd_ = 0;
    return TRUE;
}

BOOL Port::GetState(DCB* dcb) {
    if (!dcb)
        return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(mutex_);
    if (closed_)
        return Fail(ERROR_INVALID_HANDLE);
    if (remote_) {
        *dcb = kept_;
        return TRUE;
    }
    TermiosImage image;
    if (!ReadTermios(fd_, &image))
        return FailWithErrno(errno);
    if (pseudo_)
        image.cflag = (image.cflag & ~kFraming) | pseudoFraming_;
    *dcb = TermiosToDcb(image, kept_);
    return TRUE;
}

BOOL Port::SetState(const DCB& dcb) {
    std::lock_guard lock(mutex_);
    if (closed_)
        return Fail(ERROR_INVALID_HANDLE);
    if (remote_) {
        DCB inEffect;
        if (const DWORD error = remote_->Apply(dcb, &inEffect); error != ERROR_SUCCESS)
            return Fail(error);
        kept_ = dcb;
        remoteInEffect_ = inEffect;
        // Data and notices read while the answers were awaited wait in the line, not in
        // the socket, so no poll would wake the pending read or event wait for them.
        if (read_.active)
            StepRead(Clock::now(), POLLIN);
        if (wait_.active)
            CheckRemote();
        return TRUE;
    }
    TermiosImage before;
    if (!ReadTermios(fd_, &before))
        return FailWithErrno(errno);
    TermiosImage wanted = before;
    if (const DWORD error = DcbToTermios(dcb, wanted); error != ERROR_SUCCESS)
        return Fail(error);
    TermiosImage got;
    if (!WriteTermios(fd_, wanted) || !ReadTermios(fd_, &got)) {
        const int error = errno;
        WriteTermios(fd_, before);
        return FailWithErrno(error);
    }
    if (pseudo_)
        got.cflag = (got.cflag & ~kFraming) | (wanted.cflag & kFraming);
    if (!DriverTookSettings(wanted, got)) {
        WriteTermios(fd_, before);
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const DWORD dtr = (dcb.Flags & DCB::fDtrControlMask) >> DCB::fDtrControlShift;
    const DWORD rts = (dcb.Flags & DCB::fRtsControlMask) >> DCB::fRtsControlShift;
    // A device without modem lines carries none; reading the lines back shows them off.
    bool linesOk = !modemLines_ || SetModemLine(fd_, TIOCM_DTR, dtr == DTR_CONTROL_ENABLE);
    // With RTS handshake the driver moves RTS itself.
    if (modemLines_ && linesOk && rts != RTS_CONTROL_HANDSHAKE)
        linesOk = SetModemLine(fd_, TIOCM_RTS, rts == RTS_CONTROL_ENABLE);
    if (!linesOk) {
        const int error = errno;
        WriteTermios(fd_, before);
        return FailWithErrno(error);
    }
    kept_ = dcb;
    pseudoFraming_ = wanted.cflag & kFraming;
    return TRUE;
}

BOOL Port::GetTimeouts(COMMTIMEOUTS* timeouts) {
    if (!timeouts)
        return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(mutex_);
    if (closed_)
        return Fail(ERROR_INVALID_HANDLE);
    *timeouts = timeouts_;
    return TRUE;
}

BOOL Port::SetTimeouts(const COMMTIMEOUTS& timeouts) {
    std::lock_guard lock(mutex_);
    if (closed_)
        return Fail(ERROR_INVALID_HANDLE);
    if (!commtimeouts::Allowed(timeouts))
        return Fail(ERROR_INVALID_PARAMETER);
    timeouts_ = timeouts;
    return TRUE;
}

BOOL Port::SetMask(DWORD mask) {
    if (mask & ~kKnownEvents)
        return Fail(ERROR_INVALID_PARAMETER);
    // Arriving data are reported by reads here; nothing would ever raise these.
    if (mask & (EV_RXCHAR | EV_RXFLAG | EV_TXEMPTY))
        return Fail(ERROR_NOT_SUPPORTED);
    std::lock_guard lock(mutex_);
    if (closed_)
        return Fail(ERROR_INVALID_HANDLE);
    // Only what happens from now on counts for the new mask.
    if (hasCounters_)
        UpdateCounters();
    if (remote_) {
        DWORD events = 0;
        DWORD errors = 0;
        remote_->TakeEvents(&events, &errors);
        errors_ |= errors;
    }
    mask_ = mask;
    history_ = 0;
    // A new mask ends the pending wait with an empty mask, as on Windows.
    if (wait_.active) {
        *wait_.mask = 0;
        Complete(OpKind::CommWait, ERROR_SUCCESS);
    }
    return TRUE;
}

BOOL Port::GetMask(DWORD* mask) {
    if (!mask)
        return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(mutex_);
    if (closed_)
        return Fail(ERROR_INVALID_HANDLE);
    *mask = mask_;
    return TRUE;
}

// False can mean a passing failure or a lost device. EIO, ENXIO and ENODEV alone set goneError_,
// so callers test it along with the result. After a failure the baseline stays, and the next good
// reading still shows the change.
bool Port::UpdateCounters() {
    LineCounters now;
    if (!driver_->ReadCounters(fd_, &now)) {
        if (errno == EIO || errno == ENXIO || errno == ENODEV)
            goneError_ = ErrorFromErrno(errno);
        return false;
    }
    DWORD events = 0;
    DWORD errors = 0;
    LineEvents(counters_, now, &events, &errors);
    counters_ = now;
    // Errors gather until ClearError takes them. Events outside the mask are forgotten, so
    // widening the mask later does not bring them back.
    errors_ |= errors;
    history_ |= events & mask_;
    return true;
}

BOOL Port::ClearError(DWORD* errors, COMSTAT* stat) {
    std::lock_guard lock(mutex_);
    if (closed_)
        return Fail(ERROR_INVALID_HANDLE);
    if (hasCounters_ && !UpdateCounters() && goneError_ != ERROR_SUCCESS)
        return Fail(goneError_);
    if (remote_) {
        DWORD events = 0;
        DWORD remoteErrors = 0;
        remote_->TakeEvents(&events, &remoteErrors);
        errors_ |= remoteErrors;
        history_ |= events & mask_;
    }
    if (errors)
        *errors = errors_;
    errors_ = 0;
    if (stat) {
        int in = 0;
        int out = 0;
        ::ioctl(fd_, FIONREAD, &in);
        ::ioctl(fd_, TIOCOUTQ, &out);
        auto ahead = static_cast<DWORD>(aheadEnd_ - aheadStart_);
        if (remote_)
            ahead += static_cast<DWORD>(remote_->Held());
        *stat = COMSTAT{0, static_cast<DWORD>(std::max(in, 0)) + ahead,
                        static_cast<DWORD>(std::max(out, 0))};
    }
    return TRUE;
}

// Common start of an overlapped operation: the record shows "pending" and its event is
// reset; the caller then tries to finish it at once.
BOOL Port::Begin(OpKind kind, OVERLAPPED* overlapped, DWORD* count) {
    if (count)
        *count = 0;
    Pending& op = Op(kind);
    // The record keeps its own reference to the event until Complete moves it out. If the lookup
    // fails, the record has not been made active and the caller can simply return.
    op.event = Lookup<Event>(overlapped->hEvent);
    if (!op.event)
        return Fail(ERROR_INVALID_PARAMETER);
    overlapped->Internal = kPending;
    overlapped->InternalHigh = 0;
    op.overlapped = overlapped;
    op.active = true;
    // Reset before the first step: done later, it could wipe out the signal of an operation that
    // completes at once.
    op.event->Reset();
    return TRUE;
}

BOOL Port::Read(void* buffer, DWORD bytesToRead, DWORD* bytesRead, OVERLAPPED* overlapped) {
    if (!overlapped)
        return Synchronously(OpKind::Read, buffer, bytesToRead, bytesRead);
    if (!buffer && bytesToRead > 0)
        return Fail(ERROR_INVALID_PARAMETER);
    std::unique_lock lock(mutex_);
    if (closed_)
        return Fail(ERROR_INVALID_HANDLE);
    if (read_.active)
        return Fail(ERROR_BUSY);
    // What was read before the device went is still handed out.
    if (goneError_ != ERROR_SUCCESS && aheadStart_ == aheadEnd_)
        return Fail(goneError_);
    if (!Begin(OpKind::Read, overlapped, bytesRead))
        return FALSE;
    const auto now = Clock::now();
    read_.buffer = static_cast<BYTE*>(buffer);
    read_.want = bytesToRead;
    read_.got = 0;
    read_.drained = false;
    read_.lastByte = now;
    const commtimeouts::ReadPlan plan = commtimeouts::PlanRead(timeouts_, bytesToRead, now);
    read_.immediate = plan.immediate;
    read_.anyByte = plan.anyByte;
    read_.interval = plan.interval;
    read_.totalDeadline = plan.totalDeadline;
    StepRead(now, 0);
    if (read_.active) {
        read_.event->Bind(shared_from_this(), OpKind::Read);
        return Fail(ERROR_IO_PENDING);
    }
    if (bytesRead)
        *bytesRead = static_cast<DWORD>(overlapped->InternalHigh);
    return overlapped->Internal == ERROR_SUCCESS ? TRUE
                                                 : Fail(static_cast<DWORD>(overlapped->Internal));
}

BOOL Port::Write(const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten,
                 OVERLAPPED* overlapped) {
    if (!overlapped)
        return Synchronously(OpKind::Write, const_cast<void*>(buffer), bytesToWrite, bytesWritten);
    if (!buffer && bytesToWrite > 0)
        return Fail(ERROR_INVALID_PARAMETER);
    std::unique_lock lock(mutex_);
    if (closed_)
        return Fail(ERROR_INVALID_HANDLE);
    if (write_.active)
        return Fail(ERROR_BUSY);
    if (goneError_ != ERROR_SUCCESS)
        return Fail(goneError_);
    if (!Begin(OpKind::Write, overlapped, bytesWritten))
        return FALSE;
    const auto now = Clock::now();
    write_.buffer = static_cast<const BYTE*>(buffer);
    write_.want = bytesToWrite;
    write_.done = 0;
    write_.full = false;
    write_.totalDeadline =
        commtimeouts::TotalDeadline(now, timeouts_.WriteTotalTimeoutMultiplier,
                                    timeouts_.WriteTotalTimeoutConstant, bytesToWrite);
    StepWrite(now, 0);
    if (write_.active) {
        write_.event->Bind(shared_from_this(), OpKind::Write);
        return Fail(ERROR_IO_PENDING);
    }
    if (bytesWritten)
        *bytesWritten = static_cast<DWORD>(overlapped->InternalHigh);
    return overlapped->Internal == ERROR_SUCCESS ? TRUE
                                                 : Fail(static_cast<DWORD>(overlapped->Internal));
}

BOOL Port::WaitEvent(DWORD* eventMask, OVERLAPPED* overlapped) {
    if (!eventMask)
        return Fail(ERROR_INVALID_PARAMETER);
    if (!overlapped) {
        // Without a record the wait would block for good on a line that never changes.
        return Fail(ERROR_INVALID_PARAMETER);
    }
    std::unique_lock lock(mutex_);
    if (closed_)
        return Fail(ERROR_INVALID_HANDLE);
    if (wait_.active)
        return Fail(ERROR_BUSY);
    if (mask_ == 0)
        return Fail(ERROR_INVALID_PARAMETER);
    if (goneError_ != ERROR_SUCCESS)
        return Fail(goneError_);
    if (!Begin(OpKind::CommWait, overlapped, nullptr))
        return FALSE;
    // The pointer is kept and written again on completion, so the caller's mask must live as long
    // as its OVERLAPPED.
    wait_.mask = eventMask;
    *eventMask = 0;
    // Started by the first wait that needs modem lines and kept for later ones. It gets counters_
    // as its baseline, so a change since that reading rings too. If it cannot start, StepWait
    // checks by the clock.
    if (hasCounters_ && (mask_ & kModemEvents) && !modemWatch_)
        modemWatch_ = ModemWatch::Start(driver_, fd_, counters_);
    wait_.nextCheck = Clock::now();
    // Checks at once, so an event that came while no wait was pending completes this one without
    // going through a poll.
    StepWait(wait_.nextCheck, 0, true);
    if (wait_.active) {
        wait_.event->Bind(shared_from_this(), OpKind::CommWait);
        return Fail(ERROR_IO_PENDING);
    }
    return overlapped->Internal == ERROR_SUCCESS ? TRUE
                                                 : Fail(static_cast<DWORD>(overlapped->Internal));
}

PollRequest Port::Advance(OpKind kind, Clock::time_point now, short revents) {
    std::lock_guard lock(mutex_);
    // Another thread may have finished or aborted the operation while the caller was polling; the
    // empty request then asks for nothing.
    if (closed_ || !Op(kind).active)
        return {};
    return Step(kind, now, revents);
}

PollRequest Port::Step(OpKind kind, Clock::time_point now, short revents) {
    switch (kind) {
    case OpKind::Read:
        return StepRead(now, revents);
    case OpKind::Write:
        return StepWrite(now, revents);
    case OpKind::CommWait:
        break;
    }
    return StepWait(now, revents, false);
}

// Copies what fits and leaves the rest: with valid bytes from 2 to 10 and a read wanting 5,
// aheadStart_ becomes 7 and three bytes wait for the next read.
DWORD Port::TakeReadAhead() {
    ReadOp& r = read_;
    const auto n =
        static_cast<DWORD>(std::min<std::size_t>(aheadEnd_ - aheadStart_, r.want - r.got));
    if (n == 0)
        return 0;
    std::memcpy(r.buffer + r.got, readAhead_.get() + aheadStart_, n);
    // The time is when the bytes came off the descriptor, which for leftovers is earlier than the
    // start of this read.
    if (r.got == 0)
        r.firstByte = aheadAt_;
    aheadStart_ += n;
    r.got += n;
    return n;
}

PollRequest Port::StepRead(Clock::time_point now, short revents) {
    ReadOp& r = read_;
    if (revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))
        r.drained = false;
    bool progressed = TakeReadAhead() > 0;
    bool arrived = false;
    // The buffer ahead is empty whenever the read still wants more.
    while (r.got < r.want && goneError_ == ERROR_SUCCESS && !r.drained) {
        const ssize_t n = remote_ ? remote_->Receive(readAhead_.get(), kReadAhead)
                                  : ::read(fd_, readAhead_.get(), kReadAhead);
        if (n > 0) {
            aheadStart_ = 0;
            aheadEnd_ = static_cast<std::size_t>(n);
            aheadAt_ = now;
            TakeReadAhead();
            progressed = arrived = true;
        } else if (n == 0) {
            // With VMIN 1 a tty reads 0 bytes only once it has been hung up.
            goneError_ = ERROR_BROKEN_PIPE;
        } else if (errno == EAGAIN) {
            // A hang-up that read() does not report must not make the wait spin.
            if (!progressed && (revents & (POLLHUP | POLLERR | POLLNVAL)))
                goneError_ = ERROR_BROKEN_PIPE;
            // Not tried again until the poll says there is more.
            r.drained = true;
        } else if (errno != EINTR) {
            goneError_ = ErrorFromErrno(errno);
        }
    }
    if (progressed)
        r.lastByte = now;
    // A line error reaches the reader with input: a break, a framing or a parity error
    // arrives as a byte of its own in raw mode and an overrun with the bytes after it.
    // So the counters are read when bytes come in, and a wait sleeps meanwhile; while no
    // read is pending, an error waits in the counters for the next read or ClearCommError.
    if (arrived && hasCounters_ && wait_.active)
        CheckLine();
    // A server's notices come in among its data.
    if (remote_ && wait_.active)
        CheckRemote();
    if (r.got == r.want || (goneError_ == ERROR_SUCCESS && r.immediate) ||
        (r.anyByte && r.got > 0)) {
        Complete(OpKind::Read, ERROR_SUCCESS);
        return {};
    }
    if (goneError_ != ERROR_SUCCESS) {
        // Deliver what came before the line went; the next read reports the loss.
        Complete(OpKind::Read, r.got > 0 ? ERROR_SUCCESS : goneError_);
        if (wait_.active)
            Complete(OpKind::CommWait, goneError_);
        return {};
    }
    std::optional<Clock::time_point> next = r.totalDeadline;
    if (r.interval && r.got > 0) {
        const auto quiet = r.lastByte + *r.interval;
        if (now >= quiet) {
            Complete(OpKind::Read, ERROR_SUCCESS);
            return {};
        }
        if (!next || quiet < *next)
            next = quiet;
    }
    if (r.totalDeadline && now >= *r.totalDeadline) {
        Complete(OpKind::Read, ERROR_SUCCESS);
        return {};
    }
    return PollRequest{fd_, POLLIN, next};
}

PollRequest Port::StepWrite(Clock::time_point now, short revents) {
    WriteOp& w = write_;
    if (revents & (POLLOUT | POLLHUP | POLLERR | POLLNVAL))
        w.full = false;
    bool progressed = false;
    DWORD error = ERROR_SUCCESS;
    while (w.done < w.want && goneError_ == ERROR_SUCCESS && !w.full) {
        const ssize_t n = remote_ ? remote_->Send(w.buffer + w.done, w.want - w.done)
                                  : ::write(fd_, w.buffer + w.done, w.want - w.done);
        if (n > 0) {
            w.done += static_cast<DWORD>(n);
            progressed = true;
            // A terminal takes what fits: a short write means its buffer is full.
            w.full = w.done < w.want;
        } else if (n < 0 && errno == EAGAIN) {
            if (!progressed && (revents & (POLLHUP | POLLERR | POLLNVAL)))
                error = ERROR_BROKEN_PIPE;
            w.full = true;
            break;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            error = n < 0 ? ErrorFromErrno(errno) : ERROR_GEN_FAILURE;
            if (n < 0 && (errno == EIO || errno == ENXIO || errno == ENODEV))
                goneError_ = error;
            break;
        }
    }
    if (goneError_ != ERROR_SUCCESS && error == ERROR_SUCCESS && w.done < w.want)
        error = goneError_;
    if (error != ERROR_SUCCESS) {
        Complete(OpKind::Write, error);
        return {};
    }
    // Running out of time completes the write short, and successfully, as on Windows.
    if (w.done == w.want || (w.totalDeadline && now >= *w.totalDeadline)) {
        Complete(OpKind::Write, ERROR_SUCCESS);
        return {};
    }
    return PollRequest{fd_, POLLOUT, w.totalDeadline};
}

int Port::ModemChangeDescriptor() {
    std::lock_guard lock(mutex_);
    if (remote_)
        return closed_ || goneError_ != ERROR_SUCCESS ? -1 : remote_->ModemChangeDescriptor();
    if (closed_ || !hasCounters_ || goneError_ != ERROR_SUCCESS)
        return -1;
    if (!modemWatch_)
        modemWatch_ = ModemWatch::Start(driver_, fd_, counters_);
    if (!modemWatch_ || modemWatch_->Ended())
        return -1;
    return modemWatch_->NotifyDescriptor();
}

bool Port::TakeModemChange() {
    std::lock_guard lock(mutex_);
    if (remote_)
        return !closed_ && remote_->TakeModemChange();
    return !closed_ && modemWatch_ && modemWatch_->TakeNotify();
}

// Speaks of the latest read once it has ended; false while one is pending or if it brought no
// bytes.
bool Port::ReadFirstByteTime(Clock::time_point* at) {
    std::lock_guard lock(mutex_);
    if (read_.active || read_.got == 0)
        return false;
    *at = read_.firstByte;
    return true;
}

// Needs an active wait. False means that the wait has been completed and its record must not be
// touched again; after a passing failure the events already in history_ still count.
bool Port::CheckLine() {
    if (!UpdateCounters() && goneError_ != ERROR_SUCCESS) {
        Complete(OpKind::CommWait, goneError_);
        return false;
    }
    // Events gathered since the last delivery go out together in one mask, and history_ is emptied
    // so that the next wait does not see them again.
    if (history_ & mask_) {
        *wait_.mask = history_ & mask_;
        history_ = 0;
        Complete(OpKind::CommWait, ERROR_SUCCESS);
        return false;
    }
    return true;
}

// Nothing here runs on a clock while the driver can wait for the modem lines: errors are
// checked as input comes in (StepRead), modem lines when the watch rings.
PollRequest Port::StepWait(Clock::time_point now, short revents, bool check) {
    if (goneError_ != ERROR_SUCCESS) {
        Complete(OpKind::CommWait, goneError_);
        return {};
    }
    // A server's notices are read with its data, by the pending read, which completes
    // this wait when one answers it.
    if (remote_) {
        if (check)
            CheckRemote();
        return {};
    }
    // Without interrupt counters (a pseudo-terminal) no line event can ever come: the
    // wait just stays pending and costs nothing.
    if (!hasCounters_)
        return {};
    if ((revents & POLLIN) && modemWatch_ && modemWatch_->TakeRing())
        check = true;
    const bool polling = (mask_ & kModemEvents) && (!modemWatch_ || modemWatch_->Ended());
    if (polling && now >= wait_.nextCheck)
        check = true;
    if (check && !CheckLine())
        return {};
    if (polling) {
        if (now >= wait_.nextCheck)
            wait_.nextCheck = now + kLineCheckPeriod;
        return PollRequest{-1, 0, wait_.nextCheck};
    }
    if (modemWatch_)
        return PollRequest{modemWatch_->Descriptor(), POLLIN, std::nullopt};
    return {};
}

bool Port::CheckRemote() {
    DWORD events = 0;
    DWORD errors = 0;
    remote_->TakeEvents(&events, &errors);
    errors_ |= errors;
    history_ |= events & mask_;
    if (history_ & mask_) {
        *wait_.mask = history_ & mask_;
        history_ = 0;
        Complete(OpKind::CommWait, ERROR_SUCCESS);
        return false;
    }
    return true;
}

BOOL Port::RemoteModemStatus(DWORD* status) {
    std::lock_guard lock(mutex_);
    if (closed_)
        return Fail(ERROR_INVALID_HANDLE);
    if (goneError_ != ERROR_SUCCESS)
        return Fail(goneError_);
    // A server without COM-PORT-OPTION tells nothing of the lines, as a device without
    // modem lines.
    return remote_->ModemStatus(status) ? TRUE : Fail(ERROR_INVALID_FUNCTION);
}

BOOL Port::RemoteStateInEffect(DCB* dcb) {
    std::lock_guard lock(mutex_);
    if (closed_)
        return Fail(ERROR_INVALID_HANDLE);
    *dcb = remoteInEffect_;
    return TRUE;
}

bool Port::SettingsByServer() {
    std::lock_guard lock(mutex_);
    return remote_ && !closed_ && !remote_->TakesSettings();
}

BOOL Port::OverlappedResult(OVERLAPPED* overlapped, DWORD* bytesTransferred, BOOL wait) {
    if (!overlapped)
        return Fail(ERROR_INVALID_PARAMETER);
    // The record decides, not the event: if the event was set by someone else, the loop finds the
    // record still pending and waits again.
    for (;;) {
        std::shared_ptr<Event> event;
        {
            std::lock_guard lock(mutex_);
            // Looked at before closed_, so an operation that ended earlier, or was aborted by
            // Close, still gives its own result.
            if (overlapped->Internal != kPending) {
                if (bytesTransferred)
                    *bytesTransferred = static_cast<DWORD>(overlapped->InternalHigh);
                return overlapped->Internal == ERROR_SUCCESS
                           ? TRUE
                           : Fail(static_cast<DWORD>(overlapped->Internal));
            }
            if (closed_)
                return Fail(ERROR_INVALID_HANDLE);
            for (const OpKind kind : {OpKind::Read, OpKind::Write, OpKind::CommWait})
                if (Op(kind).active && Op(kind).overlapped == overlapped)
                    event = Op(kind).event;
        }
        // The record says pending, but no operation of this port uses it.
        if (!event)
            return Fail(ERROR_INVALID_PARAMETER);
        if (!wait)
            return Fail(ERROR_IO_INCOMPLETE);
        // Waits on a copied reference with the mutex released, since the steps that finish the
        // operation need to take it.
        if (WaitForEvents(std::span(&event, 1), INFINITE, nullptr) == WAIT_FAILED)
            return FALSE;
    }
}

// A port opened without FILE_FLAG_OVERLAPPED, or a call without a record: the same
// operation, waited for on a private event.
BOOL Port::Synchronously(OpKind kind, void* buffer, DWORD count, DWORD* done) {
    std::shared_ptr<Event> event;
    const HANDLE handle = CreateInternalEvent(true, false, &event);
    if (!handle)
        return FALSE;
    OVERLAPPED overlapped{};
    overlapped.hEvent = handle;
    // Passing a record sends the call down the overlapped path, so it does not come back here.
    BOOL ok = kind == OpKind::Read ? Read(buffer, count, done, &overlapped)
                                   : Write(buffer, count, done, &overlapped);
    if (!ok && GetLastError() == ERROR_IO_PENDING)
        ok = OverlappedResult(&overlapped, done, TRUE);
    // Closing the handle may change the thread's last error, so the operation's own is put back
    // afterwards.
    const DWORD error = GetLastError();
    CloseHandle(handle);
    SetLastError(error);
    return ok;
}

} // namespace platform::posix
