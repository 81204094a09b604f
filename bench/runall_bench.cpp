// "Run all" in the real window against keldora-run, side by side in one run: the same list of
// ROWS rows with expectations, against the same echoing virtual device (keldora-vdev --echo),
// round after round in turn. The window's time per row is the whole run's wall time, from
// the click to the run's end, over ROWS; keldora-run's is (time for ROWS rows - time for one
// row) / (ROWS - 1), so that its start and its port's opening are not counted against it.
// The window closes its port while keldora-run has the device (a port opens exclusively).
//
// Usage: runall_bench [ROWS] [ROUNDS]   (100 rows, 5 rounds). Prints one JSON line.
#include "app/form/unTest1.h"
#include "app/frames/Traffic.h"
#include "app/frames/TrafficPane.h"
#include "app/widgets/ErrorBox.h"
#include "app/widgets/TBitBtn.h"
#include "app/widgets/TStringGrid.h"
#include "tests/app/WindowTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// keldora-run on the list; its wall time in ms, or a negative number when not all passed.
double RunnerMs(const QString& port, const QString& list) {
    QProcess runner;
    runner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    runner.start(QStringLiteral(KELDORA_RUN_PATH), {port, list});
    if (!runner.waitForFinished(600000) || runner.exitStatus() != QProcess::NormalExit ||
        runner.exitCode() != 0) {
        std::fprintf(stderr, "runall_bench: keldora-run: exit %d\n%s\n", runner.exitCode(),
                     runner.readAllStandardOutput().right(2000).constData());
        return -1;
    }
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::max(2, std::atoi(argv[1])) : 100;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QString why;
    if (!windowtest::PrepareWindowTests(&why)) {
        std::fprintf(stderr, "runall_bench: %s\n", qPrintable(why));
        return 1;
    }
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toLocal8Bit());
    QStringList boxes;
    SetErrorBoxHook([&](const QString&, const QString& text) { boxes << text; });

    QProcess device;
    device.start(QStringLiteral(KELDORA_VDEV_PATH), {QStringLiteral("--echo")});
    while (device.waitForReadyRead(10000) && !device.canReadLine()) {
    }
    const QString port = QString::fromLocal8Bit(device.readLine()).trimmed();
    if (port.isEmpty()) {
        std::fprintf(stderr, "runall_bench: keldora-vdev did not start\n");
        return 1;
    }

    QStringList commands;
    for (int row = 1; row <= rows; ++row)
        commands << QStringLiteral("\"K%1\\r\" => \"K%1\\r\"").arg(row, 5, 10, QLatin1Char('0'));
    const QString list = dir.filePath(QStringLiteral("list.txt"));
    const QString one = dir.filePath(QStringLiteral("one.txt"));
    for (const auto& [name, count] : {std::pair{list, rows}, std::pair{one, 1}}) {
        QFile file(name);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        for (int row = 0; row < count; ++row)
            file.write((commands[row] + QStringLiteral("\r\n")).toLatin1());
    }

    TForm1 form(dir.filePath(QStringLiteral("sys.ini")));
    form.resize(1000, 700);
    form.show();
    QApplication::processEvents();
    boxes.clear();                     // the start-up port, COM1, is not there
    form.CheckBox2->setChecked(false); // keldora-run adds no CRC either
    TStringGrid& grid = *form.StringGrid1;
    grid.SetRowCount(rows + 1);
    for (int row = 1; row <= rows; ++row)
        grid.SetCells(1, row, commands[row - 1]);
    TTrafficPane& pane = *form.TrafficPane;
    if (!pane.isVisible())
        pane.ToggleButton->click();
    form.ComboBox1->setEditText(port);

    std::vector<double> windowMs, runnerMs;
    for (int round = 0; round < rounds; ++round) {
        form.btnOpen->click();
        QApplication::processEvents();
        QEventLoop finished;
        QString summary;
        const auto connection =
            QObject::connect(form.Traffic, &TTraffic::RunFinished, [&](const QString& text, int) {
                summary = text;
                finished.quit();
            });
        QElapsedTimer clock;
        clock.start();
        pane.RunAllButton->click();
        finished.exec();
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        QObject::disconnect(connection);
        form.btnClose->click();
        if (!boxes.isEmpty() || summary != QStringLiteral("%1 passed, 0 failed, 0 without "
                                                          "expectation")
                                               .arg(rows)) {
            std::fprintf(stderr, "runall_bench: %s %s\n", qPrintable(summary),
                         qPrintable(boxes.join(QLatin1Char('\n'))));
            return 1;
        }
        windowMs.push_back(ms / rows);

        const double whole = RunnerMs(port, list);
        const double single = RunnerMs(port, one);
        if (whole < 0 || single < 0)
            return 1;
        runnerMs.push_back((whole - single) / (rows - 1));
    }
    device.terminate();
    device.waitForFinished();

    const double window = Median(windowMs);
    const double runner = Median(runnerMs);
    std::printf("{\"rows\": %d, \"rounds\": %d, \"window_ms_per_row\": %.3f, "
                "\"runner_ms_per_row\": %.3f, \"window_minus_runner_ms\": %.3f}\n",
                rows, rounds, window, runner, window - runner);
    return 0;
}
