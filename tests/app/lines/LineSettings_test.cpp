// The line settings as the operator meets them: the panel and its dialog, what reaches
// the device, what it did not take, and the settings remembered across a restart.
#include "tests/app/lines/LinesWindow.h"

class LineSettingsTest : public LinesWindow {
    Q_OBJECT

private slots:
    void describedDefaults() {
        MakeWindow();
        QCOMPARE(form_->LinePanel().Button()->text(), QStringLiteral("9600 8N1"));
        QVERIFY(!form_->LinePanel().Note()->isVisible());
        // A user who never opens the settings keeps the window's values and writes nothing.
        QVERIFY(!QFile::exists(form_->UserSettings().FileName()));
        testsupport::NullModemPair pair;
        OpenPort(QString::fromStdString(pair.PortName()));
        const serialtest::PeerLine line = serialtest::ReadPeerLine(pair.PeerFd());
        QCOMPARE(line.BaudRate, 9600u);
        QCOMPARE(line.StopBits, 1);
        QVERIFY(!line.Crtscts && !line.Ixon && !line.Ixoff);
        QCOMPARE(form_->LinePanel().Button()->text(), QStringLiteral("9600 8N1"));
        QVERIFY(form_->LinePanel().Note()->text().isEmpty());
    }

    void farEndSeesTheRate_data() {
        QTest::addColumn<std::uint32_t>("rate");
        QTest::newRow("115200") << std::uint32_t{115200};
        QTest::newRow("non-standard 250000") << std::uint32_t{250000};
        QTest::newRow("back to 9600") << std::uint32_t{9600};
    }
    void farEndSeesTheRate() {
        QFETCH(std::uint32_t, rate);
        MakeWindow();
        testsupport::NullModemPair pair;
        OpenPort(QString::fromStdString(pair.PortName()));
        QVERIFY(form_->Comm1()->Opened());
        // Some other rate first, so that the one under test is a change on an open port.
        TLineSettings other;
        other.BaudRate = 57600;
        TLineSettingsDialog* dialog = OpenDialogByClick();
        QVERIFY(dialog);
        Choose(dialog, other);
        QCOMPARE(serialtest::ReadPeerLine(pair.PeerFd()).BaudRate, 57600u);

        TLineSettings chosen;
        chosen.BaudRate = rate;
        // The key opens the same dialog.
        QTest::keyClick(form_.get(), Qt::Key_B, Qt::ControlModifier);
        QVERIFY(dialog->isVisible());
        Choose(dialog, chosen);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(serialtest::ReadPeerLine(pair.PeerFd()).BaudRate, rate);
        QCOMPARE(form_->LinePanel().Button()->text(), QString::number(rate) + " 8N1");
        QVERIFY(!form_->LinePanel().Note()->isVisible());
        // Still one port, still talking.
        pair.WritePeer("\x12\x34");
        QTRY_COMPARE(form_->edtresp->Text().trimmed(), QStringLiteral("12 34"));
        QCOMPARE(boxes_->Texts().size(), 1); // the start-up box for COM1 alone
    }

    void typedRateMustBeARate() {
        MakeWindow();
        TLineSettingsDialog* dialog = OpenDialogByClick();
        QVERIFY(dialog);
        QPushButton* ok = dialog->Buttons->button(QDialogButtonBox::Ok);
        dialog->cbBaudRate->lineEdit()->selectAll();
        QTest::keyClick(dialog->cbBaudRate->lineEdit(), Qt::Key_Delete);
        QVERIFY(!ok->isEnabled());
        QTest::keyClicks(dialog->cbBaudRate->lineEdit(), QStringLiteral("0"));
        QVERIFY(!ok->isEnabled());
        QTest::keyClicks(dialog->cbBaudRate->lineEdit(), QStringLiteral("x31250"));
        QCOMPARE(dialog->cbBaudRate->currentText(), QStringLiteral("031250")); // no letters
        QVERIFY(ok->isEnabled());
        QTest::mouseClick(ok, Qt::LeftButton);
        QCOMPARE(form_->UserSettings().LineSettings().BaudRate, 31250u);
        QCOMPARE(form_->Comm1()->BaudRate(), DWORD{31250});
    }

