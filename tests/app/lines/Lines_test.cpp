// The window's line additions as the operator meets them: the line settings panel and its
// dialog, the settings remembered across a restart, and a port that goes away and comes
// back. Real pseudo-terminals as ports (their master tells what the line carries), the
// scripted device where a pseudo-terminal cannot carry a setting.
#include "app/files/UserSettings.h"
#include "app/lines/LinePanel.h"
#include "app/lines/LineSettingsDialog.h"
#include "app/lines/LineStatus.h"
#include "app/lines/PortList.h"
#include "app/lines/PortReturnWatch.h"
#include "app/widgets/TBitBtn.h"
#include "app/widgets/TRichEdit.h"
#include "app/widgets/TShape.h"
#include "platform/Comm.h"
#include "platform/posix/Internal.h"
#include "serial/TComm.h"
#include "tests/app/WindowTest.h"
#include "tests/app/WindowTestSupport.h"
#include "tests/support/NullModemPair.h"
#include "tests/support/PeerLine.h"
#include "tests/support/ScriptedPortDevice.h"
#include "tests/support/posix/FakeSysfs.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileSystemWatcher>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <thread>

using platform::DCB;
using platform::DWORD;
using windowtest::OnePlace;
using windowtest::PointLink;

Q_DECLARE_METATYPE(TLineSettings)

class LinesTest : public windowtest::WindowTest {
    Q_OBJECT

private:
    TLineSettingsDialog* OpenDialogByClick() {
        QTest::mouseClick(form_->LinePanel().Button(), Qt::LeftButton);
        TLineSettingsDialog* dialog = form_->LinePanel().Dialog();
        return dialog->isVisible() ? dialog : nullptr;
    }

