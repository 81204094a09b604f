// What the tests of the lines room share: the window's line additions driven as the
// operator drives them. Real pseudo-terminals as ports (their master tells what the line
// carries), the scripted device where a pseudo-terminal cannot carry a setting.
#pragma once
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

class LinesWindow : public windowtest::WindowTest {
protected:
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
