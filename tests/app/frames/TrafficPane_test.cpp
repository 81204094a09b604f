// The traffic log pane in the real window: real pseudo-terminal ports, real clicks and
// keys, files in a temporary folder, settings in a configuration folder of the test's own.
#include "app/frames/Traffic.h"
#include "app/frames/TrafficLogModel.h"
#include "app/frames/TrafficPane.h"
#include "app/widgets/TBitBtn.h"
#include "app/widgets/TRichEdit.h"
#include "app/widgets/TStringGrid.h"
#include "exchange/CrcPresets.h"
#include "serial/TComm.h"
#include "tests/app/WindowTest.h"
#include "tests/app/WindowTestSupport.h"
#include "tests/support/BlockCounter.h"
#include "tests/support/NullModemPair.h"

#include <QAccessible>
#include <QComboBox>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <QToolTip>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

QByteArray ReadFileBytes(const QString& name) {
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The received bytes a saved or captured log holds: its received lines' hex, in order.
QByteArray ReceivedInFile(const QString& name) {
    QByteArray bytes;
    const QList<QByteArray> lines = ReadFileBytes(name).split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> cells = lines[i].split('\t');
        if (cells.size() == FrameLog::COLUMN_COUNT && cells[FrameLog::colDirection] == "Received")
            bytes += QByteArray::fromHex(cells[FrameLog::colHex]);
    }
    return bytes;
}

QString TipText(const QString& tip) {
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

} // namespace

class TTrafficPaneTest : public windowtest::WindowTest {
    Q_OBJECT

private:
    TTrafficPane* Pane() const { return form_->TrafficPane; }
    TTraffic* Traffic() const { return form_->Traffic; }
    TTrafficLogModel* Log() const { return Pane()->Model(); }

    QString Cell(int row, int column, int role = Qt::DisplayRole) const {
        return Log()->data(Log()->index(row, column), role).toString();
    }
    // The whole cell, as a screen reader reads it.
    QString Whole(int row, int column) const { return Cell(row, column, Qt::AccessibleTextRole); }

    // What the log holds, one tab-separated line per row under the heading line.
    QByteArray Held() const {
        QStringList lines;
        QStringList heading;
        for (int c = 0; c < Log()->columnCount(); ++c)
            heading << Log()->headerData(c, Qt::Horizontal).toString();
        lines << heading.join(QLatin1Char('\t'));
        for (int r = 0; r < Log()->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < Log()->columnCount(); ++c)
                cells << Whole(r, c);
            lines << cells.join(QLatin1Char('\t'));
        }
        return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toLatin1();
    }

    void ShowPane() {
        if (!Pane()->isVisible())
            QTest::mouseClick(Pane()->ToggleButton, Qt::LeftButton);
        QTRY_VERIFY(Pane()->isVisible());
    }

    // The view at its end, the newest line in sight.
    bool AtNewestLine() const {
        const QTableView* view = Pane()->View;
        const QScrollBar* bar = view->verticalScrollBar();
        const QRect last = view->visualRect(Log()->index(Log()->rowCount() - 1, 0));
        return Log()->rowCount() > 0 && bar->value() == bar->maximum() &&
               view->viewport()->rect().contains(last);
    }

    void SetCommandRow(const QString& text) {
        TStringGrid* grid = form_->StringGrid1;
        grid->SetRowCount(2);
        grid->SetCells(1, 1, text);
        grid->SetCurrentCell(1, 1);
        grid->setFocus();
    }

    // The window on the pair's port, its pane shown, MODBUS chosen.
    const CrcPresets::TCrcPreset& OpenWithModbus(const testsupport::NullModemPair& pair) {
        MakeWindow();
        boxes_->Clear();
        OpenPort(pair);
        ShowPane();
        const auto& modbus = CrcPresets::ByName("CRC-16/MODBUS");
        Pane()->CrcBox->setCurrentText(QString::fromStdString(modbus.Name()));
        return modbus;
    }

    // Stage with Enter, send with the second Enter, and take the frame off the line.
    std::string StageAndSend(testsupport::NullModemPair& pair, std::size_t length) {
        QTest::keyClick(form_->StringGrid1, Qt::Key_Return);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        return pair.ReadPeer(length);
    }

