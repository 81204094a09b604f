// Repeated sending in the real window: a tick sends and does nothing else, the first send
// goes at once, and a send the port refuses ends the repetition for good.
#include "app/frames/RepeatSender.h"
#include "app/lines/PortReturnWatch.h"
#include "tests/app/frames/FramesWindow.h"

#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTimer>
#include <cstdio>
#include <memory>

using namespace std::chrono_literals;
using windowtest::EVENT_BOUND_MS;
using windowtest::PointLink;

class TRepeatSenderTest : public windowtest::FramesWindow {
    Q_OBJECT

private:
    void StartRepeating(int periodMs) {
        Pane()->IntervalBox->setValue(periodMs);
        QTest::mouseClick(Pane()->RepeatButton, Qt::LeftButton);
    }
    QString Notice() const { return form_->StatusBar1Panel1->text(); }

private slots:
    // The operator types into the command box while it repeats: every key lands in the
    // box, the focus stays there, and the grid's commands are left as they were.
    void aTickOnlySends() {
        MakeWindow();
        boxes_->Clear();
        testsupport::NullModemPair pair;
        OpenPort(pair);
        SetRows({QStringLiteral("01 02")});
        ClickRow(1);
        QSignalSpy ticks(&Traffic()->Repeat(), &TRepeatSender::Tick);
        StartRepeating(20);
        QVERIFY(Traffic()->Repeat().Running());
        QLineEdit* box = form_->edtCommand->lineEdit();
        QTest::mouseClick(box, Qt::LeftButton);
        const QString typed = QStringLiteral("0304050607");
        for (const QChar c : typed) {
            QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
            // At least one tick between two keys.
            const auto before = ticks.count();
            QTRY_VERIFY_WITH_TIMEOUT(ticks.count() > before, EVENT_BOUND_MS);
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!Traffic()->Repeat().Running());
        QCOMPARE(box->text(), typed);
        QVERIFY(box->hasFocus());
        QCOMPARE(Grid()->Cells(COL_COMMAND, 1), QStringLiteral("01 02"));
        QCOMPARE(Grid()->Row(), 1);
        QCOMPARE(boxes_->Texts(), QStringList());
    }

    // "Repeat" sends at once, not one period later.
    void theFirstSendGoesAtOnce() {
        MakeWindow();
        boxes_->Clear();
        testsupport::NullModemPair pair;
        OpenPort(pair);
        form_->edtCommand->setEditText(QStringLiteral("A5"));
        StartRepeating(3600000);
        QCOMPARE(pair.ReadPeer(1, std::chrono::milliseconds(EVENT_BOUND_MS)), std::string("\xA5"));
        QTest::mouseClick(Pane()->RepeatButton, Qt::LeftButton);
        QVERIFY(!Traffic()->Repeat().Running());
    }

    // With no port open, the first refused send ends the repetition, with its notice.
    void aRefusedSendStopsIt() {
        MakeWindow(); // COM1 is refused here: no port is open
        boxes_->Clear();
        form_->edtCommand->setEditText(QStringLiteral("01"));
        StartRepeating(5);
        QVERIFY(!Traffic()->Repeat().Running()); // its first tick comes at once
        QCOMPARE(Notice(), QStringLiteral("Nothing was sent: no port is open."));
        QVERIFY(!Pane()->RepeatButton->isChecked());
        QCOMPARE(boxes_->Texts(), QStringList());
    }

    // The real error box is modal: it runs an event loop of its own while it waits for
    // the operator, and the period's ticks fall due inside it. A bad command still gives
    // one box, not one a period.
    void aModalErrorBoxOpensOnlyOnce() {
        MakeWindow();
        boxes_->Clear();
        constexpr int PERIOD_MS = 5;
        constexpr int PERIODS_OPEN = 6;
        int open = 0;
        int deepest = 0;
        const TErrorBoxHook capture = SetErrorBoxHook({});
        SetErrorBoxHook([&](const QString& caption, const QString& text) {
            capture(caption, text);
            deepest = std::max(deepest, ++open);
            // Open for a few periods, counted by a timer of the same period as the repeat's.
            if (open < 4) {
                QEventLoop modal;
                QTimer period;
                int periods = 0;
                QObject::connect(&period, &QTimer::timeout, &modal, [&] {
                    if (++periods == PERIODS_OPEN)
                        modal.quit();
                });
                period.start(PERIOD_MS);
                modal.exec();
            }
            --open;
        });
        form_->edtCommand->setEditText(QStringLiteral("0G"));
        StartRepeating(PERIOD_MS);
        SetErrorBoxHook(capture);
        QVERIFY(!Traffic()->Repeat().Running());
        QCOMPARE(deepest, 1);
        QCOMPARE(boxes_->Texts(),
                 QStringList{QStringLiteral("'$0G' is not a valid integer value.")});
    }

    // A lost port ends it, and the port's return does not bring it back; nor does a close
    // and reopen by the operator.
    void aLostOrClosedPortEndsItForGood() {
        MakeWindow();
        boxes_->Clear();
        const windowtest::OnePlace place(Path(QStringLiteral("sys")));
        const QString link = Path(QStringLiteral("adapter"));
        auto first = std::make_unique<testsupport::NullModemPair>();
        place.Add(*first);
        PointLink(link, *first);
        form_->ComboBox1->setEditText(link);
        QTest::mouseClick(form_->btnOpen, Qt::LeftButton);
        QVERIFY2(form_->Comm1()->Opened(),
                 qPrintable(boxes_->Texts().join('\n') + QLatin1Char('\n') + Notice()));
        form_->edtCommand->setEditText(QStringLiteral("5A"));
        StartRepeating(20);
        QVERIFY2(Traffic()->Repeat().Running(),
                 qPrintable(boxes_->Texts().join('\n') + QLatin1Char('\n') + Notice()));
        QCOMPARE(first->ReadPeer(1, std::chrono::milliseconds(EVENT_BOUND_MS)),
                 std::string("\x5A"));
        place.Remove(*first);
        first->ClosePeer();
        QTRY_COMPARE_WITH_TIMEOUT(form_->Label3->text(), link + QStringLiteral("   Lost"),
                                  EVENT_BOUND_MS);
        QVERIFY(!Traffic()->Repeat().Running());

        // The same adapter, plugged in again where it was.
        testsupport::NullModemPair second;
        place.Add(second);
        PointLink(link, second);
        QTRY_COMPARE_WITH_TIMEOUT(form_->Label3->text(), link + QStringLiteral("   Opened"),
                                  EVENT_BOUND_MS);
        QVERIFY(!Traffic()->Repeat().Running());
        // Nothing reaches the device that now has the name.
        QCOMPARE(second.DrainPeer(300ms), std::string());

        StartRepeating(20);
        QCOMPARE(second.ReadPeer(1, std::chrono::milliseconds(EVENT_BOUND_MS)),
                 std::string("\x5A"));
        QTest::mouseClick(form_->btnClose, Qt::LeftButton);
        QVERIFY(!Traffic()->Repeat().Running());
        QTest::mouseClick(form_->btnOpen, Qt::LeftButton);
        QVERIFY(!Traffic()->Repeat().Running());
        second.DrainPeer(300ms);
        QCOMPARE(second.DrainPeer(300ms), std::string());
        QCOMPARE(boxes_->Texts(), QStringList());
    }
};

QTEST_MAIN(TRepeatSenderTest)
#include "RepeatSender_test.moc"
