// Closing the window while its port carries traffic both ways, again and again: the close
// always returns, the port is given back, and nothing is left running.
#include "app/widgets/TBitBtn.h"
#include "app/widgets/TRichEdit.h"
#include "tests/app/WindowTestSupport.h"
#include "tests/support/NullModemPair.h"
#include "tests/support/TestEnvironment.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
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

std::size_t Entries(const char* folder) {
    return static_cast<std::size_t>(QDir(QString::fromLatin1(folder))
                                        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                                        .size());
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

    void closingDuringTrafficBothWaysAlwaysReturns() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The user's own per-user settings stay out of reach.
        qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toLocal8Bit());
        windowtest::BoxCapture boxes;
        std::size_t fds = 0, threads = 0;
        qint64 slowest = 0;
        // One long command: 65,535 bytes, as much as one Run may send.
        const QString command = QStringLiteral("A5 ").repeated(65535);
        // Qt paints through its thread pool, which grows when a paint asks for it: full and
        // kept from the start, its threads are no count of the window's.
        QThreadPool* pool = QThreadPool::globalInstance();
        pool->setExpiryTimeout(-1);
        QSemaphore started;
        QSemaphore release;
        QSemaphore finished;
        for (int i = 0; i < pool->maxThreadCount(); ++i)
            pool->start([&] {
                started.release();
                release.acquire();
                finished.release();
            });
        started.acquire(pool->maxThreadCount());
        release.release(pool->maxThreadCount());
        finished.acquire(pool->maxThreadCount());
        for (int round = 0; round < Rounds; ++round) {
            if (round == 1) { // Qt's own threads and descriptors are all there by now
                fds = Entries("/proc/self/fd");
                threads = Entries("/proc/self/task");
            }
            testsupport::NullModemPair pair;
            auto form = std::make_unique<TForm1>(dir.filePath(QStringLiteral("sys.ini")));
            form->show();
            QVERIFY(QTest::qWaitForWindowActive(form.get()));
            boxes.Clear();
            // Written anew: the last round's terminal may have had the same number, and the
            // name the window holds opens only while it leads to that one.
            form->ComboBox1->clearEditText();
            form->ComboBox1->setEditText(QString::fromStdString(pair.PortName()));
            QTest::mouseClick(form->btnOpen, Qt::LeftButton);
            QVERIFY2(boxes.Texts().isEmpty(), qPrintable(boxes.Texts().join('\n')));

            // Enough to keep both ways busy at the close; the window shows every block it
            // gets, so a device that never pauses outruns it whatever the budget.
            FloodingPeer peer(pair.PeerFd(), 256u << 10);
            form->edtCommand->setEditText(command);
            for (int i = 0; i < 3; ++i)
                QTest::mouseClick(form->btnRun, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(form->edtresp->Text().size() > 1000 && peer.Drained() > 1000,
                                     10000);

            QElapsedTimer clock;
            clock.start();
            form->close();
            form.reset();
            slowest = std::max(slowest, clock.elapsed());
            QVERIFY2(boxes.Texts().isEmpty(), qPrintable(boxes.Texts().join('\n')));
        }
        QVERIFY2(slowest < 5000, qPrintable(QStringLiteral("a close took %1 ms").arg(slowest)));
        QCoreApplication::processEvents();
        QCOMPARE(Entries("/proc/self/fd"), fds);
        QTRY_COMPARE_WITH_TIMEOUT(Entries("/proc/self/task"), threads, 5000);
    }
};

QTEST_MAIN(WindowSoakTest)
#include "WindowSoak_test.moc"
