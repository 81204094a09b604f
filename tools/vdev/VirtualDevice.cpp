#include "tools/vdev/VirtualDevice.h"

#include "exchange/func.h"
#include "tools/vdev/RegisterDevice.h"
#include "tools/vdev/VdevError.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

namespace vdev {
namespace {

// Past this much unsent output the device stops reading, so a console that writes but
// never reads holds us up instead of growing us without bound.
constexpr std::size_t MAX_QUEUED = 1 << 20;

// How much of a refused frame goes into the report.
constexpr std::size_t REPORTED_BYTES = 64;

std::string Hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

int PollTimeout(std::optional<Clock::time_point> wake, Clock::time_point now) {
    if (!wake)
        return -1;
    if (*wake <= now)
        return 0;
    // Rounded up: waking a little early would only mean another round with nothing due.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

void Earliest(std::optional<Clock::time_point>& wake, std::optional<Clock::time_point> time) {
    if (time && (!wake || *time < *wake))
        wake = time;
}

} // namespace

VirtualDevice::VirtualDevice(const VdevOptions& options, std::ostream& log)
    : options_(options), log_(log), framer_(options.frameGap),
      replies_(Pacing{options.chunk, options.chunkGap, options.delay}) {
    master_.Reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master_.Valid())
        ThrowSystemError("cannot open a pseudo-terminal");
    if (::grantpt(master_.Get()) != 0 || ::unlockpt(master_.Get()) != 0)
        ThrowSystemError("cannot unlock the pseudo-terminal");
    if (::fcntl(master_.Get(), F_SETFL, O_NONBLOCK) != 0)
        ThrowSystemError("cannot make the pseudo-terminal non-blocking");
    char name[128];
    if (::ptsname_r(master_.Get(), name, sizeof name) != 0)
        ThrowSystemError("cannot name the pseudo-terminal");
    devicePath_ = name;

    slave_.Reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!slave_.Valid())
        ThrowSystemError("cannot open '" + devicePath_ + "'");
    // Raw from the start: a console that opens the device without setting it up must
    // still see every byte unchanged.
    termios tio{};
    if (::tcgetattr(slave_.Get(), &tio) != 0)
        ThrowSystemError("cannot read the settings of '" + devicePath_ + "'");
    ::cfmakeraw(&tio);
    if (::tcsetattr(slave_.Get(), TCSANOW, &tio) != 0)
        ThrowSystemError("cannot make '" + devicePath_ + "' raw");

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    signals_.Reset(::signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!signals_.Valid())
        ThrowSystemError("cannot watch for SIGINT and SIGTERM");

    // A console that asks for exclusive use (TIOCEXCL) leaves that mark on the terminal
    // when it closes, because our own descriptor keeps the terminal alive; without root
    // it could then never open the device again. Each close is our cue to clear it.
    closeWatch_.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!closeWatch_.Valid() ||
        ::inotify_add_watch(closeWatch_.Get(), name, IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0)
        ThrowSystemError("cannot watch '" + devicePath_ + "' for closes");

