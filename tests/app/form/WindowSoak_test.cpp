// Closing the window while its port carries traffic both ways, again and again: the close
// always returns, the port is given back, and nothing is left running.
#include "app/widgets/TBitBtn.h"
#include "app/widgets/TRichEdit.h"
#include "tests/app/WindowTestSupport.h"
#include "tests/support/NullModemPair.h"
#include "tests/support/ProcessResources.h"
#include "tests/support/TestEnvironment.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Rounds = testsupport::Sanitized ? 3 : 10;

// The device end: sends filler until its budget is spent and drains whatever comes.
class FloodingPeer {
public:
    FloodingPeer(int fd, std::size_t budget) : thread_([this, fd, budget] { Run(fd, budget); }) {}
    ~FloodingPeer() {
        stop_ = true;
        thread_.join();
    }
    std::size_t Drained() const { return drained_; }

private:
    void Run(int fd, std::size_t budget) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        const std::vector<char> filler(4096, '\x7E');
        std::vector<char> sink(65536);
        std::size_t sent = 0;
        while (!stop_) {
            pollfd p{fd, static_cast<short>(POLLIN | (sent < budget ? POLLOUT : 0)), 0};
            if (::poll(&p, 1, 10) <= 0)
                continue;
            if (p.revents & POLLIN) {
                const ssize_t n = ::read(fd, sink.data(), sink.size());
                if (n > 0)
                    drained_ += static_cast<std::size_t>(n);
            }
            if ((p.revents & POLLOUT) && sent < budget) {
                const ssize_t n = ::write(fd, filler.data(), filler.size());
                if (n > 0)
                    sent += static_cast<std::size_t>(n);
            }
            if (p.revents & (POLLHUP | POLLERR))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> drained_{0};
    std::thread thread_;
};

// What the process holds, Qt's pooled threads left out: Qt starts them when it sees fit, as
// many as the machine has cores, and each holds an event descriptor. Emptying the pool
// joins them; Qt starts them again when it next needs them.
// A joined pooled thread is still listed for the moment it takes to end.
serialtest::HeldResources HeldByUs() {
    QThreadPool::globalInstance()->waitForDone();
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        auto held = serialtest::HeldResources::Now();
        const auto& threads = held.Threads();
        if (clock.elapsed() > windowtest::EVENT_BOUND_MS ||
            std::none_of(threads.begin(), threads.end(),
                         [](const auto& thread) { return thread.second == "Thread (pooled)"; }))
            return held;
        QThread::yieldCurrentThread();
    }
}

QString LeftOver(const serialtest::HeldResources& before) {
    return QString::fromStdString(
        serialtest::ChangesLeft(before, HeldByUs, std::chrono::milliseconds(5000)));
}

} // namespace

class WindowSoakTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QString why;
        if (!windowtest::PrepareWindowTests(&why))
            QSKIP(qPrintable(why));
    }

    void init() {
        QVERIFY(dir_.isValid());
        // The user's own per-user settings stay out of reach.
        qputenv("XDG_CONFIG_HOME", dir_.filePath(QStringLiteral("config")).toLocal8Bit());
    }

    void closingDuringTrafficBothWaysAlwaysReturns() {
        serialtest::HeldResources before;
        qint64 slowest = 0;
        for (int round = 0; round < Rounds; ++round) {
            if (round == 1) // Qt's own threads and descriptors are all there by now
                before = HeldByUs();
            slowest = std::max(slowest, CloseDuringTraffic());
            if (QTest::currentTestFailed())
                return;
        }
        QVERIFY2(slowest < 5000, qPrintable(QStringLiteral("a close took %1 ms").arg(slowest)));
        QCoreApplication::processEvents();
        const QString left = LeftOver(before);
        QVERIFY2(left.isEmpty(), qPrintable(left));
    }

    // Qt's pool grown past anything it had at the baseline, its threads alive through a
    // round: only what the window holds is counted.
    void qtsPoolGrowingAfterTheBaselineIsNotCounted() {
        CloseDuringTraffic(); // Qt's own threads and descriptors are all there by now
        const auto before = HeldByUs();
        auto* pool = QThreadPool::globalInstance();
        const int given = pool->maxThreadCount();
        pool->setMaxThreadCount(16);
        QSemaphore started, release;
        for (int i = 0; i < 16; ++i)
            pool->start([&] {
                started.release();
                release.acquire();
            });
        // Sixteen tasks running at once: sixteen threads, idle in the pool once let go.
        const bool allStarted = started.tryAcquire(16, windowtest::EVENT_BOUND_MS);
        release.release(16);
        QVERIFY2(allStarted,
                 qPrintable(QStringLiteral("%1 of 16 tasks started").arg(started.available())));
        CloseDuringTraffic();
        pool->setMaxThreadCount(given);
        QCoreApplication::processEvents();
        const QString left = LeftOver(before);
        QVERIFY2(left.isEmpty(), qPrintable(left));
    }

private:
    // One window on a fresh line, closed while the line carries traffic both ways; gives
    // how long the close took.
    qint64 CloseDuringTraffic() {
        // One long command: 65,535 bytes, as much as one Run may send.
        const QString command = QStringLiteral("A5 ").repeated(65535);
        testsupport::NullModemPair pair;
        auto form = std::make_unique<TForm1>(dir_.filePath(QStringLiteral("sys.ini")));
        form->show();
        if (!QTest::qWaitForWindowActive(form.get())) {
            QTest::qFail("the window never became active", __FILE__, __LINE__);
            return 0;
        }
        boxes_.Clear();
        // Written anew: the last round's terminal may have had the same number, and the
        // name the window holds opens only while it leads to that one.
        form->ComboBox1->clearEditText();
        form->ComboBox1->setEditText(QString::fromStdString(pair.PortName()));
        QTest::mouseClick(form->btnOpen, Qt::LeftButton);
        if (!boxes_.Texts().isEmpty()) {
            // The status bar says why the port did not open.
            QTest::qFail(qPrintable(boxes_.Texts().join('\n') + QLatin1Char(' ') +
                                    form->StatusBar1Panel1->text()),
                         __FILE__, __LINE__);
            return 0;
        }

        // Enough to keep both ways busy at the close; the window shows every block it
        // gets, so a device that never pauses outruns it whatever the budget.
        FloodingPeer peer(pair.PeerFd(), 256u << 10);
        form->edtCommand->setEditText(command);
        for (int i = 0; i < 3; ++i)
            QTest::mouseClick(form->btnRun, Qt::LeftButton);
        if (!QTest::qWaitFor(
                [&] { return form->edtresp->Text().size() > 1000 && peer.Drained() > 1000; },
                windowtest::EVENT_BOUND_MS)) {
            QTest::qFail(qPrintable(QStringLiteral("shown %1 characters, the device drained %2")
                                        .arg(form->edtresp->Text().size())
                                        .arg(peer.Drained())),
                         __FILE__, __LINE__);
            return 0;
        }

        QElapsedTimer clock;
        clock.start();
        form->close();
        form.reset();
        const qint64 took = clock.elapsed();
        if (!boxes_.Texts().isEmpty())
            QTest::qFail(qPrintable(boxes_.Texts().join('\n')), __FILE__, __LINE__);
        return took;
    }

    QTemporaryDir dir_;
    windowtest::BoxCapture boxes_;
};

QTEST_MAIN(WindowSoakTest)
#include "WindowSoak_test.moc"
