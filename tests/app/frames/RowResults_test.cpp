// The grid's result cells in the real window: which row a reply fills, how much of it the
// cell shows, and the device's time, over a pseudo-terminal with real clicks and keys.
#include "app/frames/RowResults.h"
#include "tests/app/frames/FramesWindow.h"
#include "tests/support/BlockCounter.h"

#include <QLineEdit>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using windowtest::EVENT_BOUND_MS;

class TRowResultsTest : public windowtest::FramesWindow {
    Q_OBJECT

private:
    // Waits without running the window's loop until the component holds a received block
    // that the window has not handled yet.
    bool WaitForUnhandledBlock() {
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(EVENT_BOUND_MS);
        while (serialtest::ReceivedBacklogBytes() == 0) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

private slots:
    // The reply fills the row the box was staged from, whatever row is current at "Run";
    // a box edited by hand is no row's command, and its reply reaches the log only.
    void replyFillsTheStagedRowOnly_data() {
        QTest::addColumn<bool>("editByHand");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("row1");
        QTest::newRow("another row clicked") << false << QStringLiteral("01 02") << "7E ";
        QTest::newRow("box edited by hand") << true << QStringLiteral("01 03") << "";
    }
    void replyFillsTheStagedRowOnly() {
        QFETCH(bool, editByHand);
        QFETCH(QString, sent);
        QFETCH(QString, row1);
        MakeWindow();
        boxes_->Clear();
        testsupport::NullModemPair pair;
        OpenPort(pair);
        SetRows({QStringLiteral("01 02"), QStringLiteral("0A 0B")});
        StageRow(1);
        if (editByHand) {
            QLineEdit* box = form_->edtCommand->lineEdit();
            QTest::mouseClick(box, Qt::LeftButton);
            QTest::keyClick(box, Qt::Key_End);
            QTest::keyClick(box, Qt::Key_Backspace);
            QTest::keyClick(box, Qt::Key_3);
        }
        ClickRow(2);
        ClickRun();
        QCOMPARE(QString::fromLatin1(QByteArray::fromStdString(pair.ReadPeer(2)).toHex(' ')),
                 sent.toLower());
        pair.WritePeer("\x7E");
        QTRY_COMPARE_WITH_TIMEOUT(LoggedReceived(), qint64(1), EVENT_BOUND_MS);
        QTRY_COMPARE_WITH_TIMEOUT(form_->edtresp->Text(), QStringLiteral("7E "), EVENT_BOUND_MS);
        QCOMPARE(Received(1), row1);
        QCOMPARE(RunTime(1).isEmpty(), row1.isEmpty());
        QCOMPARE(Received(2), QString());
        QCOMPARE(RunTime(2), QString());
        QCOMPARE(boxes_->Texts(), QStringList());
    }

    // A reply already queued for the window when the next command goes out stays with the
    // send it answers; the next reply fills the next row.
    void aReplyOnItsWayStaysWithItsSend() {
        MakeWindow();
        boxes_->Clear();
        testsupport::NullModemPair pair;
        OpenPort(pair);
        SetRows({QStringLiteral("01"), QStringLiteral("02")});
        StageRow(1);
        ClickRun();
        QCOMPARE(pair.ReadPeer(1), std::string("\x01"));
        pair.WritePeer("\xA1");
        QVERIFY(WaitForUnhandledBlock());
        // Staged and sent before the window has taken the reply in.
        QTest::keyClick(Grid(), Qt::Key_Down);
        QTest::keyClick(Grid(), Qt::Key_Return);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(pair.ReadPeer(1), std::string("\x02"));
        QTRY_COMPARE_WITH_TIMEOUT(Received(1), QStringLiteral("A1 "), EVENT_BOUND_MS);
        QCOMPARE(Received(2), QString());
        QVERIFY(!RunTime(1).isEmpty());
        pair.WritePeer("\xB2");
        QTRY_COMPARE_WITH_TIMEOUT(Received(2), QStringLiteral("B2 "), EVENT_BOUND_MS);
        QCOMPARE(Received(1), QStringLiteral("A1 "));
        QVERIFY(!RunTime(2).isEmpty());
        QCOMPARE(boxes_->Texts(), QStringList());
    }

    // A row sent again shows its new reply alone.
    void aRowSentAgainShowsOnlyItsNewReply() {
        MakeWindow();
        boxes_->Clear();
        testsupport::NullModemPair pair;
        OpenPort(pair);
        SetRows({QStringLiteral("01")});
        for (const char* reply : {"\x11\x22", "\x33"}) {
            StageRow(1);
            ClickRun();
            QCOMPARE(pair.ReadPeer(1), std::string("\x01"));
            QCOMPARE(Received(1), QString());
            const QString hex =
                QString::fromLatin1(QByteArray(reply).toHex(' ').toUpper()) + QLatin1Char(' ');
            pair.WritePeer(reply);
            QTRY_COMPARE_WITH_TIMEOUT(form_->edtresp->Text(), hex, EVENT_BOUND_MS);
            QCOMPARE(Received(1), hex);
        }
        QCOMPARE(boxes_->Texts(), QStringList());
    }

    // A long reply: the cell shows its head and the whole count, the log every byte.
    void aLongReplyShowsItsHeadAndCount() {
        MakeWindow();
        boxes_->Clear();
        testsupport::NullModemPair pair;
        OpenPort(pair);
        SetRows({QStringLiteral("01")});
        StageRow(1);
        ClickRun();
        pair.ReadPeer(1);
        std::string reply;
        for (int i = 0; i < 20000; ++i)
            reply += static_cast<char>(i & 0xFF);
        pair.WritePeer(reply);
        QTRY_COMPARE_WITH_TIMEOUT(LoggedReceived(), qint64(reply.size()), EVENT_BOUND_MS);
        QByteArray head = QByteArray::fromStdString(reply).left(TRowResults::HEAD_BYTES);
        QCOMPARE(Received(1), QString::fromLatin1(head.toHex(' ').toUpper()) +
                                  QStringLiteral(" ... 20000 bytes"));
        QCOMPARE(boxes_->Texts(), QStringList());
    }

    // A device that answers 300 ms after the request shows 300 ms, in the grid and in the
    // log, not the read interval and the window's handling on top.
    void timesAreTheDevices() {
        MakeWindow();
        boxes_->Clear();
        testsupport::NullModemPair pair;
        OpenPort(pair);
        SetRows({QStringLiteral("01 02")});
        StageRow(1);
        std::thread device([&pair] {
            if (pair.ReadPeer(2).size() != 2)
                return;
            std::this_thread::sleep_for(300ms);
            pair.WritePeer("\x55");
        });
        ClickRun();
        QTRY_COMPARE_WITH_TIMEOUT(Received(1), QStringLiteral("55 "), EVENT_BOUND_MS);
        device.join();
        const int grid = RunTime(1).toInt();
        QTRY_COMPARE_WITH_TIMEOUT(Log()->rowCount(), 2, EVENT_BOUND_MS);
        const int log = Log()->data(Log()->index(1, FrameLog::colSinceSend)).toInt();
        QVERIFY2(grid >= 299 && grid < 390, qPrintable(RunTime(1)));
        QCOMPARE(log, grid);
        // The heading says what the time is.
        QVERIFY(Log()
                    ->headerData(FrameLog::colSinceSend, Qt::Horizontal, Qt::ToolTipRole)
                    .toString()
                    .contains(QStringLiteral("read interval")));
        QCOMPARE(boxes_->Texts(), QStringList());
    }
};

QTEST_MAIN(TRowResultsTest)
#include "RowResults_test.moc"
