// Throughput, latency and idle cost of the port component against peer ways of driving a
// serial line, over a raw pseudo-terminal pair. bench/compare.py runs it; each run prints
// one JSON line.
//
//   serial_bench peer rx|tx|lat <bytes-or-count>   holds the far (master) end
//   serial_bench run <impl> rx|tx|lat|idle <port> <bytes-or-count-or-seconds> [block]
//
// impl: tcomm, tcomm-uart (idle only: the port's driver keeps interrupt counters and can
// wait for its modem lines, as a UART's does), poll2k, poll64k, qserialport. The peer
// prints the port's path, waits for "go" on stdin, does its part, prints its timestamps
// and holds the line open until stdin closes, so that no hang-up reaches the measured
// side before it is done.
#include "platform/posix/Internal.h"
#include "serial/TComm.h"
#include "serial_pattern.h"

#include <QCoreApplication>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

struct Usage {
    std::int64_t cpuNs;
    long maxRssKiB;
    std::int64_t switches; // context switches of all threads: the process's wake-ups
};

// The peak resident set of this program alone: getrusage's ru_maxrss keeps the parent's
// figure across fork and exec, and the driver is bigger than most rows.
long PeakRssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

Usage SelfUsage() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    auto ns = [](const timeval& tv) {
        return std::int64_t(tv.tv_sec) * 1'000'000'000 + std::int64_t(tv.tv_usec) * 1000;
    };
    return {ns(ru.ru_utime) + ns(ru.ru_stime), PeakRssKiB(), ru.ru_nvcsw + ru.ru_nivcsw};
}

// A UART's line services over the pseudo-terminal, which has none: interrupt counters
// that never change and a modem wait that sleeps until a signal ends it. With it an
// idle port is one whose driver could report line events at any moment.
class QuietUart : public platform::posix::LineDriver {
public:
    bool ReadCounters(int, platform::posix::LineCounters* counters) override {
        *counters = {};
        return true;
    }
    int WaitForModemChange(int) override {
        ::pause();
        errno = EINTR;
        return -1;
    }
};

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::string Json(const std::vector<std::int64_t>& values) {
    std::ostringstream out;
    out << '[';
    for (std::size_t i = 0; i < values.size(); ++i)
        out << (i ? "," : "") << values[i];
    out << ']';
    return out.str();
}

void WaitForLine(const char* expected) {
    std::string line;
    if (!std::getline(std::cin, line) || line != expected)
        throw std::runtime_error(std::string("expected \"") + expected + "\" on stdin");
}

void WriteAll(int fd, const std::uint8_t* data, std::size_t n) {
    while (n > 0) {
        const ssize_t done = write(fd, data, n);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            Fail("write");
        }
        data += done;
        n -= std::size_t(done);
    }
}

void MakeRaw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        Fail("tcgetattr");
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) != 0)
        Fail("tcsetattr");
}

// --- far end -----------------------------------------------------------------------------

int Peer(const std::string& mode, std::int64_t amount) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        Fail("posix_openpt");
    const std::string port = ptsname(master);
    {
        // Raw from the start, so that nothing is echoed back before the measured side
        // has set the line up itself.
        const int slave = open(port.c_str(), O_RDWR | O_NOCTTY);
        if (slave < 0)
            Fail("open " + port);
        MakeRaw(slave);
        close(slave);
    }
    std::cout << port << std::endl;
    WaitForLine("go");
    const Usage begun = SelfUsage();

    const SerialPattern& pattern = SerialPattern::Get();
    std::ostringstream result;
    result << "{\"side\":\"peer\"";
    if (mode == "rx") {
        std::vector<std::uint8_t> chunk(65536);
        const std::int64_t start = NowNs();
        for (std::int64_t sent = 0; sent < amount;) {
            const std::size_t n = std::size_t(std::min<std::int64_t>(65536, amount - sent));
            pattern.Fill(std::uint64_t(sent), chunk.data(), n);
            WriteAll(master, chunk.data(), n);
            sent += std::int64_t(n);
        }
        result << ",\"t_start\":" << start;
    } else if (mode == "tx") {
        std::vector<std::uint8_t> chunk(65536);
        std::int64_t seen = 0;
        bool ok = true;
        while (seen < amount) {
            const ssize_t n = read(master, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            ok = ok && pattern.Matches(std::uint64_t(seen), chunk.data(), std::size_t(n));
            seen += n;
        }
        result << ",\"t_end\":" << NowNs() << ",\"bytes\":" << seen
               << ",\"ok\":" << (ok && seen == amount ? "true" : "false");
    } else if (mode == "lat") {
        std::vector<std::int64_t> written, seen;
        bool ok = true;
        for (std::int64_t i = 0; i < amount && ok; ++i) {
            std::uint8_t byte = pattern.At(std::uint64_t(i));
            written.push_back(NowNs());
            WriteAll(master, &byte, 1);
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1 || read(master, &byte, 1) != 1) {
                ok = false;
                break;
            }
            seen.push_back(NowNs());
            ok = byte == pattern.At(std::uint64_t(i));
        }
        result << ",\"ok\":" << (ok ? "true" : "false") << ",\"t_write\":" << Json(written)
               << ",\"t_seen\":" << Json(seen);
    } else {
        throw std::runtime_error("unknown peer mode " + mode);
    }
    // The far end's own share, so that the driver can tell what else used the machine.
    result << ",\"cpu_ns\":" << (SelfUsage().cpuNs - begun.cpuNs) << "}";
    std::cout << result.str() << std::endl;
    std::string rest;
    while (std::getline(std::cin, rest)) {
    }
    close(master);
    return 0;
}

