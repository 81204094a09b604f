// The line status in the status bar: the line's errors and its modem lines.
#include "tests/app/lines/LinesWindow.h"

class LineStatusTest : public LinesWindow {
    Q_OBJECT

private slots:
    void lineErrorsAndModemLines() {
        using namespace platform;
        MakeWindow();
        serialtest::RegisteredDevice registered;
        serialtest::ScriptedPortDevice& device = registered.Device();
        device.SetModemStatus(MS_CTS_ON | MS_RLSD_ON);
        OpenPort(QString::fromStdString(registered.Name()));
        QLabel* errors = form_->LineStatus().ErrorsLabel();
        QLabel* modem = form_->LineStatus().ModemLabel();
        QVERIFY(modem->isVisible());
        QCOMPARE(modem->text(), QStringLiteral("CTS on  DSR off  RI off  DCD on"));
        QVERIFY(!errors->isVisible()); // nothing to say yet

        const auto lineEvent = [&](DWORD mask) {
            QVERIFY(device.WaitUntil([&] { return device.EventWaitOutstanding(); }));
            QVERIFY(device.CompleteEventWait(mask));
        };
        const struct {
            DWORD Flags;
            const char* Shown;
        } reports[] = {
            {CE_FRAME, "Framing 1  Parity 0  Overrun 0  Break 0"},
            {CE_RXPARITY | CE_OVERRUN, "Framing 1  Parity 1  Overrun 1  Break 0"},
            {CE_RXOVER | CE_BREAK | CE_FRAME, "Framing 2  Parity 1  Overrun 2  Break 1"},
            {0, "Framing 2  Parity 1  Overrun 2  Break 1"}, // EV_ERR with nothing pending
        };
        for (const auto& report : reports) {
            device.SetPendingErrors(report.Flags);
            const int before = static_cast<int>(device.CountCalls("ClearCommError"));
            lineEvent(EV_ERR);
            QTRY_COMPARE(static_cast<int>(device.CountCalls("ClearCommError")), before + 1);
            QTRY_COMPARE(errors->text(), QString::fromLatin1(report.Shown));
            QVERIFY(errors->isVisible());
        }

        // DCD drops and the phone rings: reported as events, read at once.
        device.SetModemStatus(MS_RING_ON);
        lineEvent(EV_RLSD | EV_RING);
        QTRY_COMPARE(modem->text(), QStringLiteral("CTS off  DSR off  RI on  DCD off"));
        // CTS and DSR change with no event: the device tells of the change, and nothing
        // reads the lines now and then.
        QVERIFY(!form_->LineStatus().ReadsModemLinesPeriodically());
        device.SetModemStatus(MS_CTS_ON | MS_DSR_ON);
        QTRY_COMPARE(modem->text(), QStringLiteral("CTS on  DSR on  RI off  DCD off"));

        // Counted since the port was opened: a new open starts again. This time the device
        // cannot tell of changes, so the lines are read once a second.
        device.SetTellsModemChanges(false);
        QTest::mouseClick(form_->btnOpen, Qt::LeftButton);
        QVERIFY(form_->Comm1()->Opened());
        QVERIFY(!errors->isVisible());
        QCOMPARE(form_->LineStatus().Counts(), TLineStatus::TCounts{});
        QVERIFY(form_->LineStatus().ReadsModemLinesPeriodically());
        device.SetModemStatus(MS_DSR_ON);
        QTRY_COMPARE_WITH_TIMEOUT(modem->text(), QStringLiteral("CTS off  DSR on  RI off  DCD off"),
                                  5000);

        // A device without modem lines (a pseudo-terminal) shows none.
        testsupport::NullModemPair pair;
        OpenPort(QString::fromStdString(pair.PortName()));
        QVERIFY(form_->Comm1()->Opened());
        QVERIFY(!modem->isVisible());
        QVERIFY(!form_->LineStatus().ReadsModemLinesPeriodically());
        QTest::mouseClick(form_->btnClose, Qt::LeftButton);
        QVERIFY(!modem->isVisible());
    }
};

QTEST_MAIN(LineStatusTest)
#include "LineStatus_test.moc"