    // Chooses `s` in the dialog as the operator does: the rate typed, the rest picked.
    void Choose(TLineSettingsDialog* dialog, const TLineSettings& s, bool reopen = true) {
        dialog->cbBaudRate->lineEdit()->selectAll();
        QTest::keyClicks(dialog->cbBaudRate->lineEdit(), QString::number(s.BaudRate));
        dialog->cbDataBits->setCurrentIndex(static_cast<int>(s.ByteSize));
        dialog->cbParity->setCurrentIndex(static_cast<int>(s.Parity));
        dialog->cbStopBits->setCurrentIndex(static_cast<int>(s.StopBits));
        dialog->cbFlowControl->setCurrentIndex(static_cast<int>(s.Flow));
        dialog->chkDtr->setChecked(s.Dtr);
        dialog->chkRts->setChecked(s.Rts);
        dialog->chkReopen->setChecked(reopen);
        QTest::mouseClick(dialog->Buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    }

    QColor LampAtRest() const { return form_->Shape1->palette().color(QPalette::Dark); }

    // Another program's terminal as such programs keep it: line editing, echo, signals,
    // translation, 38400 baud. Gives the settings the kernel then reports.
    static termios Cooked(const testsupport::NullModemPair& pair) {
        termios t{};
        if (::tcgetattr(pair.PeerFd(), &t) != 0)
            return t;
        t.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
        t.c_iflag |= ICRNL;
        t.c_oflag |= OPOST | ONLCR;
        ::cfsetspeed(&t, B38400);
        ::tcsetattr(pair.PeerFd(), TCSANOW, &t);
        termios now{};
        ::tcgetattr(pair.PeerFd(), &now);
        return now;
    }
    static bool SameSettings(const termios& a, const termios& b) {
        return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
               a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
               ::cfgetispeed(&a) == ::cfgetispeed(&b) && ::cfgetospeed(&a) == ::cfgetospeed(&b);
    }
    static termios SettingsOf(const testsupport::NullModemPair& pair) {
        termios t{};
        ::tcgetattr(pair.PeerFd(), &t);
        return t;
    }
    bool NotOpenedNoticeShown() const {
        return form_->StatusBar1Panel1->text().contains(QStringLiteral(" not opened: "));
    }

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

    // The list comes from a sysfs tree of the test's own: a USB adapter, an on-board UART
    // with no chip behind it, and the console.
    void portListReadAtEachOpening() {
        namespace fs = std::filesystem;
        MakeWindow();
        const testsupport::FakeSysfs sysfs(Path(QStringLiteral("sys")).toStdString());
        const fs::path& sys = sysfs.Root();
        sysfs.Tty("ttyS0", "4", "4:64", sys / "devices/serial8250/ttyS0");
        sysfs.Tty("ttyS1", "0", "4:65", sys / "devices/serial8250/ttyS1");
        sysfs.Write(sys / "class/tty/console/active", "ttyS0");
        const std::string previous = platform::posix::SysfsRoot();
        platform::posix::SetSysfsRoot(sys.string());
        struct Restore {
            std::string root;
            ~Restore() { platform::posix::SetSysfsRoot(root); }
        } restore{previous};

        QComboBox* box = form_->ComboBox1;
        const QString typed = QStringLiteral("ttyTyped");
        box->setEditText(typed);
        // COM1 did not open at start: the eight stored names, until the list is opened.
        QCOMPARE(box->count(), 8);
        // The console and a UART with no chip are never offered: an empty list, no popup.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 5, box->height() / 2));
        QCOMPARE(box->count(), 0);
        QCOMPARE(box->currentText(), typed);

        // An adapter plugged in after start is there at the next opening, by the F4 key too.
        sysfs.FtdiAdapter(sys / "devices/usb1/1-2");
        box->setFocus();
        QTest::keyClick(box, Qt::Key_F4);
        QTRY_VERIFY(box->view()->isVisible());
        QCOMPARE(box->count(), 1);
        QCOMPARE(box->itemText(0), QStringLiteral("/dev/ttyUSB0"));
        const QString shown = box->itemData(0, Qt::AccessibleTextRole).toString();
        QCOMPARE(
            shown,
            QStringLiteral("/dev/ttyUSB0   FTDI FT232R USB UART (USB 0403:6001), serial A50285BI"));
        // Wide enough to read, though the box keeps its described width.
        QVERIFY(box->view()->width() > box->width());
        QVERIFY(box->view()->width() >= box->view()->fontMetrics().horizontalAdvance(shown));
        QCOMPARE(box->currentText(), typed);
        // Choosing the entry puts the device's name in the box.
        QTest::keyClick(box->view(), Qt::Key_Down);
        QTest::keyClick(box->view(), Qt::Key_Return);
        QTRY_VERIFY(!box->view()->isVisible());
        QCOMPARE(box->currentText(), QStringLiteral("/dev/ttyUSB0"));
    }

    // Markup in an adapter's product string or in the remembered port name is shown as
    // written: an image of /dev/zero in a tool tip would never finish loading.
    void outsideNamesShownAsWritten() {
        namespace fs = std::filesystem;
        const QString hostile = QStringLiteral("<img src=\"/dev/zero\">");
        const QString folder = Path(QStringLiteral("config/keldora"));
        QVERIFY(QDir().mkpath(folder));
        QFile settings(folder + QStringLiteral("/keldora.conf"));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("[port]\nlast=\"" + hostile.toUtf8().replace('"', "\\\"") + "\"\n");
        settings.close();
        const testsupport::FakeSysfs sysfs(Path(QStringLiteral("sys")).toStdString());
        const fs::path& sys = sysfs.Root();
        sysfs.FtdiAdapter(sys / "devices/usb1/1-2");
        sysfs.Write(sys / "devices/usb1/1-2/product", hostile.toStdString());
        const std::string previous = platform::posix::SysfsRoot();
        platform::posix::SetSysfsRoot(sys.string());
        struct Restore {
            std::string root;
            ~Restore() { platform::posix::SetSysfsRoot(root); }
        } restore{previous};

        MakeWindow();
        QComboBox* box = form_->ComboBox1;
        QCOMPARE(box->currentText(), hostile);
        QCOMPARE(windowtest::ShownText(box->toolTip()), hostile);
        QCOMPARE(windowtest::ShownText(ToolTipShownOver(box, box->rect().center())), hostile);

        box->setFocus();
        QTest::keyClick(box, Qt::Key_F4);
        QTRY_VERIFY(box->view()->isVisible());
        QCOMPARE(box->count(), 1);
        const QString entry = QStringLiteral("/dev/ttyUSB0   FTDI ") + hostile +
                              QStringLiteral(" (USB 0403:6001), serial A50285BI");
        QCOMPARE(windowtest::ShownText(box->itemData(0, Qt::ToolTipRole).toString()), entry);
        // Shown where the pointer rests on the entry, and the window goes on.
        QAbstractItemView* list = box->view();
        const QPoint at = list->visualRect(list->model()->index(0, 0)).center();
        QCOMPARE(windowtest::ShownText(ToolTipShownOver(list->viewport(), at)), entry);
        QTest::keyClick(list, Qt::Key_Escape);
        QTRY_VERIFY(!list->isVisible());
        QCOMPARE(box->currentText(), hostile);
        // The name went to the port and the error box as it is.
        QCOMPARE(form_->Comm1()->CommName(), hostile.toStdString());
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

        testsupport::NullModemPair third;
        const termios found = Cooked(third);
        PointLink(link, third);
        QTRY_VERIFY_WITH_TIMEOUT(NotOpenedNoticeShown(), windowtest::EVENT_BOUND_MS);
        QVERIFY(!form_->Comm1()->Opened());
        QCOMPARE(form_->Label3->text(), link + QStringLiteral("   Lost"));
        QVERIFY(SameSettings(SettingsOf(third), found));
        QCOMPARE(boxes_->Texts(), QStringList());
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

        testsupport::NullModemPair third;
        const termios found = Cooked(third);
        PointLink(link, third);
        QTRY_VERIFY_WITH_TIMEOUT(NotOpenedNoticeShown(), windowtest::EVENT_BOUND_MS);
        QVERIFY(!form_->Comm1()->Opened());
        QCOMPARE(form_->Label3->text(), link + QStringLiteral("   Lost"));
        QVERIFY(SameSettings(SettingsOf(third), found));
        QCOMPARE(boxes_->Texts(), QStringList());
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
    // The tool tip Qt shows where the pointer rests, as it is given to the tip.
    static QString ToolTipShownOver(QWidget* widget, QPoint at) {
        QHelpEvent help(QEvent::ToolTip, at, widget->mapToGlobal(at));
        QApplication::sendEvent(widget, &help);
        // Shown at once; a tip that loaded an image of /dev/zero would never get here.
        const QString shown = QToolTip::isVisible() ? QToolTip::text() : QString();
        QToolTip::hideText();
        return shown;
    }

    static QByteArray ReadBytes(const QString& name) {
        QFile file(name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
};

QTEST_MAIN(LinesTest)
#include "Lines_test.moc"
