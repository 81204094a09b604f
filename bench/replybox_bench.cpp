// What one reply costs the window in append mode, by how full the reply box already is:
// the box is bounded so that this stays small (see TRichEdit::MAX_TEXT_LENGTH).
#include "app/TRichEdit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

namespace {

// A full 2048-byte block as the window shows it.
const QString kBlock = QString(QStringLiteral("A5 ")).repeated(2048);

void AppendBlock(benchmark::State& state) {
    TRichEdit box;
    box.resize(665, 65);
    box.show();
    const QString filling = QString(QStringLiteral("5A ")).repeated(state.range(0) / 3);
    for (auto _ : state) {
        state.PauseTiming();
        box.SetText(filling);
        QApplication::processEvents();
        state.ResumeTiming();
        box.AppendText(kBlock);
        QApplication::processEvents(); // the paint of the changed box
    }
    state.SetLabel(std::to_string(box.Text().size()) + " chars after");
}
BENCHMARK(AppendBlock)
    ->Arg(0)
    ->Arg(16 * 1024)
    ->Arg(TRichEdit::MAX_TEXT_LENGTH - 6144)
    ->Arg(TRichEdit::MAX_TEXT_LENGTH)
    ->Unit(benchmark::kMillisecond);

// 10,000 replies of 64 bytes into a box that is already full: the last thousand must cost
// about what the first thousand did.
void TenThousandSmallBlocks(benchmark::State& state) {
    const QString block = QString(QStringLiteral("3C ")).repeated(64);
    for (auto _ : state) {
        TRichEdit box;
        box.resize(665, 65);
        box.show();
        box.SetText(QString(QStringLiteral("5A ")).repeated(TRichEdit::MAX_TEXT_LENGTH / 3));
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
