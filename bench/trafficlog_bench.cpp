// The traffic log at a million frames: the cost per frame must stay flat as the log fills
// and starts dropping its oldest lines, and scrolling to the end must ask only for the
// visible lines. Both run the real pane (model, view, following the newest line).
#include "app/files/UserSettings.h"
#include "app/frames/Traffic.h"
#include "app/frames/TrafficLogModel.h"
#include "app/frames/TrafficPane.h"
#include "app/frames/TrafficSender.h"
#include "app/widgets/TStringGrid.h"
#include "exchange/CrcPresets.h"
#include "serial/TComm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QIdentityProxyModel>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

// KELDORA_FRAMES lowers the count for a quick look; the figures use the million.
const int FRAMES = qEnvironmentVariableIsSet("KELDORA_FRAMES")
                       ? qEnvironmentVariableIntValue("KELDORA_FRAMES")
                       : 1000000;
const int SLICE = FRAMES / 10;

// Nothing here repeats or runs the list, so nothing is ever asked to send.
struct NoSender final : TTrafficSender {
    TSendOutcome SendRow(int) override { return {TSendOutcome::TKind::NothingToSend, {}}; }
    TSendOutcome SendBox() override { return {TSendOutcome::TKind::NothingToSend, {}}; }
    bool AddCrc() const override { return false; }
    void RunReads(bool) override {}
    bool PortNewsWaiting() const override { return false; }
    std::size_t FullRead() const override { return TComm::MAX_RECEIVED_BLOCK; }
};

struct Pane {
    QTemporaryDir dir;
    TUserSettings settings{dir.filePath(QStringLiteral("keldora.conf"))};
    TStringGrid grid;
    NoSender sender;
    TTraffic traffic{settings, grid, sender, {}, nullptr};
    TTrafficPane pane{settings, traffic, nullptr};
    Pane() {
        pane.resize(700, 300);
        pane.show();
        QApplication::processEvents();
    }
};

// A reply of a Modbus register read, as blocks arrive: the loop runs between them.
void AppendMillionFrames(benchmark::State& state) {
    const QByteArray block("\x01\x03\x02\x00\x2A\x39\x9B\x00\x11\x22\x33\x44\x55\x66\x77\x88", 16);
    for (auto _ : state) {
        Pane p;
        std::vector<double> sliceMs;
        QElapsedTimer timer;
        timer.start();
        for (int i = 1; i <= FRAMES; ++i) {
            if (i % 8 == 1)
                p.traffic.Sent(block.left(8), static_cast<std::uint64_t>(i), 1,
                               SendLedger::Clock::now());
            else
                p.traffic.Received(block);
            if (i % 64 == 0)
                QApplication::processEvents();
            if (i % SLICE == 0) {
                sliceMs.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
                timer.restart();
            }
        }
        state.counters["first_100k_ms"] = sliceMs.front();
        state.counters["last_100k_ms"] = sliceMs.back();
        state.counters["last_over_first"] = sliceMs.back() / sliceMs.front();
        state.counters["rows_kept"] = p.pane.Model()->rowCount();
        state.counters["dropped"] = static_cast<double>(p.pane.Model()->Log().Dropped());
    }
}
BENCHMARK(AppendMillionFrames)->Iterations(1)->Unit(benchmark::kSecond);

// Counts what the view asks of the model.
class TCountingProxy : public QIdentityProxyModel {
public:
    mutable long long Calls = 0;
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::DisplayRole)
            ++Calls;
        return QIdentityProxyModel::data(index, role);
    }
};

// A million lines added, the view at the top; one jump to the end.
void ScrollToEndOfMillion(benchmark::State& state) {
    Pane p;
    // As many of them as the budget keeps (the counter "rows" says how many).
    const QByteArray block("\x01\x03\x02\x00\x2A\x39\x9B", 7);
    for (int i = 0; i < FRAMES; ++i)
        p.traffic.Received(block);
    p.pane.Model()->Flush();
    TCountingProxy proxy;
    proxy.setSourceModel(p.pane.Model());
    p.pane.View->setModel(&proxy);
    QApplication::processEvents();
    for (auto _ : state) {
        state.PauseTiming();
        p.pane.View->scrollToTop();
        QApplication::processEvents();
        proxy.Calls = 0;
        state.ResumeTiming();
        p.pane.View->scrollToBottom();
        p.pane.View->viewport()->repaint();
    }
    state.counters["rows"] = p.pane.Model()->rowCount();
    state.counters["display_calls_per_jump"] = static_cast<double>(proxy.Calls);
}
BENCHMARK(ScrollToEndOfMillion)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
