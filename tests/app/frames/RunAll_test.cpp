// "Run all" in the real window: a pseudo-terminal whose far end echoes (or stays silent),
// real clicks and keys, the grid's cells and marks, the status bar's sum.
#include "app/frames/Traffic.h"
#include "app/frames/TrafficLogModel.h"
#include "app/frames/TrafficPane.h"
#include "app/widgets/TBitBtn.h"
#include "app/widgets/TStringGrid.h"
#include "serial/TComm.h"
#include "tests/app/WindowTest.h"
#include "tests/app/WindowTestSupport.h"
#include "tests/support/NullModemPair.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <atomic>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

// The far end of the line: echoes every block back while Echo holds, else swallows it.
class EchoPeer {
public:
    // Starts Serve() at once on its own thread, so the peer answers while the test's thread runs
    // the window's event loop.
    explicit EchoPeer(testsupport::NullModemPair& pair)
        : pair_(pair), thread_([this] { Serve(); }) {}
    // Raises the flag before joining: Serve() looks at stop_ between polls of at most 20 ms, so an
    // idle peer ends soon. The tests declare the peer after the pair, so it is destroyed first and
    // the thread has ended before the pair it uses goes away.
    ~EchoPeer() {
        stop_ = true;
        thread_.join();
    }
    EchoPeer(const EchoPeer&) = delete;
    EchoPeer& operator=(const EchoPeer&) = delete;

    // Atomic because the test's thread sets it while Serve() reads it. A change holds from the
    // next block on.
    std::atomic<bool> Echo{true};
    std::atomic<int> Taken{0}; // bytes read from the line

private:
    // Each pass waits for input, reads up to 256 bytes, counts them and, if Echo holds, writes the
    // same bytes back. A longer frame is echoed in several pieces.
    void Serve() {
        while (!stop_) {
            pollfd fd{pair_.PeerFd(), POLLIN, 0};
            // The time limit keeps a silent line from holding the thread: on a timeout (0) or an
            // error (-1) the loop goes round and looks at stop_ again.
            if (poll(&fd, 1, 20) <= 0)
                continue;
            char bytes[256];
            const ssize_t got = read(pair_.PeerFd(), bytes, sizeof bytes);
            // Nothing was read, and a got of -1 must not reach the cast to size_t below, which
            // would turn it into a huge length.
            if (got <= 0)
                continue;
            // Counted before the echo is written, so a test that has seen a reply finds its bytes
            // already in Taken.
            Taken += static_cast<int>(got);
            if (Echo)
                pair_.WritePeer(std::string(bytes, static_cast<std::size_t>(got)));
        }
    }

    testsupport::NullModemPair& pair_;
    std::atomic<bool> stop_{false};
    // Must stay the last member: members are initialised in the order they are declared, so the
    // flags, the counter and the pair's reference are ready when Serve() starts.
    std::thread thread_;
};

// keldora-vdev on a pseudo-terminal of its own, with the options given: a device that
// answers late, in pieces with pauses, or streams.
class VirtualDevice {
public:
    explicit VirtualDevice(const QStringList& options) {
        process_.setProgram(QStringLiteral(KELDORA_VDEV_PATH));
        process_.setArguments(options);
        process_.start();
        if (process_.waitForStarted(windowtest::EVENT_BOUND_MS)) {
            while (!process_.canReadLine() &&
                   process_.waitForReadyRead(windowtest::EVENT_BOUND_MS)) {
            }
            path_ = QString::fromLocal8Bit(process_.readLine()).trimmed();
        }
    }
    ~VirtualDevice() {
        process_.terminate();
        if (!process_.waitForFinished(windowtest::EVENT_BOUND_MS))
            process_.kill();
        process_.waitForFinished(windowtest::EVENT_BOUND_MS);
    }
    VirtualDevice(const VirtualDevice&) = delete;
    VirtualDevice& operator=(const VirtualDevice&) = delete;

    // Empty when it did not start.
    const QString& Path() const { return path_; }

private:
    QProcess process_;
    QString path_;
};

// Types the name into the file dialog that has just opened, and saves.
void AnswerSaveDialog(const QString& path) {
    QTRY_VERIFY(qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) != nullptr);
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    dialog->selectFile(path);
    QMetaObject::invokeMethod(dialog, "accept");
}

} // namespace