private slots:
    // Hidden at first start; one click shows it, and the next window remembers.
    void paneHiddenAtFirstStartAndRemembered() {
        MakeWindow();
        QVERIFY(!Pane()->isVisible());
        QToolButton* toggle = Pane()->ToggleButton;
        QVERIFY(toggle->isVisible());
        QVERIFY(!toggle->accessibleName().isEmpty());
        QVERIFY(!Pane()->View->accessibleName().isEmpty());
        QVERIFY(!Pane()->CrcBox->accessibleName().isEmpty());
        const QRect gridBefore = form_->Panel1->geometry();
        QTest::mouseClick(toggle, Qt::LeftButton);
        QTRY_VERIFY(Pane()->isVisible());
        QCOMPARE(form_->Panel1->geometry(), gridBefore); // the described controls stay put
        Pane()->CrcBox->setCurrentText(QStringLiteral("CRC-16/MODBUS"));

        CleanupWindowFixtureKeepingFolder();
        MakeWindow();
        QVERIFY(Pane()->isVisible());
        QCOMPARE(Traffic()->CrcPreset().Name(), std::string("CRC-16/MODBUS"));
        QTest::mouseClick(Pane()->ToggleButton, Qt::LeftButton);
        QTRY_VERIFY(!Pane()->isVisible());
        CleanupWindowFixtureKeepingFolder();
        MakeWindow();
        QVERIFY(!Pane()->isVisible());
    }

    // A send and two reply blocks: three lines, the row's result cells, the CRC verdicts.
    void sendAndTwoRepliesGiveThreeLines() {
        MakeWindow();
        boxes_->Clear();
        testsupport::NullModemPair pair;
        OpenPort(pair);
        Pane()->CrcBox->setCurrentText(QStringLiteral("CRC-16/MODBUS"));
        SetCommandRow(QStringLiteral("01 03 00 00 00 01"));
        QCOMPARE(QByteArray::fromStdString(StageAndSend(pair, 8)),
                 QByteArray("\x01\x03\x00\x00\x00\x01\x84\x0A", 8)); // the preset's CRC
        QTRY_COMPARE(Log()->rowCount(), 1);

        // Two blocks, well over the reader's 100 ms gap apart.
        pair.WritePeer(std::string("\x01\x03\x02\x00\x2A\x39\x9B", 7)); // good Modbus CRC
        QTRY_COMPARE(Log()->rowCount(), 2);
        QTest::qWait(250);
        pair.WritePeer(std::string("\x55\xAA\x00", 3));
        QTRY_COMPARE(Log()->rowCount(), 3);

        const struct {
            const char* direction;
            const char* count;
            const char* hex;
            const char* crc;
        } rows[] = {
            {"Sent", "8", "01 03 00 00 00 01 84 0A", ""},
            {"Received", "7", "01 03 02 00 2A 39 9B", "good"},
            {"Received", "3", "55 AA 00", "bad"},
        };
        for (int r = 0; r < 3; ++r) {
            QCOMPARE(Cell(r, FrameLog::colDirection), QString::fromLatin1(rows[r].direction));
            QCOMPARE(Cell(r, FrameLog::colCount), QString::fromLatin1(rows[r].count));
            QCOMPARE(Cell(r, FrameLog::colHex), QString::fromLatin1(rows[r].hex));
            QCOMPARE(Cell(r, FrameLog::colCrc), QString::fromLatin1(rows[r].crc));
        }
        QVERIFY(Cell(0, FrameLog::colSinceSend).isEmpty());
        const int first = Cell(1, FrameLog::colSinceSend).toInt();
        const int second = Cell(2, FrameLog::colSinceSend).toInt();
        QVERIFY2(first > 0 && second >= first + 200,
                 qPrintable(QStringLiteral("%1 %2").arg(first).arg(second)));

        // The row last run: both blocks as hex, and the time to the first one.
        TStringGrid* grid = form_->StringGrid1;
        QCOMPARE(grid->Cells(2, 1), QStringLiteral("01 03 02 00 2A 39 9B 55 AA 00 "));
        bool isNumber = false;
        const int runTime = grid->Cells(3, 1).toInt(&isNumber);
        QVERIFY(isNumber);
        QVERIFY2(runTime > 0 && runTime < second, qPrintable(grid->Cells(3, 1)));
        // The reply box and the lamp are as they always were.
        QCOMPARE(form_->edtresp->Text(), QStringLiteral("55 AA 00 "));

        // The next send starts the row's results afresh.
        QTest::keyClick(form_->StringGrid1, Qt::Key_Return);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        pair.ReadPeer(8);
        QCOMPARE(grid->Cells(2, 1), QString());
        QCOMPARE(grid->Cells(3, 1), QString());
        QCOMPARE(boxes_->Texts(), QStringList());
    }

    // A reply longer than one read comes as two blocks: judged once, over all of it, with
    // the preset its command was staged with, though another is chosen when it comes.
    void replyJudgedWholeWithTheStagedPreset() {
        MakeWindow();
        boxes_->Clear();
        testsupport::NullModemPair pair;
        OpenPort(pair);
        const auto& modbus = CrcPresets::ByName("CRC-16/MODBUS");
        Pane()->CrcBox->setCurrentText(QString::fromStdString(modbus.Name()));
        SetCommandRow(QStringLiteral("01 03 00 00 05 DC"));
        StageAndSend(pair, 8);
        Pane()->CrcBox->setCurrentText(QStringLiteral("CRC-16/XMODEM"));

        std::string reply(3000, '\0');
        for (std::size_t i = 0; i < reply.size(); ++i)
            reply[i] = static_cast<char>(i * 7 + 1);
        reply += modbus.Appended(modbus.Compute(reply));
        pair.WritePeer(reply);
        QTRY_COMPARE(Log()->rowCount(), 3);
        QCOMPARE(Cell(1, FrameLog::colCount), QStringLiteral("2048"));
        QCOMPARE(Cell(2, FrameLog::colCount), QStringLiteral("954"));
        QCOMPARE(Cell(1, FrameLog::colCrc), QString()); // part of the reply: no mark of its own
        QCOMPARE(Cell(2, FrameLog::colCrc), QStringLiteral("good"));

        // A command typed by hand is judged with the preset chosen when it goes.
        form_->edtCommand->setFocus();
        form_->edtCommand->lineEdit()->selectAll();
        QTest::keyClicks(form_->edtCommand, QStringLiteral("01 02"));
        QTest::mouseClick(form_->btnRun, Qt::LeftButton);
        pair.ReadPeer(2);
        const auto& xmodem = CrcPresets::ByName("CRC-16/XMODEM");
        pair.WritePeer("\x42" + xmodem.Appended(xmodem.Compute("\x42")));
        QTRY_COMPARE(Log()->rowCount(), 5);
        QCOMPARE(Cell(4, FrameLog::colCrc), QStringLiteral("good"));
        QCOMPARE(boxes_->Texts(), QStringList());
    }

    // The preset a command was staged with judges its reply, though the operator picks
    // another between staging and sending.
    void replyJudgedWithThePresetOfTheStagingNotOfTheSend() {
        testsupport::NullModemPair pair;
        const auto& modbus = OpenWithModbus(pair);
        SetCommandRow(QStringLiteral("01 03 00 00 00 01"));
        QTest::keyClick(form_->StringGrid1, Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), form_->btnRun);
        // Another preset, chosen from the box's list with the mouse and keys.
        QTest::mouseClick(Pane()->CrcBox, Qt::LeftButton);
        QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);
        QVERIFY(Traffic()->CrcPreset().Name() != modbus.Name());
        QTest::mouseClick(form_->btnRun, Qt::LeftButton);
        QCOMPARE(pair.ReadPeer(8), std::string("\x01\x03\x00\x00\x00\x01\x84\x0A", 8));
        const std::string reply("\x01\x03\x02\x00\x2A", 5);
        pair.WritePeer(reply + modbus.Appended(modbus.Compute(reply)));
        QTRY_COMPARE(Log()->rowCount(), 2);
        QTRY_COMPARE(Cell(1, FrameLog::colCrc), QStringLiteral("good"));
        QCOMPARE(boxes_->Texts(), QStringList());
    }

    // A reply that ends on a full block is shown before its end is known; its mark comes
    // with the next send, and the view is told of it.
    void aLateMarkReachesTheView() {
        testsupport::NullModemPair pair;
        const auto& modbus = OpenWithModbus(pair);
        SetCommandRow(QStringLiteral("01 03 00 00 03 FF"));
        StageAndSend(pair, 8);
        std::string reply(2046, '\0');
        for (std::size_t i = 0; i < reply.size(); ++i)
            reply[i] = static_cast<char>(i * 5 + 3);
        pair.WritePeer(reply + modbus.Appended(modbus.Compute(reply)));
        QTRY_COMPARE(Log()->rowCount(), 2);
        QCOMPARE(Cell(1, FrameLog::colCount), QStringLiteral("2048"));
        QCOMPARE(Cell(1, FrameLog::colCrc), QString()); // it may go on

        QSignalSpy changed(Log(), &QAbstractItemModel::dataChanged);
        form_->StringGrid1->setFocus();
        StageAndSend(pair, 8);
        QCOMPARE(Cell(1, FrameLog::colCrc), QStringLiteral("good"));
        const QModelIndex mark = Log()->index(1, FrameLog::colCrc);
        const bool told =
            std::any_of(changed.begin(), changed.end(), [&](const QList<QVariant>& s) {
                const auto from = s[0].toModelIndex();
                const auto to = s[1].toModelIndex();
                return from.row() <= mark.row() && mark.row() <= to.row() &&
                       from.column() <= mark.column() && mark.column() <= to.column();
            });
        QVERIFY(told);
        QCOMPARE(boxes_->Texts(), QStringList());
    }

    // Repeated sending: N frames on the line, each logged; Esc stops it.
    void repeatedSendingSendsUntilEsc() {
        MakeWindow();
        boxes_->Clear();
        testsupport::NullModemPair pair;
        OpenPort(pair);
        form_->edtCommand->setEditText(QStringLiteral("A5 5A"));
        Pane()->IntervalBox->setValue(20);
        QTest::mouseClick(Pane()->RepeatButton, Qt::LeftButton);
        QVERIFY(Traffic()->Repeat().Running());
        // The line is read only once the loop has run the sends.
        QTRY_VERIFY_WITH_TIMEOUT(Log()->rowCount() >= 10, 10000);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!Traffic()->Repeat().Running());
        QVERIFY(!Pane()->RepeatButton->isChecked());
        // Rows reach the view in batches, so the line tells how many frames went out.
        const QByteArray line = QByteArray::fromStdString(pair.DrainPeer(300ms));
        const int frames = int(line.size() / 2);
        QCOMPARE(line, QByteArray("\xA5\x5A").repeated(frames));
        QTRY_COMPARE_WITH_TIMEOUT(Log()->rowCount(), frames, 5000);
        QTest::qWait(300);
        QCOMPARE(Log()->rowCount(), frames); // stopped for good
        QVERIFY(pair.DrainPeer(100ms).empty());
        for (int r = 0; r < frames; ++r)
            QCOMPARE(Cell(r, FrameLog::colHex), QStringLiteral("A5 5A"));
        QCOMPARE(boxes_->Texts(), QStringList());
    }

    // A bad command stops the repetition after one error box.
    void repeatedSendingStopsOnABadCommand() {
        MakeWindow();
        boxes_->Clear();
        form_->edtCommand->setEditText(QStringLiteral("0G"));
        Pane()->IntervalBox->setValue(5);
        QTest::mouseClick(Pane()->RepeatButton, Qt::LeftButton);
        QTRY_COMPARE(boxes_->Texts(),
                     QStringList{QStringLiteral("'$0G' is not a valid integer value.")});
        QVERIFY(!Traffic()->Repeat().Running());
    }

    // Saving and capturing both write what the log holds.
    void captureWritesWhatTheLogHolds() {
        MakeWindow();
        boxes_->Clear();
        testsupport::NullModemPair pair;
        OpenPort(pair);
        const QString captured = Path(QStringLiteral("capture.tsv"));
        Traffic()->StartCapture(captured);
        QVERIFY(Pane()->CaptureButton->isChecked());
        SetCommandRow(QStringLiteral("01 02"));
        StageAndSend(pair, 4);
        // Every byte value, tab and line ends included, kept exact in the hex column.
        std::string all;
        for (int b = 0; b < 256; ++b)
            all += static_cast<char>(b);
        pair.WritePeer(all);
        QTRY_VERIFY(Log()->rowCount() >= 2);
        // On disk as each line comes, before the capture stops: a crash loses nothing.
        QTRY_COMPARE(ReadFileBytes(captured), Held());
        QVERIFY(ReadFileBytes(captured).contains(" !\"#$%&'()*+,-./0123456789"));
        QVERIFY(ReadFileBytes(captured).contains("xyz{|}~."));
        Traffic()->StopCapture();
        QVERIFY(!Pane()->CaptureButton->isChecked());

        const QString saved = Path(QStringLiteral("saved.tsv"));
        Traffic()->SaveLog(saved);
        QCOMPARE(ReadFileBytes(saved), Held());
        QCOMPARE(ReadFileBytes(captured), Held());
        QByteArray received;
        for (int r = 1; r < Log()->rowCount(); ++r)
            received += QByteArray::fromHex(Whole(r, FrameLog::colHex).toLatin1());
        QCOMPARE(received, QByteArray::fromStdString(all));

        // A capture file that cannot be made is an error, and no capture runs.
        QVERIFY_THROWS_EXCEPTION(std::exception,
                                 Traffic()->StartCapture(Path(QStringLiteral("no/such/dir.tsv"))));
        QVERIFY(!Pane()->CaptureButton->isChecked());
    }

    // Exit with blocks the reader has delivered and the window has not handled yet: they
    // reach the capture file before the window goes.
    void exitWritesQueuedBlocksToTheCapture() {
        MakeWindow();
        boxes_->Clear();
        testsupport::NullModemPair pair;
        OpenPort(pair);
        const QString captured = Path(QStringLiteral("capture.tsv"));
        Traffic()->StartCapture(captured);
        const std::string block("\x11\x22\x33~", 4);
        pair.WritePeer(block);
        // The event loop does not run meanwhile, so the block stays queued for the window.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (serialtest::ReceivedBacklogBytes() == 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        QVERIFY(serialtest::ReceivedBacklogBytes() > 0);
        QTest::mouseClick(form_->CloseB, Qt::LeftButton);
        QVERIFY(!form_->Comm1());
        QCOMPARE(ReceivedInFile(captured), QByteArray::fromStdString(block));
        QCOMPARE(boxes_->Texts(), QStringList());
    }

    // A saved log says how many older lines the bounded log no longer holds; one with
    // nothing dropped is the heading and the lines.
    void savedLogSaysWhatWasDropped() {
        FrameLog::TFrameLog log(4 * FrameLog::TFrameLog::FrameCost(FrameLog::TFrame{}) + 64, 2048);
        for (int i = 0; i < 3; ++i)
            log.AddSent(std::string(16, 'A'), i, i, CrcPresets::Default());
        const QString whole = Path(QStringLiteral("whole.tsv"));
        TTrafficCapture::SaveLog(log, whole);
        QCOMPARE(ReadFileBytes(whole).split('\n').first(),
                 QByteArray::fromStdString(FrameLog::TsvHeading()));
        for (int i = 3; i < 40; ++i) {
            log.AddSent(std::string(16, 'A'), i, i, CrcPresets::Default());
            log.DropOldest(log.Excess());
        }
        QVERIFY(log.Dropped() > 0);
        const QString saved = Path(QStringLiteral("saved.tsv"));
        TTrafficCapture::SaveLog(log, saved);
        const QList<QByteArray> lines = ReadFileBytes(saved).split('\n');
        QCOMPARE(lines[0],
                 QByteArrayLiteral("# %1 older lines dropped")
                     .replace("%1", QByteArray::number(static_cast<qulonglong>(log.Dropped()))));
        QCOMPARE(lines[1], QByteArray::fromStdString(FrameLog::TsvHeading()));
        QCOMPARE(lines.size(), static_cast<qsizetype>(log.Size()) + 3); // and the last LF
    }

    // Blocks longer than a cell shows: the view shows their head and an ellipsis; the tool
    // tip, the accessible text, the capture and the saved log hold every byte.
    void longBlocksShownShortKeptWhole() {
        MakeWindow();
        boxes_->Clear();
        ShowPane();
        testsupport::NullModemPair pair;
        OpenPort(pair);
        const QString captured = Path(QStringLiteral("capture.tsv"));
        Traffic()->StartCapture(captured);
        // More than the reader takes at once, so several long lines; every byte value, with
        // '<' and '&', which a tool tip would take as markup.
        std::string stream;
        for (int i = 0; i < 5000; ++i)
            stream += static_cast<char>((i * 7 + i / 256) & 0xFF);
        pair.WritePeer(stream);
        const auto logged = [this] {
            qint64 bytes = 0;
            for (int r = 0; r < Log()->rowCount(); ++r)
                bytes += Cell(r, FrameLog::colCount).toLongLong();
            return bytes;
        };
        QTRY_COMPARE_WITH_TIMEOUT(logged(), qint64(stream.size()), 20000);
        Traffic()->StopCapture();
        const QString saved = Path(QStringLiteral("saved.tsv"));
        Traffic()->SaveLog(saved);
        QCOMPARE(ReceivedInFile(saved), QByteArray::fromStdString(stream));
        QCOMPARE(ReceivedInFile(captured), QByteArray::fromStdString(stream));

        QAccessibleTableInterface* table =
            QAccessible::queryAccessibleInterface(Pane()->View)->tableInterface();
        QVERIFY(table);
        QByteArray fromTips;
        int shortened = 0;
        for (int r = 0; r < Log()->rowCount(); ++r) {
            const QString whole = Whole(r, FrameLog::colHex);
            const QString shown = Cell(r, FrameLog::colHex);
            const QString tip = Cell(r, FrameLog::colHex, Qt::ToolTipRole);
            QCOMPARE(table->cellAt(r, FrameLog::colHex)->text(QAccessible::Name), whole);
            if (Cell(r, FrameLog::colCount).toUInt() <= TTrafficLogModel::SHOWN_BYTES) {
                QCOMPARE(shown, whole);
                QVERIFY(tip.isEmpty());
                fromTips += QByteArray::fromHex(whole.toLatin1());
                continue;
            }
            ++shortened;
            const QString text = Whole(r, FrameLog::colText);
            QCOMPARE(text.size(), Cell(r, FrameLog::colCount).toInt());
            QVERIFY2(shown.endsWith(QChar(0x2026)) &&
                         shown.size() <= 3 * int(TTrafficLogModel::SHOWN_BYTES) + 1 &&
                         whole.startsWith(shown.chopped(1).trimmed()),
                     qPrintable(shown));
            QVERIFY(Cell(r, FrameLog::colText).endsWith(QChar(0x2026)));
            QVERIFY(text.startsWith(Cell(r, FrameLog::colText).chopped(1)));
            fromTips += QByteArray::fromHex(TipText(tip).toLatin1());
            QCOMPARE(TipText(Cell(r, FrameLog::colText, Qt::ToolTipRole)).remove(QLatin1Char('\n')),
                     text);
            QVERIFY(!table->cellAt(r, FrameLog::colHex)->text(QAccessible::Description).isEmpty());
        }
        QVERIFY2(shortened >= 2, qPrintable(QString::number(shortened)));
        QCOMPARE(fromTips, QByteArray::fromStdString(stream));

        // The tool tip shows where the pointer rests on the newest line's hex.
        QTRY_VERIFY(AtNewestLine());
        const QModelIndex newest = Log()->index(Log()->rowCount() - 1, FrameLog::colHex);
        const QPoint at = Pane()->View->visualRect(newest).center();
        QHelpEvent help(QEvent::ToolTip, at, Pane()->View->viewport()->mapToGlobal(at));
        QApplication::sendEvent(Pane()->View->viewport(), &help);
        QTRY_COMPARE(QToolTip::text(), Cell(newest.row(), FrameLog::colHex, Qt::ToolTipRole));
        QVERIFY(QToolTip::isVisible());
        QToolTip::hideText();
        QCOMPARE(boxes_->Texts(), QStringList());
    }

    // The view follows the newest line, from the moment it is shown, until the user moves
    // away from the end; back at the end, it follows again.
    void viewFollowsTheNewestLine() {
        MakeWindow();
        const QByteArray block("\x01\x03\x02\x00\x2A\x39\x9B", 7);
        const auto arrive = [&](int count) {
            const int until = Log()->rowCount() + count;
            for (int i = 0; i < count; ++i) {
                Traffic()->Received(block);
                if (i % 10 == 9)
                    QTest::qWait(15);
            }
            QTRY_COMPARE(Log()->rowCount(), until);
        };
        arrive(200); // while the pane is hidden
        ShowPane();
        QTRY_VERIFY(AtNewestLine());
        arrive(50);
        QTRY_VERIFY(AtNewestLine());

        QTableView* view = Pane()->View;
        QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier);
        QTRY_COMPARE(view->verticalScrollBar()->value(), 0);
        arrive(50);
        QTest::qWait(200);
        QCOMPARE(view->verticalScrollBar()->value(), 0);

        QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
        arrive(50);
        QTRY_VERIFY(AtNewestLine());
        QTest::qWait(200);
        QVERIFY(AtNewestLine());
    }

private:
    // Closes the window but keeps the folder, so the next window reads what it wrote.
    void CleanupWindowFixtureKeepingFolder() { form_.reset(); }
};

QTEST_MAIN(TTrafficPaneTest)
#include "TrafficPane_test.moc"