// --- measured side -------------------------------------------------------------------------

// What every measured run gathers; printed as one JSON line.
struct Run {
    std::string impl, mode;
    std::int64_t amount = 0; // bytes, ping-pongs or seconds
    std::size_t block = 0;
    std::int64_t received = 0, deliveries = 0;
    bool ok = true;
    std::int64_t tStart = 0, tEnd = 0;
    Usage before{}, after{};
    std::vector<std::int64_t> tRecv, tSend;

    // Checks a delivered block against the pattern; gives true once everything is in.
    bool Receive(const std::uint8_t* data, std::size_t n) {
        ok = ok && SerialPattern::Get().Matches(std::uint64_t(received), data, n);
        received += std::int64_t(n);
        ++deliveries;
        if (received > amount)
            ok = false;
        return received >= amount;
    }
    void Ready() {
        before = SelfUsage();
        std::cout << "ready" << std::endl;
    }
    void Finish() {
        tEnd = NowNs();
        after = SelfUsage();
    }
    void Print() const {
        std::ostringstream out;
        out << "{\"side\":\"run\",\"impl\":\"" << impl << "\",\"mode\":\"" << mode
            << "\",\"amount\":" << amount << ",\"block\":" << block << ",\"received\":" << received
            << ",\"deliveries\":" << deliveries << ",\"ok\":" << (ok ? "true" : "false")
            << ",\"t_start\":" << tStart << ",\"t_end\":" << tEnd
            << ",\"cpu_ns\":" << (after.cpuNs - before.cpuNs) << ",\"rss_kib\":" << after.maxRssKiB
            << ",\"switches\":" << (after.switches - before.switches);
        if (!tRecv.empty())
            out << ",\"t_recv\":" << Json(tRecv) << ",\"t_send\":" << Json(tSend);
        out << "}";
        std::cout << out.str() << std::endl;
    }
};

// The far end may still be reading what was sent, and closing the port purges it; so
// the port stays open until the driver closes our stdin.
void Done(const Run& run) {
    run.Print();
    std::string rest;
    while (std::getline(std::cin, rest)) {
    }
}

// Sends are queued in spells of about 1 MiB and the next spell follows the writer's
// "queue empty" report, so that neither the writer's queue limit nor memory is the
// measure.
constexpr std::int64_t kSpell = 1 << 20;
// How long after a report passed over as stale the next spell is queued all the same, if
// no fresh report came: SendData clears the writer's idle flag after its post, so the flag
// can still say busy after the last report of a spell.
constexpr int kStaleReportGraceMs = 50;
constexpr int kSettleMs = 1000;