class TRunAllTest : public windowtest::WindowTest {
    Q_OBJECT

private:
    TStringGrid* Grid() const { return form_->StringGrid1; }
    TTrafficPane* Pane() const { return form_->TrafficPane; }
    TTraffic* Traffic() const { return form_->Traffic; }
    QString StatusText() const { return form_->StatusBar1Panel1->text(); }

    // Row 0 is the heading, so n texts need n + 1 grid rows and rows[0] lands in row 1. Row
    // numbers in the status bar and in error boxes count the same way.
    void Load(const QStringList& rows) {
        Grid()->SetRowCount(static_cast<int>(rows.size()) + 1);
        for (int i = 0; i < rows.size(); ++i)
            Grid()->SetCells(1, i + 1, rows[i]);
    }

    void OpenPort(const testsupport::NullModemPair& pair) {
        WindowTest::OpenPort(pair);
        if (QTest::currentTestFailed())
            return;
        // "Add CRC" off: the far end answers with the bytes it got, the rows expect them.
        if (form_->CheckBox2->isChecked())
            QTest::mouseClick(form_->CheckBox2, Qt::LeftButton);
        // The controls are in the traffic log pane.
        if (!Pane()->isVisible())
            QTest::mouseClick(Pane()->ToggleButton, Qt::LeftButton);
    }

    // A virtual device's port, "Add CRC" off, the pane shown.
    void OpenDevice(const QString& path) {
        form_->ComboBox1->setEditText(path);
        QTest::mouseClick(form_->btnOpen, Qt::LeftButton);
        QVERIFY2(boxes_->Texts().isEmpty(), qPrintable(boxes_->Texts().join('\n')));
        if (form_->CheckBox2->isChecked())
            QTest::mouseClick(form_->CheckBox2, Qt::LeftButton);
        if (!Pane()->isVisible())
            QTest::mouseClick(Pane()->ToggleButton, Qt::LeftButton);
    }

    bool Finished() const { return !Traffic()->RunAll().Running(); }

private slots:
    void init() {
        QVERIFY(InitWindowFixture());
        MakeWindow();
        boxes_->Clear(); // the start-up box: no COM1 here
    }

