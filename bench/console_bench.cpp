// The whole console under a stream: the real window with its port open on a
// pseudo-terminal whose far end (bench/console_stream.py) writes at a set rate, the reply box
// in append mode, the traffic log hidden or shown. Measures the process's own CPU (all its
// threads) over the stream, and how late a timer standing in for a click runs.
//
// Usage: console_bench hidden|shown PORT SECONDS
// Prints "ready" once the port is open, starts counting at "go" on stdin, runs the loop for
// SECONDS and prints one JSON line.
#include "app/form/unTest1.h"
#include "app/frames/TrafficLogModel.h"
#include "app/frames/TrafficPane.h"
#include "app/lines/PortList.h"
#include "app/widgets/ErrorBox.h"
#include "app/widgets/TBitBtn.h"
#include "tests/app/WindowTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <iostream>
#include <string>
#include <sys/resource.h>

namespace {

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::string(argv[1]) != "hidden" && std::string(argv[1]) != "shown")) {
        std::fprintf(stderr, "usage: console_bench hidden|shown PORT SECONDS\n");
        return 2;
    }
    const bool shown = std::string(argv[1]) == "shown";
    const QString port = QString::fromLocal8Bit(argv[2]);
    const int seconds = std::stoi(argv[3]);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QString why;
    if (!windowtest::PrepareWindowTests(&why)) {
        std::fprintf(stderr, "console_bench: %s\n", qPrintable(why));
        return 1;
    }
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toLocal8Bit());
    QStringList boxes;
    SetErrorBoxHook([&](const QString&, const QString& text) { boxes << text; });

    TForm1 form(dir.filePath(QStringLiteral("sys.ini")));
    form.resize(1000, 700);
    form.show();
    QApplication::processEvents();
    boxes.clear(); // the start-up port, COM1, is not there
    form.CheckBox1->setChecked(false);
    form.ComboBox1->setEditText(port);
    form.btnOpen->click();
    TTrafficPane& pane = *form.TrafficPane;
    if (pane.isVisible() != shown)
        pane.ToggleButton->click();
    QApplication::processEvents();
    if (!boxes.isEmpty() || pane.isVisible() != shown) {
        std::fprintf(stderr, "console_bench: %s\n", qPrintable(boxes.join(QLatin1Char('\n'))));
        return 1;
    }

    qint64 received = 0;
    qint64 blocks = 0;
    QObject::connect(pane.Model(), &TTrafficLogModel::FrameFinal, [&](const FrameLog::TFrame& f) {
        received += static_cast<qint64>(f.Bytes.size());
        ++blocks;
    });
    // A click stands in as a timer due every 20 ms: how late it runs is how long a click waits.
    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longestWaitMs = 0;
    QTimer click;
    click.setInterval(20);
    click.setTimerType(Qt::PreciseTimer);
    QObject::connect(&click, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestWaitMs = std::max(longestWaitMs, now - lastTick - 20);
        lastTick = now;
    });

    std::puts("ready");
    std::fflush(stdout);
    std::string line;
    if (!std::getline(std::cin, line) || line != "go")
        return 1;
    const double cpu0 = ProcessCpuSeconds();
    clock.start();
    click.start();
    QTimer::singleShot(seconds * 1000, &app, &QApplication::quit);
    app.exec();
    const double cpu = ProcessCpuSeconds() - cpu0;
    const qint64 wallMs = clock.elapsed();

    const QScrollBar* bar = pane.View->verticalScrollBar();
    std::printf("{\"cpu_s\": %.4f, \"wall_s\": %.3f, \"received\": %lld, \"blocks\": %lld, "
                "\"rows\": %d, \"at_end\": %s, \"longest_wait_ms\": %lld, \"errors\": %lld}\n",
                cpu, static_cast<double>(wallMs) / 1e3, static_cast<long long>(received),
                static_cast<long long>(blocks), pane.Model()->rowCount(),
                !shown || bar->value() == bar->maximum() ? "true" : "false",
                static_cast<long long>(longestWaitMs), static_cast<long long>(boxes.size()));
    std::fflush(stdout);
    return 0;
}