    // A pseudo-terminal carries 8 data bits and no parity whatever it is given; the
    // window says so and the port stays usable.
    void settingsNotTakenAreShown() {
        MakeWindow();
        testsupport::NullModemPair pair;
        const QString path = QString::fromStdString(pair.PortName());
        OpenPort(path);
        TLineSettings chosen;
        chosen.BaudRate = 115200;
        chosen.ByteSize = TByteSize::_7;
        chosen.Parity = TParity::Even;
        Choose(OpenDialogByClick(), chosen);
        QCOMPARE(form_->LinePanel().Button()->text(), QStringLiteral("115200 8N1"));
        QVERIFY(form_->LinePanel().Note()->isVisible());
        QCOMPARE(form_->LinePanel().Note()->text(),
                 QStringLiteral("not taken: 7 data bits, even parity"));
        QCOMPARE(serialtest::ReadPeerLine(pair.PeerFd()).BaudRate, 115200u);

        // 1.5 stop bits: Linux refuses the whole setting; the open still succeeds.
        chosen.ByteSize = TByteSize::_8;
        chosen.Parity = TParity::None;
        chosen.StopBits = TStopBits::_1_5;
        Choose(OpenDialogByClick(), chosen);
        QCOMPARE(form_->LinePanel().Note()->text(), QStringLiteral("not taken: 1.5 stop bits"));
        boxes_->Clear();
        QTest::mouseClick(form_->btnOpen, Qt::LeftButton);
        QCOMPARE(boxes_->Texts(), QStringList());
        QCOMPARE(form_->Label3->text(), path + QStringLiteral("   Opened"));
        // Opened afresh: the close put back the terminal's own settings, which the refused
        // setting leaves in place; DTR and RTS are read from the line, and a pseudo-terminal
        // has them off, as chosen.
        QCOMPARE(form_->LinePanel().Note()->text(),
                 QStringLiteral("not taken: 115200 baud, 1.5 stop bits"));
        pair.WritePeer("\x7F");
        QTRY_COMPARE(form_->edtresp->Text().trimmed(), QStringLiteral("7F"));
    }

