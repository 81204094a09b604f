// What one reply costs the window in append mode, by how full the reply box already is, and
// how fast the window's path (the port, the owner's queue in slices, the 10 ms pause, the
// hex text, the box) shows a device that streams.
#include "app/widgets/TRichEdit.h"
#include "exchange/func.h"
#include "platform/Messages.h"
#include "platform/Sync.h"
#include "serial/TComm.h"
#include "tests/support/NullModemPair.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// A full 2048-byte block as the window shows it.
const QString kBlock = QString(QStringLiteral("A5 ")).repeated(2048);

QString Filling(qsizetype characters) {
    return QString(QStringLiteral("5A ")).repeated(characters / 3);
}

// Appends into a box held at about the given fill: a full box stays full, as its oldest
// text goes; a smaller one is set back before it has grown by much.
void AppendBlock(benchmark::State& state) {
    TRichEdit box;
    box.resize(665, 65);
    box.show();
    const QString filling = Filling(state.range(0));
    const qsizetype slack = filling.isEmpty() ? 0 : 64 * kBlock.size();
    box.SetText(filling);
    // The box's first append takes its own copy of the text it was set to: not a reply's cost.
    box.AppendText(kBlock);
    QApplication::processEvents();
    for (auto _ : state) {
        if (box.Length() > filling.size() + slack && box.Length() < TRichEdit::MAX_TEXT_LENGTH) {
            state.PauseTiming();
            box.SetText(filling);
            QApplication::processEvents();
            state.ResumeTiming();
        }
        box.AppendText(kBlock);
        QApplication::processEvents(); // the paint of the changed box
    }
    state.SetLabel(std::to_string(box.Length()) + " chars after");
}
BENCHMARK(AppendBlock)
    ->Arg(0)
    ->Arg(16 * 1024)
    ->Arg(1024 * 1024)
    ->Arg(TRichEdit::MAX_TEXT_LENGTH)
    ->Unit(benchmark::kMillisecond);

// The same block into an empty box and into a full one, turn about, so that the machine's
// drifts hit both alike: full_over_empty is the figure to hold to 1.5 at most. The full
// box's occasional compaction of its dropped text is included.
void AppendFullOverEmpty(benchmark::State& state) {
    TRichEdit empty, full;
    for (TRichEdit* box : {&empty, &full}) {
        box->resize(665, 65);
        box->show();
    }
    full.SetText(Filling(TRichEdit::MAX_TEXT_LENGTH));
    full.AppendText(kBlock);
    QApplication::processEvents();
    double emptyNs = 0, fullNs = 0;
    std::int64_t blocks = 0;
    QElapsedTimer clock;
    for (auto _ : state) {
        for (int i = 0; i < 2000; ++i, ++blocks) {
            empty.SetText(QString());
            QApplication::processEvents();
            clock.start();
            empty.AppendText(kBlock);
            QApplication::processEvents();
            emptyNs += static_cast<double>(clock.nsecsElapsed());
            clock.start();
            full.AppendText(kBlock);
            QApplication::processEvents();
            fullNs += static_cast<double>(clock.nsecsElapsed());
        }
    }
    state.counters["empty_ms"] = emptyNs / static_cast<double>(blocks) / 1e6;
    state.counters["full_ms"] = fullNs / static_cast<double>(blocks) / 1e6;
    state.counters["full_over_empty"] = fullNs / emptyNs;
}
BENCHMARK(AppendFullOverEmpty)->Iterations(1)->Unit(benchmark::kMillisecond);

// 10,000 replies of 64 bytes into a box that is already full: the last thousand must cost
// about what the first thousand did.
void TenThousandSmallBlocks(benchmark::State& state) {
    const QString block = QString(QStringLiteral("3C ")).repeated(64);
    for (auto _ : state) {
        TRichEdit box;
        box.resize(665, 65);
        box.show();
        box.SetText(Filling(TRichEdit::MAX_TEXT_LENGTH));
        QApplication::processEvents();
        QElapsedTimer clock;
        double firstMs = 0;
        clock.start();
        for (int i = 1; i <= 10000; ++i) {
            box.AppendText(block);
            QApplication::processEvents();
            if (i == 1000)
                firstMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            if (i == 9000)
                clock.restart();
        }
        const double lastMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        state.counters["first1000_ms"] = firstMs;
        state.counters["last1000_ms"] = lastMs;
        state.counters["last_over_first"] = lastMs / firstMs;
    }
}
BENCHMARK(TenThousandSmallBlocks)->Iterations(1)->Unit(benchmark::kMillisecond);

long RssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// A far end that writes `bytesPerSecond` (0: as fast as the line takes them) for `seconds`,
// while the window's path shows what arrives exactly as the window does. Reported: blocks
// shown per second, and per second of the loop's own work apart from the 10 ms pauses; the
// longest wait of a zero-time timer queued every 50 ms (what a click waits); resident
// memory's growth; and how long after the far end's last byte the box shows it.
void StreamIntoTheWindowPath(benchmark::State& state) {
    const auto bytesPerSecond = static_cast<double>(state.range(0));
    const int seconds = static_cast<int>(state.range(1));
    for (auto _ : state) {
        testsupport::NullModemPair pair;
        TComm comm(nullptr);
        comm.SetCommName(pair.PortName());
        comm.SetOutx_XonXoffFlow(false);
        comm.SetInx_XonXoffFlow(false);
        comm.OpenPort();
        TRichEdit box;
        box.resize(665, 65);
        box.show();
        box.SetText(QStringLiteral("\n"));
        QApplication::processEvents();
        const long rssBefore = RssKiB();
        long rssMost = rssBefore;

        std::int64_t blocks = 0, shown = 0;
        double pausedNs = 0;
        QElapsedTimer clock;
        clock.start();
        comm.OnReceiveData = [&](platform::TObject*, void* buffer, std::uint16_t n) {
            std::string bytes(n, '\0');
            QElapsedTimer pause;
            pause.start();
            platform::Sleep(10);
            pausedNs += static_cast<double>(pause.nsecsElapsed());
            std::memcpy(bytes.data(), buffer, n);
            box.AppendText(QString::fromLatin1(func::BytesToHex(bytes)));
            ++blocks;
            shown += n;
        };
        QSocketNotifier notifier(platform::ThreadQueueDescriptor(), QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated,
                         [] { platform::DispatchPendingMessages(platform::DISPATCH_SLICE_MS); });

        std::atomic<std::int64_t> sent{0};
        std::atomic<bool> done{false};
        std::atomic<qint64> lastByteNs{0};
        std::thread farEnd([&] {
            const int fd = pair.PeerFd();
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            const std::string filler(4096, '\x5A');
            const qint64 endNs = clock.nsecsElapsed() + seconds * 1'000'000'000LL;
            for (qint64 now = clock.nsecsElapsed(); now < endNs; now = clock.nsecsElapsed()) {
                std::size_t want = filler.size();
                if (bytesPerSecond > 0) {
                    const auto due = static_cast<std::int64_t>(bytesPerSecond * now / 1e9);
                    if (due <= sent) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        continue;
                    }
                    want = std::min<std::size_t>(want, static_cast<std::size_t>(due - sent));
                }
                pollfd p{fd, POLLOUT, 0};
                if (::poll(&p, 1, 10) == 1 && (p.revents & POLLOUT)) {
                    const ssize_t n = ::write(fd, filler.data(), want);
                    if (n > 0)
                        sent += n;
                }
            }
            lastByteNs = clock.nsecsElapsed();
            done = true;
        });

        qint64 worstWaitNs = 0;
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const qint64 queued = clock.nsecsElapsed();
            QTimer::singleShot(0, [&, queued] {
                worstWaitNs = std::max(worstWaitNs, clock.nsecsElapsed() - queued);
            });
            rssMost = std::max(rssMost, RssKiB());
        });
        probe.start(50);
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, [&] {
            if (done && shown >= sent)
                loop.quit();
        });
        check.start(1);
        loop.exec();
        const qint64 caughtUpNs = clock.nsecsElapsed();
        farEnd.join();
        comm.ClosePort();

        const double busyS = static_cast<double>(caughtUpNs) / 1e9;
        state.counters["KB_per_s_sent"] = static_cast<double>(sent) / 1e3 / seconds;
        state.counters["blocks_per_s"] = static_cast<double>(blocks) / busyS;
        state.counters["blocks_per_s_apart_from_pauses"] =
            static_cast<double>(blocks) / (busyS - pausedNs / 1e9);
        state.counters["worst_timer_wait_ms"] = static_cast<double>(worstWaitNs) / 1e6;
        state.counters["rss_growth_MB"] = static_cast<double>(rssMost - rssBefore) / 1024.0;
        state.counters["catch_up_s"] = static_cast<double>(caughtUpNs - lastByteNs) / 1e9;
        state.counters["every_byte_shown"] = shown == sent ? 1 : 0;
    }
}
// 921,600 baud (92,160 bytes a second) and a pseudo-terminal's full speed.
BENCHMARK(StreamIntoTheWindowPath)
    ->Args({92160, 10})
    ->Args({0, 10})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
