// What one key costs in the command box, by the length of the command it holds: the real
// window, offscreen, a key typed at the end of the box and taken back, as the operator
// edits a command. A 10-byte command against the longest one "Run" sends (65,535 bytes),
// each alone and turn about in one loop, so that the machine's drifts hit both alike:
// long_over_short is the figure to hold near 1. Undo and redo are measured beside them.
#include "app/form/unTest1.h"
#include "app/widgets/ErrorBox.h"
#include "exchange/Staging.h"
#include "tests/app/WindowTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

// A command of that many bytes as the box shows one: pairs and a space after each.
QString Command(std::size_t bytes) {
    return QString(QStringLiteral("A5 ")).repeated(static_cast<qsizetype>(bytes));
}

class TWindow {
public:
    TWindow() {
        qputenv("XDG_CONFIG_HOME", dir_.filePath(QStringLiteral("config")).toLocal8Bit());
        form_ = std::make_unique<TForm1>(dir_.filePath(QStringLiteral("sys.ini")));
        form_->show();
        QApplication::processEvents();
    }
    QComboBox* Box() const { return form_->edtCommand; }
    void Hold(std::size_t bytes) const {
        Box()->setEditText(Command(bytes));
        Box()->setFocus();
        Box()->lineEdit()->end(false);
        QApplication::processEvents();
    }
    // One key typed and one taken back, each shown.
    void TypeAndTakeBack() const {
        QTest::keyClick(Box(), Qt::Key_B);
        QApplication::processEvents();
        QTest::keyClick(Box(), Qt::Key_Backspace);
        QApplication::processEvents();
    }

    // One key typed and taken back with Ctrl+Z, then brought again with redo, each shown.
    void TypeUndoAndRedo() const {
        QTest::keyClick(Box(), Qt::Key_B);
        QApplication::processEvents();
        QTest::keyClick(Box(), Qt::Key_Z, Qt::ControlModifier);
        QApplication::processEvents();
        QTest::keyClick(Box(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QApplication::processEvents();
        QTest::keyClick(Box(), Qt::Key_Backspace);
        QApplication::processEvents();
    }

private:
    QTemporaryDir dir_;
    std::unique_ptr<TForm1> form_;
};

TWindow& Window() {
    static TWindow window;
    return window;
}

// The keys of one step, again and again, with the box holding a command of range(0) bytes.
void KeysInCommandBox(benchmark::State& state, void (TWindow::*step)() const, int keys) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    Window().Hold(bytes);
    for (auto _ : state)
        (Window().*step)();
    state.SetItemsProcessed(keys * state.iterations());
    state.SetLabel(std::to_string(Window().Box()->currentText().size()) + " chars");
}

void KeyInCommandBox(benchmark::State& state) {
    KeysInCommandBox(state, &TWindow::TypeAndTakeBack, 2);
}
BENCHMARK(KeyInCommandBox)
    ->Arg(10)
    ->Arg(Staging::MAX_COMMAND_LENGTH)
    ->Unit(benchmark::kMillisecond);

// Qt's undo and redo need its text shown: what the two keys cost with it laid out for them.
void UndoInCommandBox(benchmark::State& state) {
    KeysInCommandBox(state, &TWindow::TypeUndoAndRedo, 4);
}
BENCHMARK(UndoInCommandBox)
    ->Arg(10)
    ->Arg(Staging::MAX_COMMAND_LENGTH)
    ->Unit(benchmark::kMillisecond);

void KeyLongOverShort(benchmark::State& state) {
    double shortNs = 0, longNs = 0;
    QElapsedTimer clock;
    for (auto _ : state) {
        for (const std::size_t bytes : {std::size_t{10}, Staging::MAX_COMMAND_LENGTH}) {
            state.PauseTiming();
            Window().Hold(bytes);
            state.ResumeTiming();
            clock.start();
            Window().TypeAndTakeBack();
            (bytes == 10 ? shortNs : longNs) += static_cast<double>(clock.nsecsElapsed());
        }
    }
    const double keys = 2.0 * static_cast<double>(state.iterations());
    state.counters["short_ms_per_key"] = shortNs / keys / 1e6;
    state.counters["long_ms_per_key"] = longNs / keys / 1e6;
    state.counters["long_over_short"] = shortNs > 0 ? longNs / shortNs : 0;
}
BENCHMARK(KeyLongOverShort)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QString why;
    if (!windowtest::PrepareWindowTests(&why)) {
        std::fprintf(stderr, "commandbox_bench: %s\n", qPrintable(why));
        return 1;
    }
    // The start-up port, COM1, is not there: its box is not the key's cost.
    SetErrorBoxHook([](const QString&, const QString&) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
