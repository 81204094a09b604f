// The port box's list of the machine's ports, read at each opening, and text from
// outside shown as written.
#include "tests/app/lines/LinesWindow.h"

class PortListTest : public LinesWindow {
    Q_OBJECT

private slots:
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
};

QTEST_MAIN(PortListTest)
#include "PortList_test.moc"