    if (!options_.trace.empty()) {
        trace_.Reset(
            ::open(options_.trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!trace_.Valid())
            ThrowSystemError("cannot open the trace file '" + options_.trace + "'");
    }

    if (!options_.link.empty())
        link_ = std::make_unique<DeviceLink>(options_.link, devicePath_);
}

VirtualDevice::~VirtualDevice() = default;

void VirtualDevice::Run() {
    const Clock::time_point start = Clock::now();
    if (options_.hangupAfter)
        hangupAt_ = start + *options_.hangupAfter;
    std::optional<Clock::time_point> streamAt;
    if (options_.streamRate != 0) {
        stream_.emplace(options_.streamRate, start);
        streamAt = stream_->NextWrite(start);
    }

    for (;;) {
        Clock::time_point now = Clock::now();
        std::optional<Clock::time_point> wake = hangupAt_;
        Earliest(wake, framer_.Deadline());
        // While the line is full only POLLOUT can help; deadlines for writing would spin.
        if (!lineBlocked_) {
            Earliest(wake, replies_.NextDue());
            Earliest(wake, streamAt);
        }

        short lineEvents = lineBlocked_ ? POLLOUT : 0;
        if (replies_.Size() < MAX_QUEUED)
            lineEvents |= POLLIN;
        pollfd fds[] = {{signals_.Get(), POLLIN, 0},
                        {closeWatch_.Get(), POLLIN, 0},
                        {master_.Get(), lineEvents, 0}};
        if (::poll(fds, 3, PollTimeout(wake, now)) < 0) {
            if (errno == EINTR)
                continue;
            ThrowSystemError("poll");
        }
        now = Clock::now();

        if (fds[0].revents != 0)
            return; // SIGINT or SIGTERM; what it was does not matter
        if (fds[1].revents != 0)
            ReleaseExclusiveUse();
        if (hangupAt_ && now >= *hangupAt_) {
            // The unplug: the console sees the line hang up once the master is gone.
            master_.Reset();
            slave_.Reset();
            return;
        }

        const short lineReady = fds[2].revents;
        if (lineReady & POLLNVAL)
            throw VdevError("the pseudo-terminal was closed under us");
        if (lineReady & POLLOUT)
            lineBlocked_ = false;
        if (lineReady & (POLLIN | POLLHUP | POLLERR))
            ReadLine(now);
        while (auto frame = framer_.TakeDue(now))
            Answer(*frame, now);

        WriteLine(now);
        if (stream_ && !lineBlocked_ && now >= *streamAt) {
            stream_->Sent(WriteSome(stream_->Owed(now)));
            streamAt = stream_->NextWrite(now);
        }
    }
}

void VirtualDevice::ReadLine(Clock::time_point now) {
    char buffer[4096];
    const ssize_t n = ::read(master_.Get(), buffer, sizeof buffer);
    if (n > 0) {
        const std::string_view bytes(buffer, static_cast<std::size_t>(n));
        if (options_.echo) {
            Trace('>', bytes);
            replies_.Push(std::string(bytes), now);
        } else {
            for (const std::string& frame : framer_.Add(bytes, now))
                Answer(frame, now);
        }
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // We hold the device side open ourselves, so this is not a console going away; with
    // the line dead, going on would only spin.
    if (n == 0)
        throw VdevError("the pseudo-terminal hung up");
    ThrowSystemError("cannot read the pseudo-terminal");
}

void VirtualDevice::Answer(const std::string& frame, Clock::time_point now) {
    Trace('>', frame);
    const FrameAnswer answer = AnswerFrame(frame);
    if (answer.kind != FrameKind::BadCrc) {
        replies_.Push(answer.reply, now);
        return;
    }
    std::string shown = func::BytesToHex(frame.substr(0, REPORTED_BYTES));
    if (frame.size() > REPORTED_BYTES)
        shown += "... (" + std::to_string(frame.size()) + " bytes)";
    log_ << "keldora-vdev: no answer: CRC " << Hex4(answer.receivedCrc) << " should be "
         << Hex4(answer.expectedCrc) << " in " << shown << std::endl;
}

void VirtualDevice::WriteLine(Clock::time_point now) {
    while (!lineBlocked_) {
        const std::string_view due = replies_.Due(now);
        if (due.empty())
            return;
        const std::size_t written = WriteSome(due);
        if (written > 0) {
            Trace('<', due.substr(0, written));
            replies_.Consume(written, now);
        }
    }
}

std::size_t VirtualDevice::WriteSome(std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(master_.Get(), bytes.data() + written, bytes.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            lineBlocked_ = true; // the console is not reading; wait for room
            break;
        } else {
            ThrowSystemError("cannot write the pseudo-terminal");
        }
    }
    return written;
}

void VirtualDevice::Trace(char marker, std::string_view bytes) {
    if (!trace_.Valid())
        return;
    std::string line = func::BytesToHex(std::string(bytes));
    if (!line.empty())
        line.pop_back(); // the blank after the last pair
    line = std::string{marker, ' '} + line + '\n';
    // One write per line, so that a reader polling the file never meets half a line.
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(trace_.Get(), line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ThrowSystemError("cannot write the trace file '" + options_.trace + "'");
        done += static_cast<std::size_t>(n);
    }
}

void VirtualDevice::ReleaseExclusiveUse() {
    alignas(inotify_event) char events[4096];
    while (::read(closeWatch_.Get(), events, sizeof events) > 0) {
    }
    ::ioctl(slave_.Get(), TIOCNXCL);
}

} // namespace vdev
