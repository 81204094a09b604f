// A port that goes away and comes back: reopened only when the name still leads to the
// device that went away, never another program's terminal under a reused number.
#include "tests/app/lines/LinesWindow.h"

class PortReturnTest : public LinesWindow {
    Q_OBJECT

private slots:
    // A pseudo-terminal's number goes to the next terminal opened on the machine: the one
    // remembered is shown at start, and the terminal now under that number left as it is.
    void aRememberedTerminalNumberIsLeftAloneAtStart() {
        testsupport::NullModemPair other;
        termios cooked{};
        QCOMPARE(::tcgetattr(other.PeerFd(), &cooked), 0);
        cooked.c_lflag |= ICANON | ECHO;
        ::cfsetspeed(&cooked, B38400);
        QCOMPARE(::tcsetattr(other.PeerFd(), TCSANOW, &cooked), 0);
        const QString path = QString::fromStdString(other.PortName());
        const QString folder = Path(QStringLiteral("config/keldora"));
        QVERIFY(QDir().mkpath(folder));
        QFile file(folder + QStringLiteral("/keldora.conf"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[port]\nlast=" + path.toLocal8Bit() + "\nlastIdentity=\n");
        file.close();

        MakeWindow();
        QCOMPARE(boxes_->Texts(), QStringList());
        QCOMPARE(form_->ComboBox1->currentText(), path);
        QVERIFY(!form_->Comm1()->Opened());
        QCOMPARE(serialtest::ReadPeerLine(other.PeerFd()).BaudRate, 38400u);
        termios now{};
        QCOMPARE(::tcgetattr(other.PeerFd(), &now), 0);
        QVERIFY(now.c_lflag & ICANON);
    }

    // Port A's device goes away; before the window has handled the request that says so,
    // the operator opens port B. The request was A's: B stays open.
    void aLateHangupOfAnotherPortLeavesTheNewOneOpen() {
        MakeWindow();
        boxes_->Clear();
        testsupport::NullModemPair a;
        testsupport::NullModemPair b;
        OpenPort(QString::fromStdString(a.PortName()));
        QVERIFY(form_->Comm1()->Opened());
        a.ClosePeer();
        for (int i = 0; i < 1000 && !form_->Comm1()->PortLost(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        QVERIFY(form_->Comm1()->PortLost());
        const QString bPath = QString::fromStdString(b.PortName());
        OpenPort(bPath);
        b.WritePeer("\x5A");
        QTRY_COMPARE(form_->edtresp->Text().trimmed(), QStringLiteral("5A"));
        QVERIFY(form_->Comm1()->Opened());
        QCOMPARE(form_->Label3->text(), bPath + QStringLiteral("   Opened"));
        QCOMPARE(boxes_->Texts(), QStringList());
    }

    // The name already leads to another terminal when the loss is seen (another program
    // took the lost terminal's number): that terminal is not the lost one, and when the name
    // next changes, what it leads to is judged again.
    void aNameLeadingElsewhereWhenLostIsJudgedWhenItChanges() {
        MakeWindow();
        boxes_->Clear();
        const QString link = Path(QStringLiteral("adapter"));
        auto first = std::make_unique<testsupport::NullModemPair>();
        PointLink(link, *first);
        OpenPort(link);
        QCOMPARE(form_->Label3->text(), link + QStringLiteral("   Opened"));

        testsupport::NullModemPair other;
        first->ClosePeer();
        PointLink(link, other); // before the window has heard of the loss
        QTRY_COMPARE_WITH_TIMEOUT(form_->Label3->text(), link + QStringLiteral("   Lost"),
                                  windowtest::EVENT_BOUND_MS);
        QVERIFY(form_->PortReturnWatch().Watching());

        LinkMadeToYetAnotherTerminalLeavesItAlone(link);
    }

    // The lost terminal's number goes to another program's terminal while the link stays
    // as it was: that terminal is not the port's, and is left alone, also once the link is
    // made again to yet another terminal.
    void anotherProgramsTerminalUnderTheLostNumberIsLeftAlone() {
        MakeWindow();
        boxes_->Clear();
        const QString link = Path(QStringLiteral("adapter"));
        auto first = std::make_unique<testsupport::NullModemPair>();
        const std::string number = first->PortName();
        PointLink(link, *first);
        OpenPort(link);
        first->ClosePeer();
        QTRY_COMPARE_WITH_TIMEOUT(form_->Label3->text(), link + QStringLiteral("   Lost"),
                                  windowtest::EVENT_BOUND_MS);
        QVERIFY(form_->PortReturnWatch().Watching());

        // The number is the lowest free one, unless a program running beside takes it first.
        auto* watcher = form_->PortReturnWatch().findChild<QFileSystemWatcher*>();
        QVERIFY(watcher);
        QSignalSpy changes(watcher, &QFileSystemWatcher::directoryChanged);
        std::vector<std::unique_ptr<testsupport::NullModemPair>> terminals;
        while (terminals.size() < 64 &&
               (terminals.empty() || terminals.back()->PortName() != number))
            terminals.push_back(std::make_unique<testsupport::NullModemPair>());
        if (terminals.back()->PortName() != number)
            QSKIP("another program kept the lost terminal's number");
        const QString terminalsFolder = QFileInfo(QString::fromStdString(number)).absolutePath();
        QTRY_VERIFY_WITH_TIMEOUT(changes.contains({terminalsFolder}), windowtest::EVENT_BOUND_MS);
        QCOMPARE(form_->Label3->text(), link + QStringLiteral("   Lost"));
        QVERIFY(!form_->Comm1()->Opened());

        LinkMadeToYetAnotherTerminalLeavesItAlone(link);
    }

    // Opened by its number alone, the lost terminal has no name of its own to come back
    // under: the next terminal given that number is another program's, and left alone.
    void anotherProgramsTerminalUnderALostBareNumberIsLeftAlone() {
        MakeWindow();
        boxes_->Clear();
        auto first = std::make_unique<testsupport::NullModemPair>();
        const std::string number = first->PortName();
        const QString name = QString::fromStdString(number);
        OpenPort(name);
        first->ClosePeer();
        QTRY_COMPARE_WITH_TIMEOUT(form_->Label3->text(), name + QStringLiteral("   Lost"),
                                  windowtest::EVENT_BOUND_MS);

        auto* watcher = form_->PortReturnWatch().findChild<QFileSystemWatcher*>();
        QVERIFY(watcher);
        QSignalSpy changes(watcher, &QFileSystemWatcher::directoryChanged);
        std::vector<std::unique_ptr<testsupport::NullModemPair>> terminals;
        while (terminals.size() < 64 &&
               (terminals.empty() || terminals.back()->PortName() != number))
            terminals.push_back(std::make_unique<testsupport::NullModemPair>());
        if (terminals.back()->PortName() != number)
            QSKIP("another program kept the lost terminal's number");
        QTRY_VERIFY_WITH_TIMEOUT(changes.contains({QFileInfo(name).absolutePath()}),
                                 windowtest::EVENT_BOUND_MS);
        QCOMPARE(form_->Label3->text(), name + QStringLiteral("   Lost"));
        QVERIFY(!form_->Comm1()->Opened());
        QCOMPARE(boxes_->Texts(), QStringList());
    }

    void unplugAndReturn() {
        MakeWindow();
        boxes_->Clear();
        const OnePlace place(Path(QStringLiteral("sys")));
        const QString link = Path(QStringLiteral("adapter"));
        auto first = std::make_unique<testsupport::NullModemPair>();
        place.Add(*first);
        PointLink(link, *first);
        OpenPort(link);
        QCOMPARE(form_->Label3->text(), link + QStringLiteral("   Opened"));
        form_->edtCommand->setEditText(QStringLiteral("01"));
        QTest::mouseClick(form_->btnRun, Qt::LeftButton);
        QVERIFY(form_->Shape1->BrushColor() != LampAtRest());

        place.Remove(*first);
        first->ClosePeer();
        QTRY_COMPARE_WITH_TIMEOUT(form_->Label3->text(), link + QStringLiteral("   Lost"),
                                  windowtest::EVENT_BOUND_MS);
        QVERIFY(!form_->Comm1()->Opened());
        QCOMPARE(form_->Shape1->BrushColor(), LampAtRest());
        QVERIFY(form_->PortReturnWatch().Watching());

        // The same device comes back, at the same place, under a new number.
        testsupport::NullModemPair second;
        place.Add(second);
        PointLink(link, second);
        QTRY_COMPARE_WITH_TIMEOUT(form_->Label3->text(), link + QStringLiteral("   Opened"),
                                  windowtest::EVENT_BOUND_MS);
        QVERIFY(form_->Comm1()->Opened());
        QVERIFY(!form_->PortReturnWatch().Watching());
        second.WritePeer("\xAB");
        QTRY_COMPARE_WITH_TIMEOUT(form_->edtresp->Text().trimmed(), QStringLiteral("AB"),
                                  windowtest::EVENT_BOUND_MS);
        QCOMPARE(boxes_->Texts(), QStringList());

        // Lost again, and the operator closes it: nothing is reopened behind their back.
        place.Remove(second);
        second.ClosePeer();
        QTRY_COMPARE_WITH_TIMEOUT(form_->Label3->text(), link + QStringLiteral("   Lost"),
                                  windowtest::EVENT_BOUND_MS);
        QTest::mouseClick(form_->btnClose, Qt::LeftButton);
        QVERIFY(!form_->PortReturnWatch().Watching());
    }

    // The device's entry outlives the hang-up (a USB entry can, briefly): the port comes
    // back once the entry has gone and a device is there again.
    void returnAfterTheEntryOutlivedTheHangUp() {
        MakeWindow();
        boxes_->Clear();
        const OnePlace place(Path(QStringLiteral("sys")));
        const QString link = Path(QStringLiteral("adapter"));
        auto first = std::make_unique<testsupport::NullModemPair>();
        place.Add(*first);
        PointLink(link, *first);
        OpenPort(link);
        QVERIFY(form_->Comm1()->Opened());
        // The entry now names a file that stays while the line hangs up.
        const QString stale = Path(QStringLiteral("stale"));
        QVERIFY(QFile(stale).open(QIODevice::WriteOnly));
        QVERIFY(QFile::remove(link));
        QVERIFY(QFile::link(stale, link));
        place.Remove(*first);
        first->ClosePeer();
        QTRY_COMPARE(form_->Label3->text(), link + QStringLiteral("   Lost"));
        QVERIFY(form_->PortReturnWatch().Watching());

        // The entry goes, and the watch has seen it go ...
        auto* watcher = form_->PortReturnWatch().findChild<QFileSystemWatcher*>();
        QVERIFY(watcher);
        QSignalSpy changes(watcher, &QFileSystemWatcher::directoryChanged);
        QVERIFY(QFile::remove(link));
        QTRY_VERIFY(changes.count() > 0);
        QCOMPARE(form_->Label3->text(), link + QStringLiteral("   Lost"));
        // ... before the device is there again under the name.
        testsupport::NullModemPair second;
        place.Add(second);
        PointLink(link, second);
        QTRY_COMPARE(form_->Label3->text(), link + QStringLiteral("   Opened"));
        second.WritePeer("\xCD");
        QTRY_COMPARE(form_->edtresp->Text().trimmed(), QStringLiteral("CD"));
        QCOMPARE(boxes_->Texts(), QStringList());
    }

    // A bare pseudo-terminal's number goes to the next terminal made on the machine: the
    // terminal that takes it next is left to whoever made it.
    void aLostBareTerminalIsNotOpenedAgain() {
        MakeWindow();
        boxes_->Clear();
        auto first = std::make_unique<testsupport::NullModemPair>();
        const QString name = QString::fromStdString(first->PortName());
        OpenPort(name);
        QVERIFY(form_->Comm1()->Opened());
        first->ClosePeer();
        QTRY_COMPARE(form_->Label3->text(), name + QStringLiteral("   Lost"));
        first.reset();
        auto* watcher = form_->PortReturnWatch().findChild<QFileSystemWatcher*>();
        QVERIFY(watcher);
        QSignalSpy changes(watcher, &QFileSystemWatcher::directoryChanged);
        testsupport::NullModemPair next; // the lowest free number: often the same
        if (form_->PortReturnWatch().Watching())
            QTRY_VERIFY_WITH_TIMEOUT(!changes.isEmpty(), windowtest::EVENT_BOUND_MS);
        QCoreApplication::processEvents();
        QVERIFY(!form_->Comm1()->Opened());
        QCOMPARE(boxes_->Texts(), QStringList());
    }

    void returnCanBeTurnedOff() {
        MakeWindow();
        const QString link = Path(QStringLiteral("adapter"));
        auto first = std::make_unique<testsupport::NullModemPair>();
        PointLink(link, *first);
        OpenPort(link);
        TLineSettingsDialog* dialog = OpenDialogByClick();
        QVERIFY(dialog->chkReopen->isChecked()); // on unless turned off
        Choose(dialog, TLineSettings{}, false);
        first->ClosePeer();
        QTRY_COMPARE(form_->Label3->text(), link + QStringLiteral("   Lost"));
        QVERIFY(!form_->PortReturnWatch().Watching());
        testsupport::NullModemPair second;
        PointLink(link, second);
        QTest::qWait(300);
        QCOMPARE(form_->Label3->text(), link + QStringLiteral("   Lost"));
        QVERIFY(!form_->Comm1()->Opened());
    }

    // A link's device goes and the name comes back leading to a new terminal (its maker
    // started again, or another program took the number): the window leaves that terminal
    // as it is and says why.
    void aNameBackOnAnotherTerminalIsNotReopened() {
        MakeWindow();
        boxes_->Clear();
        const QString link = Path(QStringLiteral("ttyVirtual"));
        auto first = std::make_unique<testsupport::NullModemPair>();
        PointLink(link, *first);
        OpenPort(link);
        QVERIFY(form_->Comm1()->Opened());
        first->ClosePeer();
        QTRY_COMPARE_WITH_TIMEOUT(form_->Label3->text(), link + QStringLiteral("   Lost"),
                                  windowtest::EVENT_BOUND_MS);
        QVERIFY(form_->PortReturnWatch().Watching());

        testsupport::NullModemPair other;
        const termios found = Cooked(other);
        PointLink(link, other);
        QTRY_VERIFY_WITH_TIMEOUT(NotOpenedNoticeShown(), windowtest::EVENT_BOUND_MS);
        QCOMPARE(form_->StatusBar1Panel1->text(),
                 link + QStringLiteral(" not opened: it leads to another device than when it "
                                       "was last opened (type or pick the name to open it)"));
        QVERIFY(!form_->Comm1()->Opened());
        QCOMPARE(form_->Label3->text(), link + QStringLiteral("   Lost"));
        QVERIFY(SameSettings(SettingsOf(other), found));
        QCOMPARE(boxes_->Texts(), QStringList());
    }

    // "Open Port" on the name the window holds opens it only while it leads to the device
    // it led to; the same name typed again is the operator's choice and opens.
    void openPortOnTheHeldNameOpensOnlyTheSameDevice() {
        MakeWindow();
        boxes_->Clear();
        const QString link = Path(QStringLiteral("ttyVirtual"));
        auto first = std::make_unique<testsupport::NullModemPair>();
        PointLink(link, *first);
        OpenPort(link);
        QTest::mouseClick(form_->btnClose, Qt::LeftButton);
        QTest::mouseClick(form_->btnOpen, Qt::LeftButton);
        QVERIFY(form_->Comm1()->Opened()); // the same device
        QTest::mouseClick(form_->btnClose, Qt::LeftButton);
        first.reset();

        testsupport::NullModemPair other;
        const termios found = Cooked(other);
        PointLink(link, other);
        QTest::mouseClick(form_->btnOpen, Qt::LeftButton);
        QVERIFY(!form_->Comm1()->Opened());
        QVERIFY(NotOpenedNoticeShown());
        QVERIFY(SameSettings(SettingsOf(other), found));
        QCOMPARE(boxes_->Texts(), QStringList());

        QLineEdit* edit = form_->ComboBox1->lineEdit();
        edit->selectAll();
        QTest::keyClicks(edit, link);
        QTest::mouseClick(form_->btnOpen, Qt::LeftButton);
        QVERIFY(form_->Comm1()->Opened());
        QCOMPARE(form_->Label3->text(), link + QStringLiteral("   Opened"));
        QCOMPARE(form_->StatusBar1Panel1->text().contains(QStringLiteral("not opened")), false);
    }

    // Each failure to open keeps the described box and says why in the status bar.
    void whyAnOpenFailedIsInTheStatusBar() {
        MakeWindow();
        testsupport::NullModemPair held;
        struct Case {
            QString name;
            QString reason;
        };
        const QString missing = Path(QStringLiteral("ttyMissing"));
        const QString locked = Path(QStringLiteral("ttyLocked"));
        QVERIFY(QFile::link(QString::fromStdString(held.PortName()), locked));
        // Another program holds it: an open of its own, with the lock every port takes.
        const int holder = ::open(held.PortName().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(holder >= 0);
        QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
        const Case table[] = {
            {missing, missing + QStringLiteral(": no such device")},
            {locked, locked + QStringLiteral(": busy, held by another program")},
        };
        for (const Case& row : table) {
            boxes_->Clear();
            OpenPort(row.name);
            QCOMPARE(boxes_->Texts(), QStringList{QStringLiteral("Error opening serial port.")});
            QCOMPARE(form_->StatusBar1Panel1->text(), row.reason);
        }
        ::close(holder);
        // A device only its group may use: refused unless run with privileges that pass it.
        const QString refused = Path(QStringLiteral("ttyRefused"));
        QVERIFY(QFile::link(QString::fromStdString(held.PortName()), refused));
        QCOMPARE(::chmod(held.PortName().c_str(), 0), 0);
        boxes_->Clear();
        OpenPort(refused);
        if (::geteuid() != 0) {
            QCOMPARE(boxes_->Texts(), QStringList{QStringLiteral("Error opening serial port.")});
            QVERIFY(form_->StatusBar1Panel1->text().startsWith(
                refused + QStringLiteral(": permission denied")));
        }
        QCOMPARE(::chmod(held.PortName().c_str(), 0620), 0);
    }

    // In a terminal instance of its own, so that the number is surely handed on: a link
    // outlives its terminal, and the number goes to a new one. The window leaves that one
    // as it is, while running and at the next start.
    void aStaleLinkToAReusedNumberIsLeftAlone() {
        if (qEnvironmentVariableIsEmpty("KELDORA_IN_PRIVATE_DEVPTS")) {
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("KELDORA_IN_PRIVATE_DEVPTS"), QStringLiteral("1"));
            child.setProcessEnvironment(environment);
            child.setProcessChannelMode(QProcess::MergedChannels);
            child.start(QStringLiteral(KELDORA_PRIVATE_DEVPTS),
                        {QCoreApplication::applicationFilePath(),
                         QStringLiteral("aStaleLinkToAReusedNumberIsLeftAlone")});
            QVERIFY(child.waitForStarted());
            QVERIFY(child.waitForFinished(windowtest::EVENT_BOUND_MS * 4));
            const QString output = QString::fromLocal8Bit(child.readAll());
            if (child.exitCode() == 77)
                QSKIP(qPrintable(output.trimmed()));
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                     qPrintable(output));
            return;
        }
        MakeWindow();
        boxes_->Clear();
        const QString link = Path(QStringLiteral("ttyVirtual"));
        auto first = std::make_unique<testsupport::NullModemPair>();
        const std::string number = first->PortName();
        PointLink(link, *first);
        OpenPort(link);
        QVERIFY(form_->Comm1()->Opened());
        first->ClosePeer();
        QTRY_COMPARE_WITH_TIMEOUT(form_->Label3->text(), link + QStringLiteral("   Lost"),
                                  windowtest::EVENT_BOUND_MS);
        first.reset();

        // The link is left as it was; the number is another terminal's now.
        testsupport::NullModemPair other;
        QCOMPARE(other.PortName(), number);
        const termios found = Cooked(other);
        QTRY_VERIFY_WITH_TIMEOUT(NotOpenedNoticeShown(), windowtest::EVENT_BOUND_MS);
        QVERIFY(!form_->Comm1()->Opened());
        QVERIFY(SameSettings(SettingsOf(other), found));
        other.WritePeer("typed\n");

        form_->close();
        form_.reset();
        boxes_->Clear();
        MakeWindow();
        QCOMPARE(boxes_->Texts(), QStringList());
        QCOMPARE(form_->ComboBox1->currentText(), link);
        QVERIFY(!form_->Comm1()->Opened());
        QVERIFY(NotOpenedNoticeShown());
        QVERIFY(SameSettings(SettingsOf(other), found));
        // What was typed at that terminal is still there for its own program.
        char line[16] = {};
        const int port = ::open(number.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(port >= 0);
        QCOMPARE(::read(port, line, sizeof line - 1), ssize_t{6});
        ::close(port);
        QCOMPARE(QByteArray(line), QByteArray("typed\n"));
    }

private:
    // The lost port's link made to yet another program's terminal: it is not the port's
    // device, so it stays closed and as its program set it, and the window says why.
    void LinkMadeToYetAnotherTerminalLeavesItAlone(const QString& link) {
        testsupport::NullModemPair third;
        const termios found = Cooked(third);
        PointLink(link, third);
        QTRY_VERIFY_WITH_TIMEOUT(NotOpenedNoticeShown(), windowtest::EVENT_BOUND_MS);
        QVERIFY(!form_->Comm1()->Opened());
        QCOMPARE(form_->Label3->text(), link + QStringLiteral("   Lost"));
        QVERIFY(SameSettings(SettingsOf(third), found));
        QCOMPARE(boxes_->Texts(), QStringList());
    }
};

QTEST_MAIN(PortReturnTest)
#include "PortReturn_test.moc"