    void PassFailAndNoExpectationAreMarkedAndSummedUp() {
        testsupport::NullModemPair pair;
        EchoPeer peer(pair);
        OpenPort(pair);
        Load({"\"A\" => \"A\"", "\"B\" => \"C\"", "", "\"D\"", "01 80 06 => 01 CRC"});
        QTest::mouseClick(Pane()->RunAllButton, Qt::LeftButton);
        QVERIFY(Traffic()->RunAll().Running());
        QCOMPARE(Pane()->RunAllButton->text(), QStringLiteral("Stop run"));
        QTRY_VERIFY_WITH_TIMEOUT(Finished(), 20000);
        QVERIFY2(boxes_->Texts().isEmpty(), qPrintable(boxes_->Texts().join('\n')));

        // The replies and their times, as the grid's own columns show them.
        QCOMPARE(Grid()->Cells(2, 1), QStringLiteral("41 "));
        QCOMPARE(Grid()->Cells(2, 2), QStringLiteral("42 "));
        QCOMPARE(Grid()->Cells(2, 4), QStringLiteral("44 "));
        QCOMPARE(Grid()->Cells(2, 5), QStringLiteral("01 80 06 "));
        bool number = false;
        QVERIFY(Grid()->Cells(3, 1).toInt(&number) >= 0 && number);
        // Marks by colour and by words a screen reader reads; the blank row is not run.
        QCOMPARE(Grid()->RowMark(1), TRowMark::Pass);
        QCOMPARE(Grid()->Cells(0, 1), QStringLiteral("pass"));
        QCOMPARE(Grid()->RowMark(2), TRowMark::Fail);
        QCOMPARE(Grid()->Cells(0, 2), QStringLiteral("fail"));
        QCOMPARE(Grid()->RowMark(3), TRowMark::None);
        QCOMPARE(Grid()->Cells(0, 3), QString());
        QCOMPARE(Grid()->RowMark(4), TRowMark::NoExpectation);
        QCOMPARE(Grid()->Cells(0, 4), QStringLiteral("no expectation"));
        QCOMPARE(Grid()->RowMark(5), TRowMark::Fail); // echo: 80 06 is no CRC of 01
        const QModelIndex failed = Grid()->model()->index(1, 1);
        QCOMPARE(failed.data(Qt::BackgroundRole).value<QColor>(),
                 TStringGrid::MarkColour(TRowMark::Fail));
        QCOMPARE(failed.data(Qt::ToolTipRole).toString(),
                 QStringLiteral("failed (mismatch): offset 0: received 42, expected 43"));
        QVERIFY(Grid()->model()->index(0, 1).data(Qt::BackgroundRole).value<QColor>() !=
                failed.data(Qt::BackgroundRole).value<QColor>());
        // The sum, the first failure and why; that row is the current one.
        QCOMPARE(StatusText(), QStringLiteral("1 passed, 2 failed, 1 without expectation; row 2: "
                                              "offset 0: received 42, expected 43"));
        QCOMPARE(Grid()->Row(), 2);
        QCOMPARE(Pane()->RunAllButton->text(), QStringLiteral("Run all"));

        // The report, both ways ("Save report..." asks for the name with a file dialog).
        Traffic()->RunAll().SaveReport(Path(QStringLiteral("run.tsv")), false);
        Traffic()->RunAll().SaveReport(Path(QStringLiteral("run.xml")), true);
        QFile tsv(Path(QStringLiteral("run.tsv")));
        QVERIFY(tsv.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = tsv.readAll().split('\n');
        QCOMPARE(lines.size(), 6); // heading, four rows run, nothing after the last line end
        // A cell that holds a quote is quoted, its quotes doubled, as CSV readers take it.
        QVERIFY(
            lines[2].startsWith("1\t2\t\"\"\"B\"\"\"\t\"\"\"C\"\"\"\t42\t42\tfail\tmismatch\t"));
        QFile xml(Path(QStringLiteral("run.xml")));
        QVERIFY(xml.open(QIODevice::ReadOnly));
        const QByteArray report = xml.readAll();
        // The row without an expectation checks nothing: no case.
        QVERIFY(report.contains("tests=\"3\" failures=\"2\" errors=\"0\""));
        QVERIFY(report.contains("<testcase name=\"row 2: &quot;B&quot;\" classname=\"command "
                                "list\""));
        QVERIFY(report.contains("<failure type=\"crc\""));
        QVERIFY(report.contains("\tSent\t1\t41\tA\t"));
        // What keldora-run's report holds: the port and the line, the verdict lines.
        QVERIFY(report.contains(
            ("<property name=\"port\" value=\"" + pair.PortName() + "\"/>").c_str()));
        QVERIFY(report.contains("<property name=\"baud\" value=\"9600\"/>"));
        QVERIFY(report.contains("<property name=\"format\" value=\"8N1\"/>"));
        QVERIFY(report.contains("<property name=\"complete\" value=\"yes\"/>"));
        QVERIFY(report.contains("row 2: &quot;B&quot;: fail (mismatch), "));
        QVERIFY(report.contains("1 passed, 2 failed, 1 without expectation\n</system-out>"));

        // "Save report...": the name's extension says the format, whatever the filter.
        for (const QString& name : {QStringLiteral("win-report.tsv"), QStringLiteral("w.xml")}) {
            QTimer::singleShot(0, [&] { AnswerSaveDialog(Path(name)); });
            QTest::mouseClick(Pane()->ReportButton, Qt::LeftButton);
            QFile saved(Path(name));
            QVERIFY(saved.open(QIODevice::ReadOnly));
            QCOMPARE(saved.readAll().startsWith("<?xml"), name.endsWith(QStringLiteral(".xml")));
        }
    }

    // Rows go out from a timer: the operator's focus and current cell stay put, and a long
    // reply fills its cell with the same bounded head as a row sent by hand.
    void LeavesTheFocusAloneAndBoundsALongReply() {
        testsupport::NullModemPair pair;
        EchoPeer peer(pair);
        OpenPort(pair);
        const QString longText = QStringLiteral("\"%1\"").arg(QString(600, QLatin1Char('Z')));
        Load({"\"A\"", "\"B\"", longText, "\"D\""});
        // The current cell starts on the last row, so a run that moved it to the row being sent
        // would show in the check below.
        Grid()->SetCurrentCell(1, 4);
        form_->edtCommand->setFocus();
        QTest::mouseClick(Pane()->RunAllButton, Qt::LeftButton);
        // The click on the button can take the focus, so it is put back before the run is watched.
        form_->edtCommand->setFocus();
        // Row 2's mark means the run is under way with rows 3 and 4 still to finish, the moment to
        // look at focus and current cell.
        QTRY_VERIFY_WITH_TIMEOUT(Grid()->RowMark(2) != TRowMark::None, 20000);
        QVERIFY(!Finished());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form_->edtCommand));
        QCOMPARE(Grid()->Row(), 4);
        QTRY_VERIFY_WITH_TIMEOUT(Finished(), 20000);
        QVERIFY(Grid()->Cells(2, 3).endsWith(QStringLiteral("... 600 bytes")));
        // Written out in full, 600 bytes at three characters each ("5A ") would take 1800
        // characters.
        QVERIFY(Grid()->Cells(2, 3).size() < 1000);
    }

    void StopsAtTheFirstFailureWithF5() {
        testsupport::NullModemPair pair;
        EchoPeer peer(pair);
        OpenPort(pair);
        Load({"\"A\" => \"A\"", "\"B\" => \"C\"", "\"D\" => \"D\""});
        QTest::mouseClick(Pane()->StopOnFailureBox, Qt::LeftButton);
        QVERIFY(Pane()->StopOnFailureBox->isChecked());
        Grid()->setFocus();
        QTest::keyClick(Grid(), Qt::Key_F5);
        QTRY_VERIFY_WITH_TIMEOUT(Finished(), 20000);
        // Two rows ran, as the grid shows them; the third never went out.
        QCOMPARE(Grid()->RowMark(1), TRowMark::Pass);
        QCOMPARE(Grid()->RowMark(2), TRowMark::Fail);
        QCOMPARE(Grid()->RowMark(3), TRowMark::None);
        QCOMPARE(StatusText(), QStringLiteral("1 passed, 1 failed, 0 without expectation; row 2: "
                                              "offset 0: received 42, expected 43"));
        QCOMPARE(Grid()->Row(), 2);
    }

    void RepeatsTheList() {
        testsupport::NullModemPair pair;
        EchoPeer peer(pair);
        OpenPort(pair);
        Load({"\"A\" => \"A\"", "\"B\""});
        // Three rounds of two rows give six results: row 1 passes three times, row 2 counts three
        // times as without expectation.
        Pane()->RoundsBox->setValue(3);
        QTest::mouseClick(Pane()->RunAllButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Finished(), 20000);
        QCOMPARE(StatusText(), QStringLiteral("3 passed, 0 failed, 3 without expectation"));
    }

    void EscStopsTheRun() {
        testsupport::NullModemPair pair;
        EchoPeer peer(pair);
        peer.Echo = false;
        OpenPort(pair);
        Pane()->TimeoutBox->setValue(60000);
        Load({"\"A\" => \"A\"", "\"B\" => \"B\""});
        QTest::mouseClick(Pane()->RunAllButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(peer.Taken.load(), 1, 10000);
        QVERIFY(Traffic()->RunAll().Running());
        QTest::keyClick(form_.get(), Qt::Key_Escape);
        QVERIFY(Finished());
        QCOMPARE(StatusText(),
                 QStringLiteral("Stopped: 0 passed, 0 failed, 0 without expectation"));
        QCOMPARE(peer.Taken.load(), 1); // the second row never went out
        QCOMPARE(Grid()->RowMark(1), TRowMark::None);
    }

    // A second run starts from clean rows: a row it never reaches keeps no mark of the
    // first run's, however the second one ends.
    void ASecondRunClearsTheFirstRunsMarks_data() {
        QTest::addColumn<QString>("end");
        QTest::newRow("stop at the first failure") << QStringLiteral("stop");
        QTest::newRow("Esc") << QStringLiteral("esc");
        QTest::newRow("port error") << QStringLiteral("port");
    }
    void ASecondRunClearsTheFirstRunsMarks() {
        QFETCH(QString, end);
        testsupport::NullModemPair pair;
        EchoPeer peer(pair);
        OpenPort(pair);
        Load({"\"A\" => \"A\"", "\"B\" => \"B\"", "\"C\" => \"C\""});
        QTest::mouseClick(Pane()->RunAllButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Finished(), 20000);
        for (int row = 1; row <= 3; ++row)
            QCOMPARE(Grid()->RowMark(row), TRowMark::Pass);

        peer.Echo = false;
        if (end == QStringLiteral("stop")) {
            Pane()->TimeoutBox->setValue(50);
            QTest::mouseClick(Pane()->StopOnFailureBox, Qt::LeftButton);
            QTest::mouseClick(Pane()->RunAllButton, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(Finished(), 20000);
            QCOMPARE(Grid()->RowMark(1), TRowMark::Fail);
        } else if (end == QStringLiteral("esc")) {
            Pane()->TimeoutBox->setValue(60000);
            const int taken = peer.Taken.load();
            QTest::mouseClick(Pane()->RunAllButton, Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(peer.Taken.load(), taken + 1, 10000);
            QTest::keyClick(form_.get(), Qt::Key_Escape);
            QVERIFY(Finished());
            QCOMPARE(Grid()->RowMark(1), TRowMark::None);
        } else {
            QTest::mouseClick(form_->btnClose, Qt::LeftButton);
            QTest::mouseClick(Pane()->RunAllButton, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(Finished(), 20000);
            QCOMPARE(Grid()->RowMark(1), TRowMark::Fail);
        }
        for (int row = 2; row <= 3; ++row) {
            QCOMPARE(Grid()->RowMark(row), TRowMark::None);
            QCOMPARE(Grid()->Cells(0, row), QString());
        }
        QVERIFY2(boxes_->Texts().isEmpty(), qPrintable(boxes_->Texts().join('\n')));
    }

    // While the list runs the port hands its reads over as they come; its own time-outs
    // are back however the run ends. A port lost under a row makes it a port error.
    void ThePortsReadsAreTheRunsUntilItEnds_data() {
        QTest::addColumn<QString>("end");
        QTest::newRow("all rows run") << QStringLiteral("done");
        QTest::newRow("Esc") << QStringLiteral("esc");
        QTest::newRow("port lost") << QStringLiteral("lost");
    }
    void ThePortsReadsAreTheRunsUntilItEnds() {
        QFETCH(QString, end);
        testsupport::NullModemPair pair;
        OpenPort(pair);
        QVERIFY(!form_->Comm1()->RunReads());
        Pane()->TimeoutBox->setValue(end == QStringLiteral("done") ? 50 : 60000);
        Load({"\"A\" => \"A\"", "\"B\" => \"B\""});
        QTest::mouseClick(Pane()->RunAllButton, Qt::LeftButton);
        QCOMPARE(pair.ReadPeer(1, std::chrono::milliseconds(windowtest::EVENT_BOUND_MS)),
                 std::string("A"));
        QVERIFY(Traffic()->RunAll().Running());
        QVERIFY(form_->Comm1()->RunReads());
        if (end == QStringLiteral("esc")) {
            QTest::keyClick(form_.get(), Qt::Key_Escape);
        } else if (end == QStringLiteral("lost")) {
            // The summary as the run gave it to the status bar: a terminal made meanwhile
            // under the lost number may have a notice of its own shown there since.
            QSignalSpy finished(Traffic(), &TTraffic::RunFinished);
            pair.ClosePeer();
            QTRY_VERIFY_WITH_TIMEOUT(Finished(), windowtest::EVENT_BOUND_MS);
            QCOMPARE(Grid()->RowMark(1), TRowMark::Fail);
            QCOMPARE(Grid()->RowMark(2), TRowMark::None);
            QCOMPARE(finished.size(), 1);
            QCOMPARE(finished[0][0].toString(),
                     QStringLiteral("0 passed, 0 failed, 0 without expectation, 1 port error; "
                                    "row 1: port %1 has been lost (the device has gone away)")
                         .arg(QString::fromStdString(pair.PortName())));
        }
        QTRY_VERIFY_WITH_TIMEOUT(Finished(), windowtest::EVENT_BOUND_MS);
        QVERIFY(!form_->Comm1()->RunReads());
        QVERIFY2(boxes_->Texts().isEmpty(), qPrintable(boxes_->Texts().join('\n')));
    }

    // The window closes while a row waits for its reply: the run goes with it.
    void ClosingTheWindowDuringARun() {
        testsupport::NullModemPair pair;
        OpenPort(pair);
        Pane()->TimeoutBox->setValue(60000);
        Load({"\"A\" => \"A\"", "\"B\" => \"B\""});
        QTest::mouseClick(Pane()->RunAllButton, Qt::LeftButton);
        QCOMPARE(pair.ReadPeer(1, std::chrono::milliseconds(windowtest::EVENT_BOUND_MS)),
                 std::string("A"));
        QVERIFY(form_->close());
        form_.reset();
        QVERIFY2(boxes_->Texts().isEmpty(), qPrintable(boxes_->Texts().join('\n')));
    }

    // A row with nothing to send sends nothing and listens: its reply is what comes within
    // its time-out, and it is no port error.
    void ARowWithNothingToSendListens() {
        testsupport::NullModemPair pair;
        EchoPeer peer(pair);
        OpenPort(pair);
        Pane()->TimeoutBox->setValue(100);
        Load({"\"A\" => \"A\"", "=>", "\"\" => \"X\"", "\"B\" => \"B\""});
        QTest::mouseClick(Pane()->RunAllButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Finished(), windowtest::EVENT_BOUND_MS);
        QCOMPARE(StatusText(), QStringLiteral("3 passed, 1 failed, 0 without expectation; row 3: "
                                              "no reply within 100 ms"));
        QCOMPARE(Grid()->RowMark(2), TRowMark::Pass);
        QCOMPARE(Grid()->RowMark(4), TRowMark::Pass);
        QCOMPARE(peer.Taken.load(), 2);
        QVERIFY2(boxes_->Texts().isEmpty(), qPrintable(boxes_->Texts().join('\n')));
    }

    // A device that answers 950 ms into a 1000 ms time-out: each row passes on its own
    // reply, whose cells and time are the row's.
    void ALateReplyWithinTheTimeOutPasses() {
        VirtualDevice device({"--echo", "--delay-ms", "950"});
        QVERIFY(!device.Path().isEmpty());
        OpenDevice(device.Path());
        Pane()->TimeoutBox->setValue(1000);
        Load({"\"A\" => \"A\"", "\"B\" => \"B\""});
        QTest::mouseClick(Pane()->RunAllButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Finished(), windowtest::EVENT_BOUND_MS);
        QCOMPARE(StatusText(), QStringLiteral("2 passed, 0 failed, 0 without expectation"));
        QCOMPARE(Grid()->Cells(2, 1), QStringLiteral("41 "));
        QCOMPARE(Grid()->Cells(2, 2), QStringLiteral("42 "));
        for (int row = 1; row <= 2; ++row) {
            QCOMPARE(Grid()->RowMark(row), TRowMark::Pass);
            const int ms = Grid()->Cells(3, row).toInt();
            // The device counts its 950 ms from when it read the command, a little before
            // the write's end is known here.
            QVERIFY2(ms >= 900 && ms < 1000, qPrintable(Grid()->Cells(3, row)));
        }
    }

    // A reply that pauses 150 ms between its pieces is collected whole when the gap
    // allows it, and its rest fails no later row.
    void AReplyWithPausesIsCollectedWhole() {
        VirtualDevice device({"--echo", "--chunk", "2", "--gap-ms", "150"});
        QVERIFY(!device.Path().isEmpty());
        OpenDevice(device.Path());
        Pane()->TimeoutBox->setValue(2000);
        Pane()->GapBox->setValue(400);
        Load({"\"ABCDEF\" => \"ABCDEF\"", "\"GH\" => \"GH\"", "\"IJKL\""});
        QTest::mouseClick(Pane()->RunAllButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Finished(), windowtest::EVENT_BOUND_MS);
        QCOMPARE(StatusText(), QStringLiteral("2 passed, 0 failed, 1 without expectation"));
        QCOMPARE(Grid()->Cells(2, 1), QStringLiteral("41 42 43 44 45 46 "));
        QCOMPARE(Grid()->Cells(2, 2), QStringLiteral("47 48 "));
        // Without an expectation the reply is over once quiet for the gap: all of it.
        QCOMPARE(Grid()->Cells(2, 3), QStringLiteral("49 4A 4B 4C "));
        // The log shows the pieces as they came, and marks each reply once, on its last.
        TTrafficLogModel* log = Traffic()->Model();
        log->Flush();
        int pieces = 0, marked = 0;
        for (int r = 0; r < log->rowCount(); ++r) {
            if (log->data(log->index(r, FrameLog::colDirection)).toString() !=
                QStringLiteral("Received"))
                continue;
            ++pieces;
            if (!log->data(log->index(r, FrameLog::colCrc)).toString().isEmpty())
                ++marked;
        }
        QVERIFY(pieces > 3); // six, unless the reader came late to a pause
        QCOMPARE(marked, 3);
    }

    // A device that never pauses: "expect silence" fails on the bytes that came, and a row
    // that takes any reply gets its verdict at its time-out, not after a full block.
    void AStreamingDeviceIsJudgedAsItComes() {
        VirtualDevice device({"--stream", "1000"});
        QVERIFY(!device.Path().isEmpty());
        OpenDevice(device.Path());
        Pane()->TimeoutBox->setValue(300);
        Load({"\"?\" =>", "\"?\" => *"});
        QTest::mouseClick(Pane()->RunAllButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Finished(), windowtest::EVENT_BOUND_MS);
        QCOMPARE(Grid()->RowMark(1), TRowMark::Fail);
        QCOMPARE(Grid()->RowMark(2), TRowMark::Pass);
        QVERIFY(!Grid()->Cells(2, 1).isEmpty());
        QVERIFY(!Grid()->Cells(2, 2).isEmpty());
    }

    void ALineWithAnExpectationStagesItsCommandOnly() {
        Load({"\"AT\\r\" => \"OK\\r\\n\"", "01 02"});
        form_->CheckBox2->setChecked(false);
        Grid()->SetCurrentCell(1, 1);
        // Enter stages the row and moves the focus away from the grid, so the focus is set back
        // before each further Enter.
        Grid()->setFocus();
        QTest::keyClick(Grid(), Qt::Key_Return);
        QCOMPARE(form_->edtCommand->currentText(), QStringLiteral("\"AT\\r\""));
        form_->CheckBox2->setChecked(true);
        Grid()->setFocus();
        QTest::keyClick(Grid(), Qt::Key_Return);
        // With "Add CRC" on, the check bytes follow the quoted text as hex; the expectation is
        // still left out.
        QCOMPARE(form_->edtCommand->currentText(), QStringLiteral("\"AT\\r\" 7D 3F "));
        // A line without one is staged as it always was.
        form_->CheckBox2->setChecked(false);
        Grid()->SetCurrentCell(1, 2);
        Grid()->setFocus();
        QTest::keyClick(Grid(), Qt::Key_Return);
        QCOMPARE(form_->edtCommand->currentText(), QStringLiteral("01 02"));
    }

    void ARefusedSendIsAPortErrorAndEndsTheRun() {
        Load({"\"A\" => \"A\"", "\"B\" => \"B\""});
        if (!Pane()->isVisible())
            QTest::mouseClick(Pane()->ToggleButton, Qt::LeftButton);
        QTest::mouseClick(Pane()->RunAllButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Finished(), 10000);
        QCOMPARE(StatusText(),
                 QStringLiteral("0 passed, 0 failed, 0 without expectation, 1 port error; row 1: "
                                "Nothing was sent: no port is open."));
        QCOMPARE(Grid()->RowMark(1), TRowMark::Fail);
        QCOMPARE(Grid()->RowMark(2), TRowMark::None);
        QVERIFY2(boxes_->Texts().isEmpty(), qPrintable(boxes_->Texts().join(QLatin1Char('\n'))));
    }

    void ABadRowIsNamedAndNothingRuns() {
        testsupport::NullModemPair pair;
        EchoPeer peer(pair);
        OpenPort(pair);
        Load({"\"A\" => \"A\"", "01 => 0G"});
        QTest::mouseClick(Pane()->RunAllButton, Qt::LeftButton);
        // The rows are checked before the first one is sent, so the bad second row keeps the valid
        // first one from going out, and no run is left going after the click.
        QVERIFY(Finished());
        // The position counts from 1 over the whole row: in "01 => 0G" the 0 of 0G is character 7.
        QCOMPARE(boxes_->Texts(),
                 QStringList{"Row 2: '$0G' at character 7 is not a valid integer value."});
        QCOMPARE(peer.Taken.load(), 0);
    }
};

QTEST_MAIN(TRunAllTest)
#include "RunAll_test.moc"
