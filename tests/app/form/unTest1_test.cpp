// The window as the operator drives it: real widgets, real key and mouse events, real
// pseudo-terminals as ports, "sys.ini" and command files in a temporary folder.
#include "app/files/CommandList.h"
#include "app/files/TextCodec.h"
#include "app/widgets/StatusNotice.h"
#include "app/widgets/TBitBtn.h"
#include "app/widgets/TCommandLineEdit.h"
#include "app/widgets/TOpenDialog.h"
#include "app/widgets/TRichEdit.h"
#include "app/widgets/TStringGrid.h"
#include "platform/FaultInjection.h"
#include "platform/Ports.h"
#include "serial/PortMessages.h"
#include "serial/ReceiveBacklog.h"
#include "serial/TComm.h"
#include "tests/app/WindowTest.h"
#include "tests/app/WindowTestSupport.h"
#include "tests/support/NullModemPair.h"
#include "tests/support/ScriptedPortDevice.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using windowtest::LampRecorder;

namespace {

const QColor Red(255, 0, 0);
const QColor Lime(0, 255, 0);
const QColor Green(0, 128, 0);
// The status bar's second panel at rest.
const QString Hint = QStringLiteral("To send command to COM,Please Select command ,press Enter "
                                    "twice or Double Click \uFF01");

QByteArray Bytes(std::initializer_list<unsigned char> values) {
    return QByteArray(reinterpret_cast<const char*>(values.begin()),
                      static_cast<qsizetype>(values.size()));
}

QByteArray ReadFileBytes(const QString& name) {
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void WriteFileBytes(const QString& name, const QByteArray& bytes) {
    QFile file(name);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

class TForm1Test : public windowtest::WindowTest {
    Q_OBJECT

private:
    // Gives the grid one command row holding text, focused on it.
    void SetCommandRow(const QString& text) {
        TStringGrid* grid = form_->StringGrid1;
        grid->SetRowCount(2);
        grid->SetCells(1, 1, text);
        grid->SetCurrentCell(1, 1);
        grid->setFocus();
    }

    void DoubleClickRow(int row) {
        TStringGrid* grid = form_->StringGrid1;
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, grid->CellRect(1, row).center());
    }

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
        auto device = std::make_shared<serialtest::ScriptedPortDevice>();
        platform::testing::RegisterPortDevice("COM1", [device] { return device; });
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
        QCOMPARE(listed, machine);
        QCOMPARE(form_->ComboBox1->currentText(), QStringLiteral("COM1"));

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
        QCOMPARE(timeouts.ReadIntervalTimeout, platform::DWORD{100});
        QCOMPARE(timeouts.ReadTotalTimeoutConstant, platform::DWORD{0});
        QCOMPARE(timeouts.WriteTotalTimeoutConstant, platform::DWORD{0});

        // Closed and destroyed once, however often the window is asked to close.
        form_->close();
        form_->close();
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
        QCOMPARE(form_->Label3->text(),
                 dir_->filePath(QStringLiteral("no-such-port")) + QStringLiteral("   Closed"));
        QCOMPARE(boxes_->Texts().size(), 1);
    }

    void closePortWithNothingOpen() {
        MakeWindow();
        boxes_->Clear();
        QTest::mouseClick(form_->btnClose, Qt::LeftButton);
        QCOMPARE(form_->Label3->text(), QStringLiteral("COM1   Closed"));
        QCOMPARE(boxes_->Texts(), QStringList());
    }

    void exitAndCloseBoxAlike_data() {
        QTest::addColumn<bool>("exitButton");
        QTest::newRow("Exit") << true;
        QTest::newRow("close box") << false;
    }

    void exitAndCloseBoxAlike() {
        QFETCH(bool, exitButton);
        MakeWindow();
        boxes_->Clear();
        testsupport::NullModemPair pair;
        OpenPort(QString::fromStdString(pair.PortName()));
        QVERIFY(form_->Comm1()->Opened());
        QTest::mouseClick(form_->CheckBox2, Qt::LeftButton);
        QVERIFY(!form_->CheckBox2->isChecked());

        if (exitButton)
            QTest::mouseClick(form_->CloseB, Qt::LeftButton);
        else
            form_->close();

        QVERIFY(!form_->isVisible());
        QVERIFY(form_->Comm1() == nullptr);
        QCOMPARE(ReadFileBytes(SettingsFile()), QByteArray("\r\n1\r\n0\r\n"));
        // The port is free again: a component of our own can have it.
        TComm other(nullptr);
        other.SetCommName(pair.PortName());
        other.OpenPort();
        other.ClosePort();
        QCOMPARE(boxes_->Texts(), QStringList());
    }

    void stagingThenOneEnterSends_data() {
        QTest::addColumn<bool>("doubleClick");
        QTest::newRow("double click, Enter") << true;
        QTest::newRow("Enter twice") << false;
    }

    void stagingThenOneEnterSends() {
        QFETCH(bool, doubleClick);
        MakeWindow();
        boxes_->Clear();
        testsupport::NullModemPair pair;
        OpenPort(QString::fromStdString(pair.PortName()));
        SetCommandRow(QStringLiteral("01 03 00 00 00 01"));

        if (doubleClick)
            DoubleClickRow(1);
        else
            QTest::keyClick(form_->StringGrid1, Qt::Key_Return);
        QCOMPARE(form_->edtCommand->currentText(), QStringLiteral("01 03 00 00 00 01 78 8E "));
        QCOMPARE(QApplication::focusWidget(), form_->btnRun);
        QVERIFY(pair.DrainPeer(150ms).empty()); // staging sends nothing

        LampRecorder lamp(form_->Shape1);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(QByteArray::fromStdString(pair.ReadPeer(8)),
                 Bytes({0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x78, 0x8E}));
        QCOMPARE(lamp.Seen(), (std::vector<QColor>{Red, Lime}));
        QCOMPARE(QApplication::focusWidget(), form_->StringGrid1);
        QCOMPARE(form_->StringGrid1->Row(), 1);
        QCOMPARE(form_->edtCommand->currentText(), QStringLiteral("01 03 00 00 00 01 78 8E "));

        // Ready for the next pair of Enters.
        QTest::keyClick(form_->StringGrid1, Qt::Key_Return);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(pair.ReadPeer(8).size(), std::size_t{8});
        QCOMPARE(boxes_->Texts(), QStringList());
    }

    void enterWithModifiersStages_data() {
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<int>("key");
        QTest::newRow("Shift") << Qt::KeyboardModifiers(Qt::ShiftModifier) << int(Qt::Key_Return);
        QTest::newRow("Ctrl") << Qt::KeyboardModifiers(Qt::ControlModifier) << int(Qt::Key_Return);
        QTest::newRow("Alt") << Qt::KeyboardModifiers(Qt::AltModifier) << int(Qt::Key_Return);
        QTest::newRow("all, keypad")
            << Qt::KeyboardModifiers(Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier |
                                     Qt::KeypadModifier)
            << int(Qt::Key_Enter);
    }

    void enterWithModifiersStages() {
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(int, key);
        MakeWindow();
        SetCommandRow(QStringLiteral("01"));
        QTest::keyClick(form_->StringGrid1, Qt::Key(key), modifiers);
        QCOMPARE(form_->edtCommand->currentText(), QStringLiteral("01 80 05 "));
        QCOMPARE(QApplication::focusWidget(), form_->btnRun);
        // Other keys are not staging.
        form_->edtCommand->setEditText(QString());
        SetCommandRow(QStringLiteral("01"));
        QTest::keyClick(form_->StringGrid1, Qt::Key_Down);
        QTest::keyClick(form_->StringGrid1, Qt::Key_Space, modifiers);
        QCOMPARE(form_->edtCommand->currentText(), QString());
    }

    // Enter in the cell editor stages the text typed so far, before any commit.
    void enterWhileEditingStagesTypedText() {
        MakeWindow();
        SetCommandRow(QString());
        TStringGrid* grid = form_->StringGrid1;
        QTest::keyClick(grid, Qt::Key_0);
        QWidget* editor = QApplication::focusWidget();
        QVERIFY(editor != grid);
        QVERIFY(grid->isAncestorOf(editor));
        QTest::keyClicks(editor, QStringLiteral("1 03 00 00 00 01"));
        QCOMPARE(grid->Cells(1, 1), QStringLiteral("01 03 00 00 00 01"));
        QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(form_->edtCommand->currentText(), QStringLiteral("01 03 00 00 00 01 78 8E "));
        QCOMPARE(QApplication::focusWidget(), form_->btnRun);
        QCOMPARE(grid->Cells(1, 1), QStringLiteral("01 03 00 00 00 01"));
    }

    void addCrcUntickedSendsTheRowAlone() {
        MakeWindow();
        testsupport::NullModemPair pair;
        OpenPort(QString::fromStdString(pair.PortName()));
        QTest::mouseClick(form_->CheckBox2, Qt::LeftButton);
        SetCommandRow(QStringLiteral("01 03 00 00 00 01"));
        DoubleClickRow(1);
        QCOMPARE(form_->edtCommand->currentText(), QStringLiteral("01 03 00 00 00 01"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(QByteArray::fromStdString(pair.ReadPeer(6)),
                 Bytes({0x01, 0x03, 0x00, 0x00, 0x00, 0x01}));
        QVERIFY(pair.DrainPeer(200ms).empty());
    }

    void oddDigitRowPairsWithItsCrc() {
        MakeWindow();
        testsupport::NullModemPair pair;
        OpenPort(QString::fromStdString(pair.PortName()));
        SetCommandRow(QStringLiteral("0A 1"));
        DoubleClickRow(1);
        QCOMPARE(form_->edtCommand->currentText(), QStringLiteral("0A 1 00 3C "));
        QTest::mouseClick(form_->btnRun, Qt::LeftButton);
        QCOMPARE(QByteArray::fromStdString(pair.ReadPeer(3)), Bytes({0x0A, 0x10, 0x03}));
        QVERIFY(pair.DrainPeer(200ms).empty());
    }

    void badRowFailsOnStagingAndOnRun() {
        MakeWindow();
        boxes_->Clear();
        testsupport::NullModemPair pair;
        OpenPort(QString::fromStdString(pair.PortName()));
        QTest::mouseClick(form_->CheckBox2, Qt::LeftButton); // fails unticked too
        SetCommandRow(QStringLiteral("01 0G 02"));
        QTest::keyClick(form_->StringGrid1, Qt::Key_Return);
        QCOMPARE(boxes_->Texts(),
                 QStringList{QStringLiteral("'$0G' is not a valid integer value.")});
        QCOMPARE(form_->edtCommand->currentText(), QStringLiteral("01 0G 02"));
        QCOMPARE(QApplication::focusWidget(), form_->StringGrid1); // not moved

        QTest::mouseClick(form_->CheckBox2, Qt::LeftButton);
        QTest::keyClick(form_->StringGrid1, Qt::Key_Return);
        QCOMPARE(form_->edtCommand->currentText(), QStringLiteral("01 0G 02")); // no CRC added

        LampRecorder lamp(form_->Shape1);
        QTest::mouseClick(form_->btnRun, Qt::LeftButton);
        QCOMPARE(boxes_->Texts().size(), 3);
        QCOMPARE(boxes_->Texts().last(), QStringLiteral("'$0G' is not a valid integer value."));
        QCOMPARE(lamp.Seen(), std::vector<QColor>{Red});
        QCOMPARE(form_->Shape1->BrushColor(), Red);
        QVERIFY(pair.DrainPeer(200ms).empty());
    }

    // A pair is two characters as the grid shows them, a byte kept from an undecodable
    // file included, and the box names it in the grid's own text.
    void pairOutsideAsciiIsNamedAsTheGridShowsIt_data() {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("pair");
        QTest::newRow("0\u00E9") << QStringLiteral("0\u00E9") << QStringLiteral("0\u00E9");
        const QString kept = BytesToGridText(QByteArray("01 0\xE9"));
        QTest::newRow("kept byte E9") << kept << kept.right(2);
        QTest::newRow("four-byte character") << QStringLiteral("\U0001F600"
                                                               "1")
                                             << QStringLiteral("\U0001F600"
                                                               "1");
    }

    void pairOutsideAsciiIsNamedAsTheGridShowsIt() {
        QFETCH(QString, row);
        QFETCH(QString, pair);
        MakeWindow();
        boxes_->Clear();
        SetCommandRow(row);
        QTest::keyClick(form_->StringGrid1, Qt::Key_Return);
        QCOMPARE(boxes_->Texts(),
                 QStringList{QStringLiteral("'$%1' is not a valid integer value.").arg(pair)});
    }

    void headingRowTurnedOrdinaryIsStagedToo() {
        MakeWindow();
        boxes_->Clear();
        TStringGrid* grid = form_->StringGrid1;
        grid->SetRowCount(1);
        grid->SetCells(1, 0, QStringLiteral("Command text"));
        grid->SetCurrentCell(1, 0);
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_Return);
        QCOMPARE(boxes_->Texts(),
                 QStringList{QStringLiteral("'$Co' is not a valid integer value.")});
        QCOMPARE(form_->edtCommand->currentText(), QStringLiteral("Command text"));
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

    // The longest command that can be sent edits as a short one does: keys and the mouse
    // act where the operator is, what is in view follows the cursor, and "Run" sends it.
    void longestCommandEditsInPlace() {
        MakeWindow();
        boxes_->Clear();
        testsupport::NullModemPair pair;
        OpenPort(QString::fromStdString(pair.PortName()));
        QComboBox* box = form_->edtCommand;
        auto* editor = qobject_cast<TCommandLineEdit*>(box->lineEdit());
        QVERIFY(editor);
        box->setEditText(QStringLiteral("A5 ").repeated(65534) + QStringLiteral("5A"));
        QVERIFY(editor->DrawsItself());
        QTest::mouseClick(editor, Qt::LeftButton, {},
                          QPoint(editor->width() / 2, editor->height() / 2));
        QTest::keyClick(editor, Qt::Key_End);
        QVERIFY(editor->FirstShown() > 196000); // the end is in view
        QTest::keyClicks(editor, QStringLiteral("B"));
        QTest::keyClick(editor, Qt::Key_Backspace);
        QTest::keyClick(editor, Qt::Key_Backspace);
        QTest::keyClicks(editor, QStringLiteral("C"));
        QVERIFY(box->currentText().endsWith(QStringLiteral("A5 5C")));
        QTest::keyClick(editor, Qt::Key_Home);
        QCOMPARE(editor->FirstShown(), 0);
        // A click on the second pair's first digit puts the cursor there.
        const QFontMetricsF metrics(editor->font());
        QTest::mouseClick(
            editor, Qt::LeftButton, {},
            QPoint(editor->rect().left() + 4 +
                       static_cast<int>(metrics.horizontalAdvance(QStringLiteral("A5 "))),
                   editor->height() / 2));
        QCOMPARE(editor->cursorPosition(), 3);
        QTest::keyClick(editor, Qt::Key_Delete);
        QTest::keyClick(editor, Qt::Key_Delete);
        QTest::keyClicks(editor, QStringLiteral("01"));
        QCOMPARE(box->currentText().left(12), QStringLiteral("A5 01 A5 A5 "));
        // The arrows move by a character, with Ctrl by a pair.
        QTest::keyClick(editor, Qt::Key_Left);
        QTest::keyClick(editor, Qt::Key_Left, Qt::ControlModifier);
        QCOMPARE(editor->cursorPosition(), 3);
        QTest::keyClick(editor, Qt::Key_Right, Qt::ControlModifier);
        QTest::keyClick(editor, Qt::Key_Right);
        QTest::keyClick(editor, Qt::Key_Left, Qt::ShiftModifier);
        QCOMPARE(editor->selectedText(), QStringLiteral(" "));
        QTest::keyClick(editor, Qt::Key_Right);
        QCOMPARE(editor->cursorPosition(), 6);
        QTest::keyClick(editor, Qt::Key_Left);
        // Copied as the operator selected it.
        QTest::keyClick(editor, Qt::Key_Home, Qt::ShiftModifier);
        QTest::keyClick(editor, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("A5 01"));

        QTest::mouseClick(form_->btnRun, Qt::LeftButton);
        std::string expected = "\xA5\x01";
        for (int i = 2; i < 65534; ++i)
            expected += "\xA5";
        expected += "\x5C";
        QCOMPARE(QByteArray::fromStdString(pair.ReadPeer(expected.size())),
                 QByteArray::fromStdString(expected));
        QCOMPARE(boxes_->Texts(), QStringList());

        // Short again, it is Qt's own line edit in every respect.
        box->setEditText(QStringLiteral("01 02"));
        QVERIFY(!editor->DrawsItself());
    }

    void commandTooLongIsRefused() {
        MakeWindow();
        boxes_->Clear();
        testsupport::NullModemPair pair;
        OpenPort(QString::fromStdString(pair.PortName()));
        form_->edtCommand->setEditText(QString(2 * 65536, QLatin1Char('7')));
        QTest::mouseClick(form_->btnRun, Qt::LeftButton);
        QCOMPARE(boxes_->Texts(),
                 QStringList{QStringLiteral("The command is 65536 bytes long; at most 65535 "
                                            "bytes can be sent at once.")});
        QCOMPARE(form_->Shape1->BrushColor(), Red);
        QVERIFY(pair.DrainPeer(300ms).empty());
    }

    // A device that streams faster than the window can show: other work queued on the
    // window's loop runs within a slice of the backlog, not after all of it.
    void aStreamNeverHoldsUpTheLoop() {
        MakeWindow();
        boxes_->Clear();
        testsupport::NullModemPair pair;
        OpenPort(QString::fromStdString(pair.PortName()));
        QTest::mouseClick(form_->CheckBox1, Qt::LeftButton); // append: every block stays
        std::atomic<bool> stop{false};
        std::thread farEnd([&] {
            const int fd = pair.PeerFd();
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            const std::string filler(4096, '\x5A');
            while (!stop) {
                pollfd p{fd, POLLOUT, 0};
                if (::poll(&p, 1, 10) == 1 && (p.revents & POLLOUT)) [[maybe_unused]]
                    const ssize_t n = ::write(fd, filler.data(), filler.size());
            }
        });
        const std::size_t fullBlock = READ_BUFFER_SIZE + ReceiveBacklog::BLOCK_OVERHEAD;
        // At least 64 blocks, 640 ms of pauses alone, wait for the window.
        QTRY_VERIFY_WITH_TIMEOUT(form_->Comm1()->ReceiveBacklogBytes() >= 64 * fullBlock, 10000);

        QElapsedTimer clock;
        qint64 ranAfter = -1;
        qsizetype shownThen = 0;
        const qsizetype shownBefore = form_->edtresp->Length();
        clock.start();
        QTimer::singleShot(0, form_.get(), [&] {
            ranAfter = clock.elapsed();
            shownThen = form_->edtresp->Length();
        });
        QTRY_VERIFY_WITH_TIMEOUT(ranAfter >= 0, 30000);
        stop = true;
        farEnd.join();
        const qsizetype blocksShown = (shownThen - shownBefore) / (3 * READ_BUFFER_SIZE);
        QVERIFY2(ranAfter < 500,
                 qPrintable(QStringLiteral("the timer waited %1 ms behind %2 blocks")
                                .arg(ranAfter)
                                .arg(blocksShown)));
        QVERIFY2(blocksShown <= 16, qPrintable(QString::number(blocksShown)));
        QCOMPARE(boxes_->Texts(), QStringList());
    }

    // When the reply box must let its oldest text go, the status bar says how much.
    void aFullReplyBoxSaysWhatItNoLongerShows() {
        MakeWindow();
        QVERIFY(form_->ReplyDroppedNotice->isHidden());
        QTest::mouseClick(form_->CheckBox1, Qt::LeftButton);
        form_->edtresp->SetText(QString(TRichEdit::MAX_TEXT_LENGTH - 3, QLatin1Char('x')));
        QVERIFY(form_->ReplyDroppedNotice->isHidden());
        char block[] = {1, 2, 3, 4};
        form_->Comm1ReceiveData(form_->Comm1(), block, 4); // 12 characters, 9 too many
        QCOMPARE(form_->edtresp->Length(), TRichEdit::MAX_TEXT_LENGTH);
        QVERIFY(form_->edtresp->Text().endsWith(QStringLiteral("xxx01 02 03 04 ")));
        QVERIFY(form_->ReplyDroppedNotice->isVisible());
        QCOMPARE(form_->ReplyDroppedNotice->text(),
                 QStringLiteral("Reply box full: the oldest 3 bytes (9 characters) are no "
                                "longer shown"));
        // Replace mode sets the box afresh: nothing is missing from it any more.
        QTest::mouseClick(form_->CheckBox1, Qt::LeftButton);
        form_->Comm1ReceiveData(form_->Comm1(), block, 1);
        QCOMPARE(form_->edtresp->Text(), QStringLiteral("01 "));
        QVERIFY(form_->ReplyDroppedNotice->isHidden());
    }

    void replies_data() {
        QTest::addColumn<bool>("replace");
        QTest::addColumn<QString>("shown");
        QTest::newRow("replace") << true << QStringLiteral("03 ");
        QTest::newRow("append") << false << QStringLiteral("\n01 02 03 ");
    }

    void replies() {
        QFETCH(bool, replace);
        QFETCH(QString, shown);
        MakeWindow();
        boxes_->Clear();
        testsupport::NullModemPair pair;
        OpenPort(QString::fromStdString(pair.PortName()));
        if (!replace)
            QTest::mouseClick(form_->CheckBox1, Qt::LeftButton);
        QCOMPARE(form_->CheckBox1->isChecked(), replace);

        pair.WritePeer("\x01\x02");
        QTRY_VERIFY_WITH_TIMEOUT(form_->edtresp->Text().endsWith(QStringLiteral("01 02 ")),
                                 windowtest::EVENT_BOUND_MS);
        QCOMPARE(form_->Shape1->BrushColor(), Green);
        pair.WritePeer("\x03");
        QTRY_COMPARE_WITH_TIMEOUT(form_->edtresp->Text(), shown, windowtest::EVENT_BOUND_MS);
        QCOMPARE(form_->Shape1->BrushColor(), Green);
        QCOMPARE(boxes_->Texts(), QStringList());
    }

    // The show step reads "sys.ini" once: check boxes, the last command file, the focus.
    void firstShowReadsSettings() {
        const QString commands = dir_->filePath(QStringLiteral("commands.txt"));
        WriteFileBytes(commands, "01 03 00 00 00 01\r\n0A 1\r\n");
        WriteFileBytes(SettingsFile(), commands.toUtf8() + "\r\n0\r\n1\r\n");
        MakeWindow();
        QVERIFY(!form_->CheckBox1->isChecked());
        QVERIFY(form_->CheckBox2->isChecked());
        TStringGrid* grid = form_->StringGrid1;
        QCOMPARE(grid->RowCount(), 3);
        QCOMPARE(grid->Cells(1, 0), QStringLiteral("Command "));
        QCOMPARE(grid->Cells(2, 0), QStringLiteral("Received"));
        QCOMPARE(grid->Cells(1, 2), QStringLiteral("0A 1"));
        QCOMPARE(form_->CurrentFileName(), commands);
        QCOMPARE(form_->OpenDialog1().FileName(), commands);
        QCOMPARE(QApplication::focusWidget(), grid);

        WriteFileBytes(commands, "02\r\n");
        form_->hide();
        form_->show();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        QCOMPARE(grid->RowCount(), 3);
    }

    // "Open File" through its dialog, cancelled or not, and "Save File".
    void openAndSaveFiles() {
        MakeWindow();
        boxes_->Clear();
        const QString first = dir_->filePath(QStringLiteral("first.txt"));
        WriteFileBytes(first, "01\n02\n03");
        QString answer;
        int shown = 0;
        form_->OpenDialog1().SetChooser([&](QWidget*, const TOpenDialog&, QString& chosen) {
            ++shown;
            chosen = answer;
            return !answer.isEmpty();
        });

        // Cancelled with no name ever set: nothing.
        QTest::mouseClick(form_->openf, Qt::LeftButton);
        QCOMPARE(shown, 1);
        QCOMPARE(form_->StringGrid1->RowCount(), 2);
        QCOMPARE(form_->CurrentFileName(), QString());
        // "Save File" with no file in use: nothing, no message.
        QTest::mouseClick(form_->savef, Qt::LeftButton);
        QVERIFY(!QFile::exists(SettingsFile()));

        answer = first;
        QTest::mouseClick(form_->openf, Qt::LeftButton);
        QCOMPARE(form_->StringGrid1->RowCount(), 4);
        QCOMPARE(form_->StringGrid1->Cells(1, 0), QStringLiteral("Command text"));
        QCOMPARE(form_->StringGrid1->Cells(1, 3), QStringLiteral("03"));

        // Cancelled with a name: that file is read again.
        form_->StringGrid1->SetCells(1, 1, QStringLiteral("edited"));
        answer.clear();
        QTest::mouseClick(form_->openf, Qt::LeftButton);
        QCOMPARE(form_->StringGrid1->Cells(1, 1), QStringLiteral("01"));

        form_->StringGrid1->SetCells(1, 2, QStringLiteral("AA"));
        QTest::mouseClick(form_->savef, Qt::LeftButton);
        QCOMPARE(ReadFileBytes(first), QByteArray("01\r\nAA\r\n03\r\n"));
        QCOMPARE(ReadFileBytes(SettingsFile()), first.toUtf8());
        // Confirmed in the status bar, without a box; the hint comes back.
        QCOMPARE(form_->StatusBar1Panel1->text(), QStringLiteral("Saved 3 commands to first.txt"));
        QVERIFY2(boxes_->Texts().isEmpty(), qPrintable(boxes_->Texts().join(QLatin1Char('\n'))));
        QTRY_COMPARE_WITH_TIMEOUT(form_->StatusBar1Panel1->text(), Hint,
                                  TStatusNotice::SHOWN_MS + 5000);

        // The dialog opens where the file in use is; once it is gone, in its folder with
        // no stale name; once the folder is gone too, in the user's home.
        const struct {
            QString name;
            QString folder;
            QString selected;
        } starts[] = {
            {first, dir_->path(), QStringLiteral("first.txt")},
            {dir_->filePath(QStringLiteral("gone.txt")), dir_->path(), QString()},
            {dir_->filePath(QStringLiteral("gone/x.txt")), QDir::homePath(), QString()},
            {QString(), QDir::homePath(), QString()},
        };
        for (const auto& start : starts) {
            TOpenDialog dialog(nullptr);
            dialog.SetFileName(start.name);
            QString selected = QStringLiteral("stale");
            QCOMPARE(QDir(dialog.StartFolder(selected)), QDir(start.folder));
            QCOMPARE(selected, start.selected);
        }

        // A file gone since: error box, nothing changed.
        QVERIFY(QFile::remove(first));
        QTest::mouseClick(form_->openf, Qt::LeftButton);
        QCOMPARE(boxes_->Texts().size(), 1);
        QVERIFY2(boxes_->Texts()[0].startsWith(QStringLiteral("Cannot open file \"") + first),
                 qPrintable(boxes_->Texts()[0]));
        QCOMPARE(form_->StringGrid1->Cells(1, 2), QStringLiteral("AA"));
        QCOMPARE(form_->CurrentFileName(), first);
    }
};

QTEST_MAIN(TForm1Test)
#include "unTest1_test.moc"
