// What a block of a reply costs the grid's "Received" cell of one row, by how much of the
// reply has come before it: the cell holds a bounded head, so the ten-thousandth block
// must cost about what the first did.
#include "app/frames/RowResults.h"
#include "app/widgets/TStringGrid.h"

#include <QApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

namespace {

// 10,000 full 2,048-byte blocks of one reply into row 1, the grid on screen and painted
// after every block: the first thousand against the last thousand, in one run.
void StreamIntoOneRow(benchmark::State& state) {
    const QByteArray block(2048, '\xA5');
    for (auto _ : state) {
        TStringGrid grid;
        grid.resize(665, 300);
        grid.show();
        grid.SetRowCount(3);
        grid.SetCells(1, 1, QStringLiteral("01 03 00 00 00 01"));
        TRowResults rows(grid);
        rows.Begin(1);
        rows.SetRunTime(1, 12);
        QApplication::processEvents();
        QElapsedTimer clock;
        double firstMs = 0;
        clock.start();
        for (int i = 1; i <= 10000; ++i) {
            rows.Block(1, block);
            QApplication::processEvents(); // the paint of the changed cell
            if (i == 1000)
                firstMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            if (i == 9000)
                clock.restart();
        }
        const double lastMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        state.counters["first1000_ms"] = firstMs;
        state.counters["last1000_ms"] = lastMs;
        state.counters["last_over_first"] = lastMs / firstMs;
        state.SetLabel(std::to_string(grid.Cells(2, 1).size()) + " chars in the cell");
    }
}
BENCHMARK(StreamIntoOneRow)->Iterations(1)->Unit(benchmark::kMillisecond);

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