    // What a pseudo-terminal cannot carry reaches a device that can: the scripted one.
    void settingsReachTheDevice_data() {
        QTest::addColumn<TLineSettings>("chosen");
        QTest::addColumn<DWORD>("flags");
        QTest::addColumn<QString>("summary");
        const auto make = [](std::uint32_t baud, TByteSize size, TParity parity, TStopBits stop,
                             TFlowControl flow, bool dtr, bool rts) {
            TLineSettings s;
            s.BaudRate = baud;
            s.ByteSize = size;
            s.Parity = parity;
            s.StopBits = stop;
            s.Flow = flow;
            s.Dtr = dtr;
            s.Rts = rts;
            return s;
        };
        const DWORD rtsOn = platform::RTS_CONTROL_ENABLE << DCB::fRtsControlShift;
        const DWORD rtsFlow = platform::RTS_CONTROL_HANDSHAKE << DCB::fRtsControlShift;
        const DWORD dtrOn = platform::DTR_CONTROL_ENABLE << DCB::fDtrControlShift;
        QTest::newRow("7E1") << make(19200, TByteSize::_7, TParity::Even, TStopBits::_1,
                                     TFlowControl::None, false, false)
                             << (DCB::fBinary | DCB::fParity) << "19200 7E1";
        QTest::newRow("5O2 DTR") << make(300, TByteSize::_5, TParity::Odd, TStopBits::_2,
                                         TFlowControl::None, true, false)
                                 << (DCB::fBinary | DCB::fParity | dtrOn) << "300 5O2 DTR";
        QTest::newRow("6M1.5 RTS") << make(1200, TByteSize::_6, TParity::Mark, TStopBits::_1_5,
                                           TFlowControl::None, false, true)
                                   << (DCB::fBinary | DCB::fParity | rtsOn) << "1200 6M1.5 RTS";
        QTest::newRow("8S1 RTS/CTS")
            << make(115200, TByteSize::_8, TParity::Space, TStopBits::_1, TFlowControl::RtsCts,
                    true, true)
            << (DCB::fBinary | DCB::fParity | DCB::fOutxCtsFlow | dtrOn | rtsFlow)
            << "115200 8S1 RTS/CTS DTR";
        QTest::newRow("8N1 XON/XOFF")
            << make(921600, TByteSize::_8, TParity::None, TStopBits::_1, TFlowControl::XonXoff,
                    false, true)
            << (DCB::fBinary | DCB::fTXContinueOnXoff | DCB::fOutX | DCB::fInX | rtsOn)
            << "921600 8N1 XON/XOFF RTS";
    }
    void settingsReachTheDevice() {
        QFETCH(TLineSettings, chosen);
        QFETCH(DWORD, flags);
        QFETCH(QString, summary);
        MakeWindow();
        serialtest::RegisteredDevice registered;
        OpenPort(QString::fromStdString(registered.Name()));
        QVERIFY(form_->Comm1()->Opened());
        // Odd to even and the like must reach the device too, though the component only
        // stores a new parity: start from a parity of the same kind.
        TLineSettings before = chosen;
        before.Parity = chosen.Parity == TParity::None  ? TParity::None
                        : chosen.Parity == TParity::Odd ? TParity::Even
                                                        : TParity::Odd;
        Choose(OpenDialogByClick(), before);
        Choose(OpenDialogByClick(), chosen);

        const DCB dcb = registered.Device().State();
        QCOMPARE(dcb.BaudRate, DWORD{chosen.BaudRate});
        QCOMPARE(int{dcb.ByteSize}, static_cast<int>(chosen.ByteSize) + 5);
        QCOMPARE(int{dcb.Parity}, static_cast<int>(chosen.Parity));
        QCOMPARE(int{dcb.StopBits}, static_cast<int>(chosen.StopBits));
        QCOMPARE(dcb.Flags, flags);
        QCOMPARE(form_->LinePanel().Button()->text(), summary);
        QVERIFY(!form_->LinePanel().Note()->isVisible());
    }

    void rememberedAcrossARestart() {
        MakeWindow();
        testsupport::NullModemPair pair;
        // A link its maker keeps names the same virtual device at the next start.
        const QString path = Path(QStringLiteral("ttyVirtual"));
        PointLink(path, pair);
        OpenPort(path);
        TLineSettings chosen;
        chosen.BaudRate = 230400;
        chosen.StopBits = TStopBits::_2;
        chosen.Flow = TFlowControl::RtsCts;
        chosen.Dtr = true;
        Choose(OpenDialogByClick(), chosen, false);
        QCOMPARE(serialtest::ReadPeerLine(pair.PeerFd()).StopBits, 2);
        form_->close();
        form_.reset();
        // Closed, the terminal is as it was found.
        QCOMPARE(serialtest::ReadPeerLine(pair.PeerFd()).StopBits, 1);

        // "sys.ini" keeps its three lines; the rest lives in the user's folder.
        QCOMPARE(ReadBytes(SettingsFile()), QByteArray("\r\n1\r\n1\r\n"));
        boxes_->Clear();
        MakeWindow();
        QCOMPARE(boxes_->Texts(), QStringList()); // no COM1 box: the remembered port opened
        QCOMPARE(form_->Label3->text(), path + QStringLiteral("   Opened"));
        QCOMPARE(form_->UserSettings().LineSettings(), chosen);
        QVERIFY(!form_->UserSettings().ReopenOnReturn());
        const serialtest::PeerLine line = serialtest::ReadPeerLine(pair.PeerFd());
        QCOMPARE(line.BaudRate, 230400u);
        QCOMPARE(line.StopBits, 2);
        QVERIFY(line.Crtscts);
        // A pseudo-terminal has no DTR line to raise: the line shows it off.
        QCOMPARE(form_->LinePanel().Button()->text(), QStringLiteral("230400 8N2 RTS/CTS"));
        QCOMPARE(form_->LinePanel().Note()->text(), QStringLiteral("not taken: DTR on"));
        TLineSettingsDialog* dialog = OpenDialogByClick();
        QCOMPARE(dialog->Values(), chosen);
        QVERIFY(!dialog->chkReopen->isChecked());
        dialog->reject();
    }