int RunTComm(Run& run, const std::string& port, int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (run.impl == "tcomm-uart")
        platform::posix::SetLineDriver(std::make_shared<QuietUart>());
    TComm comm(nullptr);
    comm.SetCommName(port);
    // As the window's stored layout has them: no software flow control on a binary line.
    comm.SetTxContinueOnXoff(false);
    comm.SetOutx_XonXoffFlow(false);
    comm.SetInx_XonXoffFlow(false);
    if (run.mode == "lat") {
        // Return as soon as one byte is there.
        comm.SetReadIntervalTimeout(platform::MAXDWORD);
        comm.SetReadTotalTimeoutMultiplier(platform::MAXDWORD);
        comm.SetReadTotalTimeoutConstant(60000);
    }
    // The window's own hook: the owner's queue wakes Qt's loop.
    QSocketNotifier notifier(platform::ThreadQueueDescriptor(), QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated,
                     [] { platform::DispatchPendingMessages(); });
    comm.OnRequestHangup = [&](platform::TObject*) {
        run.ok = false;
        app.exit(1);
    };

    std::int64_t queued = 0;
    std::vector<std::uint8_t> block(run.block ? run.block : 1);
    QTimer staleGrace;
    if (run.mode == "rx") {
        comm.OnReceiveData = [&](platform::TObject*, void* buffer, std::uint16_t length) {
            if (run.Receive(static_cast<const std::uint8_t*>(buffer), length))
                app.quit();
        };
    } else if (run.mode == "tx") {
        const auto nextSpell = [&] {
            staleGrace.stop();
            if (queued >= run.amount) {
                app.quit();
                return;
            }
            if (queued == 0)
                run.tStart = NowNs();
            const std::int64_t spellEnd = std::min(run.amount, queued + kSpell);
            while (queued < spellEnd) {
                const auto n = std::size_t(
                    std::min<std::int64_t>(std::int64_t(block.size()), run.amount - queued));
                SerialPattern::Get().Fill(std::uint64_t(queued), block.data(), n);
                if (!comm.SendData(block.data(), std::uint16_t(n))) {
                    run.ok = false;
                    app.exit(1);
                    return;
                }
                queued += std::int64_t(n);
            }
        };
        // A writer that catches up with the owner in the middle of a spell reports its
        // queue empty, and the report is read after the spell is queued. Answering every
        // report piles spells up (up to 8 MiB in flight was seen), and then the copies'
        // memory is what gets measured. So, as QSerialPort's row waits for
        // bytesToWrite() to reach 0, the next spell waits until the writer's idle flag
        // agrees with the report. nextSpell is copied: this scope ends before the loop runs.
        comm.OnSendDataEmpty = [&comm, &staleGrace, nextSpell](platform::TObject*) {
            if (comm.SendIdle())
                nextSpell();
            else
                staleGrace.start();
        };
        staleGrace.setSingleShot(true);
        staleGrace.setInterval(kStaleReportGraceMs);
        QObject::connect(&staleGrace, &QTimer::timeout, nextSpell);
    } else if (run.mode == "lat") {
        comm.OnReceiveData = [&](platform::TObject*, void* buffer, std::uint16_t length) {
            const std::int64_t at = NowNs();
            const auto* bytes = static_cast<const std::uint8_t*>(buffer);
            for (std::uint16_t i = 0; i < length; ++i) {
                run.tRecv.push_back(at);
                const bool last = run.Receive(bytes + i, 1);
                run.tSend.push_back(NowNs());
                comm.SendData(bytes + i, 1);
                if (last)
                    queued = run.amount; // quit once the writer has sent the last echo
            }
        };
        comm.OnSendDataEmpty = [&](platform::TObject*) {
            if (queued >= run.amount)
                app.quit();
        };
    } else if (run.mode == "idle") {
        // The count starts once the threads have settled after the open.
        QTimer::singleShot(kSettleMs, [&] { run.before = SelfUsage(); });
        QTimer::singleShot(kSettleMs + int(run.amount * 1000), &app, &QCoreApplication::quit);
    }
    comm.OpenPort();
    run.Ready();
    const int rc = app.exec();
    run.Finish();
    Done(run);
    comm.ClosePort();
    return rc;
}

int RunPoll(Run& run, const std::string& port) {
    const int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        Fail("open " + port);
    MakeRaw(fd);
    const std::size_t readSize = run.impl == "poll64k" ? 65536 : 2048;
    std::vector<std::uint8_t> buffer(std::max(readSize, run.block));
    run.Ready();
    auto waitIn = [&](int timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        const int n = poll(&p, 1, timeoutMs);
        if (n < 0 && errno != EINTR)
            Fail("poll");
        if (n > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(p.revents & POLLIN))
            throw std::runtime_error("the line hung up");
        return n > 0;
    };
    // Waits for input and reads what is there, up to the read size.
    auto readSome = [&] {
        for (;;) {
            waitIn(-1);
            const ssize_t n = read(fd, buffer.data(), readSize);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0)
                Fail("read");
            return n;
        }
    };
    if (run.mode == "rx") {
        bool done = false;
        while (!done)
            done = run.Receive(buffer.data(), std::size_t(readSome()));
    } else if (run.mode == "tx") {
        // A plain blocking write() loop.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        run.tStart = NowNs();
        for (std::int64_t sent = 0; sent < run.amount;) {
            const auto n =
                std::size_t(std::min<std::int64_t>(std::int64_t(run.block), run.amount - sent));
            SerialPattern::Get().Fill(std::uint64_t(sent), buffer.data(), n);
            WriteAll(fd, buffer.data(), n);
            sent += std::int64_t(n);
        }
        tcdrain(fd);
    } else if (run.mode == "lat") {
        bool done = false;
        while (!done) {
            const ssize_t n = readSome();
            const std::int64_t at = NowNs();
            for (ssize_t i = 0; i < n; ++i) {
                run.tRecv.push_back(at);
                done = run.Receive(buffer.data() + i, 1);
                run.tSend.push_back(NowNs());
                WriteAll(fd, buffer.data() + i, 1);
            }
        }
    } else if (run.mode == "idle") {
        std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
        run.before = SelfUsage();
        const std::int64_t end = NowNs() + run.amount * 1'000'000'000;
        for (std::int64_t now = NowNs(); now < end; now = NowNs())
            if (waitIn(int((end - now) / 1'000'000) + 1))
                (void)read(fd, buffer.data(), buffer.size());
    }
    run.Finish();
    Done(run);
    close(fd);
    return 0;
}

