// The window's start, its ports and its end as the operator meets them: COM1 at start,
// opening and closing ports, a send refused without a port, a port whose device went away.
#include "platform/FaultInjection.h"
#include "tests/app/form/FormWindow.h"
#include "tests/support/ScriptedPortDevice.h"

class TForm1Test : public FormWindow {
    Q_OBJECT

private slots:
    void startsWithoutCom1() {
        MakeWindow();
        // One box, shown before the window appeared, then the window with the port closed.
        QCOMPARE(boxes_->Texts(), QStringList{QStringLiteral("Error opening serial port.")});
        QVERIFY(!boxes_->Boxes()[0].WindowVisible);
        QCOMPARE(boxes_->Boxes()[0].Caption,
                 ApplicationTitle(QCoreApplication::applicationFilePath()));
        QVERIFY(form_->isVisible());
        QVERIFY(!form_->Comm1()->Opened());
        QCOMPARE(form_->Label3->text(), QString());
        QStringList stored;
        for (int i = 0; i < form_->ComboBox1->count(); ++i)
            stored << form_->ComboBox1->itemText(i);
        QCOMPARE(stored,
                 (QStringList{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"}));
        QCOMPARE(form_->ComboBox1->currentText(), QStringLiteral("COM1"));
        QVERIFY(form_->ComboBox1->isEditable());

        // The other start values.
        QCOMPARE(form_->windowTitle(), QStringLiteral("KELDORA 1.0"));
        QVERIFY(form_->CheckBox1->isChecked());
        QVERIFY(form_->CheckBox2->isChecked());
        QCOMPARE(form_->edtCommand->currentText(), QString());
        QCOMPARE(form_->edtresp->Text(), QStringLiteral("\n"));
        QCOMPARE(form_->Shape1->BrushColor(), form_->Shape1->palette().color(QPalette::Dark));
        QCOMPARE(form_->Shape1->PenColor(), QColor(128, 128, 0));
        QCOMPARE(form_->StringGrid1->RowCount(), 2);
        QCOMPARE(form_->StringGrid1->FixedRows(), 1);
        // Why COM1 did not open, where the hint would be: the box keeps its described text.
        struct stat com1 {};
        QCOMPARE(form_->StatusBar1Panel1->text(),
                 ::stat("/dev/ttyS0", &com1) == 0
                     ? QStringLiteral("/dev/ttyS0: refused: it is the machine's console")
                     : QStringLiteral("/dev/ttyS0: no such device"));
        QCOMPARE(form_->Comm1()->Name(), std::string("Comm1"));
    }

    // Where COM1 opens (a device at the platform boundary stands in for it), the list
    // becomes the machine's ports and Comm1 carries the stored line settings.
    void startsWithCom1() {
        // The factory hands out this same object, so the test can ask the device afterwards which
        // settings and calls reached it. It has to be registered before MakeWindow(), since the
        // window tries COM1 while it is being made.
        auto device = std::make_shared<serialtest::ScriptedPortDevice>();
        platform::testing::RegisterPortDevice("COM1", [device] { return device; });
        // Undone in a destructor because a failing QCOMPARE returns from the middle of the test.
        // If COM1 stayed registered, later tests that count on it failing to open would go wrong.
        struct Unregister {
            ~Unregister() { platform::testing::UnregisterPortDevice("COM1"); }
        } unregister;
        MakeWindow();

        QCOMPARE(boxes_->Texts(), QStringList());
        QVERIFY(form_->Comm1()->Opened());
        QCOMPARE(form_->Label3->text(), QStringLiteral("COM1   Opened"));
        QStringList machine;
        for (const std::string& name : platform::EnumerateSerialPorts())
            machine << QString::fromStdString(name);
        QStringList listed;
        for (int i = 0; i < form_->ComboBox1->count(); ++i)
            listed << form_->ComboBox1->itemText(i);
        // Compared with what the platform reports at this moment, so the test holds on a machine
        // with any number of ports, even none. The box is editable, so its text can remain "COM1"
        // although the list need not contain that name.
        QCOMPARE(listed, machine);
        QCOMPARE(form_->ComboBox1->currentText(), QStringLiteral("COM1"));

        // Read from the device, not from the component, so this shows that the settings were
        // actually applied to the port. Flags is compared as a whole: one further flag set would
        // fail the test.
        const platform::DCB dcb = device->State();
        QCOMPARE(dcb.BaudRate, platform::DWORD{9600});
        QCOMPARE(dcb.ByteSize, platform::BYTE{8});
        QCOMPARE(dcb.Parity, platform::NOPARITY);
        QCOMPARE(dcb.StopBits, platform::ONESTOPBIT);
        QCOMPARE(dcb.Flags, platform::DCB::fBinary); // no flow control, DTR and RTS off
        QCOMPARE(dcb.XonLim, platform::WORD{500});
        QCOMPARE(dcb.XoffLim, platform::WORD{500});
        QCOMPARE(dcb.XonChar, char{17});
        QCOMPARE(dcb.XoffChar, char{19});
        const platform::COMMTIMEOUTS timeouts = device->Timeouts();
        // In the Win32 meaning of these fields, a gap of 100 ms between two bytes ends a read, and
        // a constant of zero adds no fixed part to the total time allowed.
        QCOMPARE(timeouts.ReadIntervalTimeout, platform::DWORD{100});
        QCOMPARE(timeouts.ReadTotalTimeoutConstant, platform::DWORD{0});
        QCOMPARE(timeouts.WriteTotalTimeoutConstant, platform::DWORD{0});

        // Closed and destroyed once, however often the window is asked to close.
        form_->close();
        form_->close();
        // Closing destroys the component but not the form, which the fixture still holds, so
        // Comm1() can be asked and gives null. The second close() above has to cope with that null
        // as well.
        QVERIFY(form_->Comm1() == nullptr);
        QCOMPARE(device->CountCalls("Close"), std::size_t{1});
        QCOMPARE(boxes_->Texts(), QStringList());
    }

    // Open by a typed path, reopen it, fail on another name, close.
    void openAndClosePorts() {
        MakeWindow();
        boxes_->Clear();
        testsupport::NullModemPair pair;
        const QString path = QString::fromStdString(pair.PortName());

        // Blanks and a tab around the typed name are dropped before it is used: CommName() and the
        // label below both show the bare path.
        OpenPort(QStringLiteral("  ") + path + QStringLiteral(" \t"));
        QCOMPARE(boxes_->Texts(), QStringList());
        QVERIFY(form_->Comm1()->Opened());
        QCOMPARE(QString::fromStdString(form_->Comm1()->CommName()), path);
        QCOMPARE(form_->Label3->text(), path + QStringLiteral("   Opened"));

        // The same name again: closed first, so it opens again without complaint.
        QTest::mouseClick(form_->btnOpen, Qt::LeftButton);
        QCOMPARE(boxes_->Texts(), QStringList());
        QVERIFY(form_->Comm1()->Opened());

        // A name that cannot be opened: box, no port open, the label as it was.
        OpenPort(dir_->filePath(QStringLiteral("no-such-port")));
        QCOMPARE(boxes_->Texts(), QStringList{QStringLiteral("Error opening serial port.")});
        QVERIFY(!form_->Comm1()->Opened());
        QCOMPARE(form_->Label3->text(), path + QStringLiteral("   Opened"));

        // "Close Port" names the port last set, open or not.
        QTest::mouseClick(form_->btnClose, Qt::LeftButton);
        // The failed open had already replaced the port's name, so the label moves from the first
        // path to the one that never opened. Closing a port that is not open raises nothing, and
        // the box count stays at the one from the failed open.
        QCOMPARE(form_->Label3->text(),
                 dir_->filePath(QStringLiteral("no-such-port")) + QStringLiteral("   Closed"));
        QCOMPARE(boxes_->Texts().size(), 1);
    }

    void closePortWithNothingOpen() {
        MakeWindow();
        boxes_->Clear();
        QTest::mouseClick(form_->btnClose, Qt::LeftButton);
        // COM1 is named although it never opened, because the attempt at start-up left it as the
        // port's name.
        QCOMPARE(form_->Label3->text(), QStringLiteral("COM1   Closed"));
        QCOMPARE(boxes_->Texts(), QStringList());
    }

    void exitAndCloseBoxAlike_data() {
        QTest::addColumn<bool>("exitButton");
        QTest::newRow("Exit") << true;
        QTest::newRow("close box") << false;
    }

    // Runs once for each way out and checks the same results: window hidden, component gone,
    // settings written and port released.
    void exitAndCloseBoxAlike() {
        QFETCH(bool, exitButton);
        MakeWindow();
        boxes_->Clear();
        testsupport::NullModemPair pair;
        OpenPort(QString::fromStdString(pair.PortName()));
        QVERIFY(form_->Comm1()->Opened());
        // Unticked so that the saved file differs from the start values; otherwise the last line
        // would not show that the box's real state was written.
        QTest::mouseClick(form_->CheckBox2, Qt::LeftButton);
        QVERIFY(!form_->CheckBox2->isChecked());

        if (exitButton)
            QTest::mouseClick(form_->CloseB, Qt::LeftButton);
        else
            form_->close();

        QVERIFY(!form_->isVisible());
        QVERIFY(form_->Comm1() == nullptr);
        // Three lines: the command file in use, empty here because none was opened, then CheckBox1
        // as 1 and CheckBox2 as 0. firstShowReadsSettings reads the same order back, so the two
        // sides have to change together.
        QCOMPARE(ReadFileBytes(SettingsFile()), QByteArray("\r\n1\r\n0\r\n"));
        // The port is free again: a component of our own can have it.
        TComm other(nullptr);
        other.SetCommName(pair.PortName());
        other.OpenPort();
        other.ClosePort();
        QCOMPARE(boxes_->Texts(), QStringList());
    }

    // A refused send leaves the lamp red and says why in the status bar, without a box
    // that would take the focus; the next send that reaches the port brings the hint back.
    void runRefusedWithNoPortOpenSaysSo_data() {
        QTest::addColumn<QString>("command");
        QTest::newRow("a command") << QStringLiteral("01 02");
        QTest::newRow("an empty box") << QString(); // not open comes before empty
    }

    void runRefusedWithNoPortOpenSaysSo() {
        QFETCH(QString, command);
        MakeWindow();
        boxes_->Clear();
        form_->edtCommand->setEditText(command);
        LampRecorder lamp(form_->Shape1);
        QTest::mouseClick(form_->btnRun, Qt::LeftButton);
        QCOMPARE(lamp.Seen(), std::vector<QColor>{Red});
        QCOMPARE(form_->StatusBar1Panel1->text(),
                 QStringLiteral("Nothing was sent: no port is open."));
        QCOMPARE(boxes_->Texts(), QStringList());
        QCOMPARE(QApplication::focusWidget(), form_->btnRun);

        testsupport::NullModemPair pair;
        OpenPort(QString::fromStdString(pair.PortName()));
        QCOMPARE(form_->StatusBar1Panel1->text(), Hint);
        form_->edtCommand->setEditText(QStringLiteral("01 02"));
        QTest::mouseClick(form_->btnRun, Qt::LeftButton);
        QCOMPARE(QByteArray::fromStdString(pair.ReadPeer(2)), Bytes({0x01, 0x02}));
        QCOMPARE(lamp.Seen(), (std::vector<QColor>{Red, Lime}));
    }

    void runWithAnEmptyBoxOnAnOpenPortSendsNothingQuietly() {
        MakeWindow();
        boxes_->Clear();
        testsupport::NullModemPair pair;
        OpenPort(QString::fromStdString(pair.PortName()));
        const QString hint = form_->StatusBar1Panel1->text();
        // Blanks alone give no bytes, yet with a port open this counts as a send that worked: the
        // lamp ends at Lime and the focus goes back to the grid.
        form_->edtCommand->setEditText(QStringLiteral(" \t "));
        LampRecorder lamp(form_->Shape1);
        QTest::mouseClick(form_->btnRun, Qt::LeftButton);
        QCOMPARE(lamp.Seen(), (std::vector<QColor>{Red, Lime}));
        QCOMPARE(form_->StatusBar1Panel1->text(), hint);
        QCOMPARE(QApplication::focusWidget(), form_->StringGrid1);
        QVERIFY(pair.DrainPeer(200ms).empty());
        QCOMPARE(boxes_->Texts(), QStringList());
    }

    // The device goes away: the far end of the line closes while the port is open.
    void runAfterTheFarEndHasGoneSaysThePortWasLost() {
        MakeWindow();
        boxes_->Clear();
        testsupport::NullModemPair pair;
        const QString name = QString::fromStdString(pair.PortName());
        OpenPort(name);
        // After this the reader marks the port lost, and then the window closes it and changes the
        // label. The wait below accepts either stage, because Run has to give the same answer in
        // both.
        pair.ClosePeer();
        // The reader notices first; then the window closes the port and shows it lost.
        QTRY_VERIFY_WITH_TIMEOUT(form_->Comm1()->PortLost() ||
                                     form_->Label3->text() == name + QStringLiteral("   Lost"),
                                 5000);
        form_->edtCommand->setEditText(QStringLiteral("01 02"));
        LampRecorder lamp(form_->Shape1);
        QTest::mouseClick(form_->btnRun, Qt::LeftButton);
        QCOMPARE(lamp.Seen(), std::vector<QColor>{Red});
        QCOMPARE(form_->StatusBar1Panel1->text(),
                 QStringLiteral("Nothing was sent: port %1 has been lost (the device has gone "
                                "away). Open the port again.")
                     .arg(name));
        // Every further try says the same; nothing raises.
        QTest::mouseClick(form_->btnRun, Qt::LeftButton);
        QCOMPARE(lamp.Seen(), std::vector<QColor>{Red});
        QCOMPARE(boxes_->Texts(), QStringList());
    }
};

QTEST_MAIN(TForm1Test)
#include "unTest1_test.moc"
