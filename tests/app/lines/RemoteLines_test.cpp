// The window with a port on a serial server, as the operator meets it: the server's address
// typed in the port box and opened, the line settings carried to the served line, bytes both
// ways, the server going away and coming back, and a server that refuses. A real ser2net on
// the loopback serves pseudo-terminals whose far ends the test holds.
#include "app/lines/LinePanel.h"
#include "app/lines/LineSettingsDialog.h"
#include "app/lines/PortReturnWatch.h"
#include "app/widgets/TBitBtn.h"
#include "app/widgets/TRichEdit.h"
#include "serial/TComm.h"
#include "tests/app/WindowTestSupport.h"
#include "tests/support/PeerLine.h"
#include "tests/support/SerialServer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <memory>

// Each test gets a window fixture and a server of its own from init. A window test calls
// MakeWindow itself, opens a port through TypeAndOpen, then compares what the window shows with
// what the far end of the served line sees. Waiting is done only where bytes or events come from
// outside; what a click brings about is checked straight after it.
class RemoteLinesTest : public QObject, windowtest::WindowFixture {
    Q_OBJECT

private:
    // Works the port box as the operator does, by keys and a click. The old text is selected and
    // deleted first, since the box may already hold a name and the typed one has to stand alone.
    // Callers read the status label right after this returns, so the click has to finish the
    // opening.
    void TypeAndOpen(const QString& name) {
        QLineEdit* edit = form_->ComboBox1->lineEdit();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, name);
        QTest::mouseClick(form_->btnOpen, Qt::LeftButton);
    }

    // Relies on the dialog staying open after the click on the panel's button returns, so it can
    // be filled in here. Selecting the old rate lets the typed digits replace it. Ticking
    // chkReopen serves serverGoneIsLostAndItsReturnReopens, which needs the port watched after a
    // loss.
    void ChooseRate(std::uint32_t rate) {
        QTest::mouseClick(form_->LinePanel().Button(), Qt::LeftButton);
        TLineSettingsDialog* dialog = form_->LinePanel().Dialog();
        QVERIFY(dialog->isVisible());
        dialog->cbBaudRate->lineEdit()->selectAll();
        QTest::keyClicks(dialog->cbBaudRate->lineEdit(), QString::number(rate));
        dialog->chkReopen->setChecked(true);
        QTest::mouseClick(dialog->Buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    }

    void Send(const QString& hex) {
        form_->edtCommand->setEditText(hex);
        QTest::mouseClick(form_->btnRun, Qt::LeftButton);
    }

    // Made anew in init and dropped in cleanup after the window fixture, so no test inherits a
    // stopped server or a changed line.
    std::unique_ptr<testsupport::SerialServer> server_;

private slots:
    void initTestCase() {
        QString why;
        // A skip raised in initTestCase skips every test of the class, so a machine without the
        // means reports skips, not failures.
        if (!windowtest::PrepareWindowTests(&why))
            QSKIP(qPrintable(why));
        if (!testsupport::SerialServer::Available())
            QSKIP("ser2net is not installed");
    }

    void init() {
        QVERIFY(InitWindowFixture());
        server_ = std::make_unique<testsupport::SerialServer>();
    }
    void cleanup() {
        // The fixture is cleaned up while the server still exists; in the other order a window
        // with its port open would meet a vanished server during teardown.
        CleanupWindowFixture();
        server_.reset();
    }

    void typedServerAddressOpensAndCarriesTheLine() {
        MakeWindow();
        // Emptied here so that the later comparison with an empty list covers just the boxes
        // raised by the opening.
        boxes_->Clear();
        const QString name = QString::fromStdString(server_->Rfc2217Name());
        TypeAndOpen(name);
        QCOMPARE(boxes_->Texts(), QStringList());
        QCOMPARE(form_->Label3->text(), name + QStringLiteral("   Opened"));
        QVERIFY(form_->Comm1()->Opened());

        ChooseRate(115200);
        // Read at the far end of the pseudo-terminal, which proves that the rate reached the
        // served line and not just the window.
        QCOMPARE(serialtest::ReadPeerLine(server_->Rfc2217Line().PeerFd()).BaudRate, 115200u);
        QCOMPARE(form_->LinePanel().Button()->text(), QStringLiteral("115200 8N1"));
        QVERIFY(!form_->LinePanel().Note()->isVisible());

        // FF is the telnet escape byte, on which RFC 2217 builds, and travels doubled: 01 FF 02
        // goes out as 01 FF FF 02. The peer must read three bytes again, and the FF sent back
        // below must likewise show once.
        Send(QStringLiteral("01 FF 02"));
        QCOMPARE(server_->Rfc2217Line().ReadPeer(3), std::string("\x01\xff\x02"));
        server_->Rfc2217Line().WritePeer("\xff\x12");
        QTRY_COMPARE_WITH_TIMEOUT(form_->edtresp->Text().trimmed(), QStringLiteral("FF 12"),
                                  windowtest::EVENT_BOUND_MS);
    }

    void rawTcpSettingsAreTheServers() {
        MakeWindow();
        const QString name = QString::fromStdString(server_->TcpName());
        TypeAndOpen(name);
        QCOMPARE(form_->Label3->text(), name + QStringLiteral("   Opened"));
        // A raw TCP connection carries data bytes alone, with no way to pass a rate or parity, so
        // the panel shows this note, which stays hidden for an RFC 2217 name.
        QVERIFY(form_->LinePanel().Note()->isVisible());
        QCOMPARE(form_->LinePanel().Note()->text(), QStringLiteral("set by the server"));
        server_->TcpLine().WritePeer("\x7f");
        QTRY_COMPARE_WITH_TIMEOUT(form_->edtresp->Text().trimmed(), QStringLiteral("7F"),
                                  windowtest::EVENT_BOUND_MS);
    }

    void serverGoneIsLostAndItsReturnReopens() {
        MakeWindow();
        boxes_->Clear();
        const QString name = QString::fromStdString(server_->Rfc2217Name());
        TypeAndOpen(name);
        QVERIFY(form_->Comm1()->Opened());
        ChooseRate(57600); // also keeps reopening on return on

        server_->Stop();
        QTRY_COMPARE_WITH_TIMEOUT(form_->Label3->text(), name + QStringLiteral("   Lost"),
                                  windowtest::EVENT_BOUND_MS);
        // Checked before the server starts again, so that the reopening below is the work of the
        // watch.
        QVERIFY(form_->PortReturnWatch().Watching());
        server_->Start();
        QTRY_COMPARE_WITH_TIMEOUT(form_->Label3->text(), name + QStringLiteral("   Opened"),
                                  windowtest::EVENT_BOUND_MS);
        QVERIFY(!form_->PortReturnWatch().Watching());
        // The rate chosen before the loss has to be applied again by the reopening, without
        // another visit to the dialog.
        QCOMPARE(serialtest::ReadPeerLine(server_->Rfc2217Line().PeerFd()).BaudRate, 57600u);
        server_->Rfc2217Line().WritePeer("\xab");
        QTRY_COMPARE_WITH_TIMEOUT(form_->edtresp->Text().trimmed(), QStringLiteral("AB"),
                                  windowtest::EVENT_BOUND_MS);
        QCOMPARE(boxes_->Texts(), QStringList());
    }

    void rememberedServerOpensAtTheNextStart() {
        MakeWindow();
        const QString name = QString::fromStdString(server_->Rfc2217Name());
        TypeAndOpen(name);
        QVERIFY(form_->Comm1()->Opened());
        form_->close();
        form_.reset();
        // The second window opens the port while it is being made, and its label is compared
        // without a retry, so the server must have let go of the first connection by then.
        server_->WaitUntilReleased();
        boxes_->Clear();
        MakeWindow();
        QCOMPARE(boxes_->Texts(), QStringList());
        QCOMPARE(form_->Label3->text(), name + QStringLiteral("   Opened"));
        server_->Rfc2217Line().WritePeer("\x42");
        QTRY_COMPARE_WITH_TIMEOUT(form_->edtresp->Text().trimmed(), QStringLiteral("42"),
                                  windowtest::EVENT_BOUND_MS);
    }

    // While the server stays away the reopens come further apart, up to half a minute, and
    // nothing else runs meanwhile.
    void reopeningBacksOff() {
        TPortReturnWatch watch;
        QSignalSpy returned(&watch, &TPortReturnWatch::Returned);
        // The timer is reached as a child object so that the pauses can be read from its interval;
        // just the first one is really waited out.
        auto* timer = watch.findChild<QTimer*>();
        QVERIFY(timer);
        watch.WatchByReopening();
        QVERIFY(watch.Watching());
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 1000);
        QVERIFY(returned.wait(windowtest::EVENT_BOUND_MS));
        // The timer does not repeat by itself: after Returned the next attempt waits for a call to
        // RetrySoon.
        QVERIFY(!timer->isActive());
        // Each call doubles the pause: 1000 gives 2000, and so on to 16000. Doubling that would
        // give 32000, so it is held at 30000, and the second 30000 shows that it stays there.
        for (const int pause : {2000, 4000, 8000, 16000, 30000, 30000}) {
            watch.RetrySoon();
            QVERIFY(timer->isActive());
            QCOMPARE(timer->interval(), pause);
        }
        watch.Stop();
        QVERIFY(!timer->isActive());
        QVERIFY(!watch.Watching());
        // A new watch starts again from the first pause.
        watch.WatchByReopening();
        QCOMPARE(timer->interval(), 1000);
    }

    void refusedServerSaysWhy() {
        MakeWindow();
        boxes_->Clear();
        // With nothing listening on the port, the loopback refuses at once, so the result can be
        // compared without waiting.
        const std::uint16_t port = testsupport::FreeLoopbackPort();
        const QString name = QStringLiteral("tcp://127.0.0.1:%1").arg(port);
        TypeAndOpen(name);
        QCOMPARE(boxes_->Texts(), QStringList{QStringLiteral("Error opening serial port.")});
        QVERIFY(!form_->Comm1()->Opened());
        // Why, in the status bar.
        QCOMPARE(form_->StatusBar1Panel1->text(), name + QStringLiteral(": connection refused"));
    }
};

QTEST_MAIN(RemoteLinesTest)
#include "RemoteLines_test.moc"