int RunQSerialPort(Run& run, const std::string& port, int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QSerialPort serial(QString::fromStdString(port));
    if (!serial.open(QIODevice::ReadWrite))
        throw std::runtime_error("QSerialPort: " + serial.errorString().toStdString());
    serial.setBaudRate(9600);
    serial.setFlowControl(QSerialPort::NoFlowControl);
    QObject::connect(&serial, &QSerialPort::errorOccurred, [&](QSerialPort::SerialPortError e) {
        if (e != QSerialPort::NoError) {
            run.ok = false;
            app.exit(1);
        }
    });
    std::int64_t queued = 0;
    std::vector<std::uint8_t> block(run.block ? run.block : 1);
    auto queueSpell = [&] {
        const std::int64_t spellEnd = std::min(run.amount, queued + kSpell);
        while (queued < spellEnd) {
            const auto n = std::size_t(
                std::min<std::int64_t>(std::int64_t(block.size()), run.amount - queued));
            SerialPattern::Get().Fill(std::uint64_t(queued), block.data(), n);
            serial.write(reinterpret_cast<const char*>(block.data()), qint64(n));
            queued += std::int64_t(n);
        }
    };
    if (run.mode == "rx") {
        QObject::connect(&serial, &QSerialPort::readyRead, [&] {
            const QByteArray data = serial.readAll();
            if (run.Receive(reinterpret_cast<const std::uint8_t*>(data.constData()),
                            std::size_t(data.size())))
                app.quit();
        });
    } else if (run.mode == "tx") {
        QObject::connect(&serial, &QSerialPort::bytesWritten, [&](qint64) {
            if (serial.bytesToWrite() != 0)
                return;
            if (queued >= run.amount)
                app.quit();
            else
                queueSpell();
        });
        QTimer::singleShot(0, [&] {
            run.tStart = NowNs();
            queueSpell();
        });
    } else if (run.mode == "lat") {
        QObject::connect(&serial, &QSerialPort::readyRead, [&] {
            const std::int64_t at = NowNs();
            const QByteArray data = serial.readAll();
            for (const char c : data) {
                run.tRecv.push_back(at);
                if (run.Receive(reinterpret_cast<const std::uint8_t*>(&c), 1))
                    queued = run.amount;
                run.tSend.push_back(NowNs());
                serial.write(&c, 1);
            }
        });
        QObject::connect(&serial, &QSerialPort::bytesWritten, [&](qint64) {
            if (queued >= run.amount && serial.bytesToWrite() == 0)
                app.quit();
        });
    } else if (run.mode == "idle") {
        // The count starts once the threads have settled after the open.
        QTimer::singleShot(kSettleMs, [&] { run.before = SelfUsage(); });
        QTimer::singleShot(kSettleMs + int(run.amount * 1000), &app, &QCoreApplication::quit);
    }
    run.Ready();
    const int rc = app.exec();
    run.Finish();
    Done(run);
    return rc;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() == 3 && args[0] == "peer")
            return Peer(args[1], std::stoll(args[2]));
        if (args.size() >= 5 && args[0] == "run") {
            Run run;
            run.impl = args[1];
            run.mode = args[2];
            run.amount = std::stoll(args[4]);
            run.block = args.size() > 5 ? std::stoul(args[5]) : 0;
            int rc = 0;
            if (run.impl == "tcomm" || (run.impl == "tcomm-uart" && run.mode == "idle"))
                rc = RunTComm(run, args[3], 1, argv);
            else if (run.impl == "poll2k" || run.impl == "poll64k")
                rc = RunPoll(run, args[3]);
            else if (run.impl == "qserialport")
                rc = RunQSerialPort(run, args[3], 1, argv);
            else
                throw std::runtime_error("unknown implementation " + run.impl);
            return rc;
        }
        std::cerr << "usage: serial_bench peer rx|tx|lat N | run IMPL MODE PORT N [BLOCK]\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "serial_bench: " << e.what() << std::endl;
        return 1;
    }
}