    // A rate outside what a driver takes is refused in the dialog, saying why, and one
    // stored by hand reads as the window's own.
    void aBaudRateNoDriverTakesIsRefused() {
        MakeWindow();
        TLineSettingsDialog* dialog = OpenDialogByClick();
        QVERIFY(dialog);
        for (const char* rate : {"5000000", "4294967295", "49"}) {
            dialog->cbBaudRate->lineEdit()->selectAll();
            QTest::keyClicks(dialog->cbBaudRate->lineEdit(), QString::fromLatin1(rate));
            QVERIFY2(!dialog->Buttons->button(QDialogButtonBox::Ok)->isEnabled(), rate);
            QVERIFY(dialog->lblBaudRateProblem->isVisible());
            QCOMPARE(dialog->lblBaudRateProblem->text(),
                     QStringLiteral("The baud rate must be between 50 and 4000000."));
        }
        dialog->cbBaudRate->lineEdit()->selectAll();
        QTest::keyClicks(dialog->cbBaudRate->lineEdit(), QStringLiteral("4000000"));
        QVERIFY(dialog->Buttons->button(QDialogButtonBox::Ok)->isEnabled());
        QVERIFY(!dialog->lblBaudRateProblem->isVisible());
        dialog->reject();
        form_.reset();

        const QString folder = Path(QStringLiteral("config/keldora"));
        QVERIFY(QDir().mkpath(folder));
        QFile file(folder + QStringLiteral("/keldora.conf"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[line]\nbaudRate=4294967295\n");
        file.close();
        MakeWindow();
        QCOMPARE(form_->UserSettings().LineSettings().BaudRate, 9600u);
        QCOMPARE(form_->Comm1()->BaudRate(), DWORD{9600});
    }

    // A hand-edited or damaged settings file gives the described values for what it spoils.
    void unreadableSettingsReadAsTheWindowsOwn() {
        const QString folder = Path(QStringLiteral("config/keldora"));
        QVERIFY(QDir().mkpath(folder));
        QFile file(folder + QStringLiteral("/keldora.conf"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[line]\nbaudRate=fast\ndataBits=9\nparity=sideways\nstopBits=3\n"
                   "flowControl=yes\ndtr=true\n");
        file.close();
        MakeWindow();
        TLineSettings expected;
        expected.Dtr = true; // the one readable value
        QCOMPARE(form_->UserSettings().LineSettings(), expected);
        QCOMPARE(form_->LinePanel().Button()->text(), QStringLiteral("9600 8N1 DTR"));
        QCOMPARE(form_->Comm1()->DtrControl(), TDtrControl::DtrEnable);
        QCOMPARE(form_->Comm1()->BaudRate(), DWORD{9600});
    }

    // Close Port leaves the terminal as the window found it, as terminal programs do.
    void closePortLeavesTheTerminalAsFound() {
        MakeWindow();
        testsupport::NullModemPair pair;
        const termios found = Cooked(pair);
        OpenPort(QString::fromStdString(pair.PortName()));
        QVERIFY(form_->Comm1()->Opened());
        QVERIFY(!(SettingsOf(pair).c_lflag & ICANON));
        QTest::mouseClick(form_->btnClose, Qt::LeftButton);
        QVERIFY(!form_->Comm1()->Opened());
        QVERIFY(SameSettings(SettingsOf(pair), found));
    }
};

QTEST_MAIN(LineSettingsTest)
#include "LineSettings_test.moc"
