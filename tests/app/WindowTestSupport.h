// What the window's tests share: the error box captured instead of shown, a record of the
// lamp's paints, the check that the start-up port COM1 cannot reach a real device, and
// the fixture of one window in a folder of its own.
#pragma once

#include "app/form/unTest1.h"
#include "app/widgets/ErrorBox.h"
#include "app/widgets/TShape.h"
#include "platform/posix/Internal.h"
#include "tests/support/NullModemPair.h"
#include "tests/support/posix/FakeSysfs.h"

#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QFile>
#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

namespace windowtest {

// The bound of a wait for an event from a port or a device: far above what the event takes
// on a machine loaded with sanitizer builds, so that only a lost event ends the wait.
inline constexpr int EVENT_BOUND_MS = 30000;

struct CapturedBox {
    QString Caption;
    QString Text;
    bool WindowVisible; // whether any TForm1 was on screen when it was shown
};

// Captures every error box for its lifetime.
class BoxCapture {
public:
    BoxCapture() {
        previous_ = SetErrorBoxHook([this](const QString& caption, const QString& text) {
            bool visible = false;
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (qobject_cast<TForm1*>(widget) && widget->isVisible())
                    visible = true;
            boxes_.push_back({caption, text, visible});
        });
    }
    ~BoxCapture() { SetErrorBoxHook(std::move(previous_)); }
    BoxCapture(const BoxCapture&) = delete;
    BoxCapture& operator=(const BoxCapture&) = delete;

    const std::vector<CapturedBox>& Boxes() const { return boxes_; }
    QStringList Texts() const {
        QStringList texts;
        for (const auto& box : boxes_)
            texts << box.Text;
        return texts;
    }
    void Clear() { boxes_.clear(); }

private:
    TErrorBoxHook previous_;
    std::vector<CapturedBox> boxes_;
};

// The lamp's fill at every paint, consecutive repeats folded: what the operator saw.
class LampRecorder : public QObject {
public:
    explicit LampRecorder(TShape* lamp) : lamp_(lamp) { lamp_->installEventFilter(this); }
    ~LampRecorder() override { lamp_->removeEventFilter(this); }
    const std::vector<QColor>& Seen() const { return seen_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == lamp_ && event->type() == QEvent::Paint &&
            (seen_.empty() || seen_.back() != lamp_->BrushColor()))
            seen_.push_back(lamp_->BrushColor());
        return false;
    }

private:
    TShape* lamp_;
    std::vector<QColor> seen_;
};

// Points a port name of the test's own at the pair's port, in one step, as a USB adapter's
// name comes back on a new device.
inline void PointLink(const QString& link, const testsupport::NullModemPair& pair) {
    const QString fresh = link + QStringLiteral(".new");
    QVERIFY(QFile::link(QString::fromStdString(pair.PortName()), fresh));
    QCOMPARE(std::rename(qPrintable(fresh), qPrintable(link)), 0);
}

// A sysfs of the test's own where the pairs' ports sit at one place on a bus, as an
// adapter that is unplugged and plugged in again does: the same device to the window.
class OnePlace {
public:
    explicit OnePlace(const QString& root)
        : sysfs_(root.toStdString()), previous_(platform::posix::SysfsRoot()) {
        const auto& sys = sysfs_.Root();
        sysfs_.Tty("ttyS0", "4", "4:64", sys / "devices/serial8250/ttyS0");
        sysfs_.Write(sys / "class/tty/console/active", "ttyS0");
        std::filesystem::create_directories(sys / "devices/pci0000:00/usb1/1-2/1-2:1.0");
        platform::posix::SetSysfsRoot(sys.string());
    }
    ~OnePlace() { platform::posix::SetSysfsRoot(previous_); }
    OnePlace(const OnePlace&) = delete;
    OnePlace& operator=(const OnePlace&) = delete;

    void Add(const testsupport::NullModemPair& pair) const {
        namespace fs = std::filesystem;
        struct stat st {};
        QCOMPARE(::stat(pair.PortName().c_str(), &st), 0);
        const fs::path numbers =
            sysfs_.Root() / "dev/char" /
            (std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)));
        fs::create_directories(numbers);
        // The number may be the one the last pair had.
        std::error_code exists;
        fs::create_symlink(sysfs_.Root() / "devices/pci0000:00/usb1/1-2/1-2:1.0",
                           numbers / "device", exists);
    }
    // The pair's device leaves the place, as an adapter unplugged does: a terminal given its
    // number afterwards is no device of the place.
    void Remove(const testsupport::NullModemPair& pair) const {
        struct stat st {};
        QCOMPARE(::stat(pair.PortName().c_str(), &st), 0);
        std::error_code gone;
        std::filesystem::remove_all(
            sysfs_.Root() / "dev/char" /
                (std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev))),
            gone);
    }

private:
    testsupport::FakeSysfs sysfs_;
    std::string previous_;
};

// COM1 is /dev/ttyS0. Window tests open it at every start, so they run only where the
// platform refuses it without opening it (it is the kernel console) or it does not exist.
inline bool Com1IsSafe(QString* why) {
    struct stat st {};
    if (::stat("/dev/ttyS0", &st) != 0)
        return true;
    QFile active(QStringLiteral("/sys/class/tty/console/active"));
    if (active.open(QIODevice::ReadOnly)) {
        const QStringList consoles =
            QString::fromLatin1(active.readAll())
                .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (consoles.contains(QStringLiteral("ttyS0")))
            return true;
    }
    *why = QStringLiteral("/dev/ttyS0 exists and is not the console: the window would open it");
    return false;
}

// What a tool tip or an automatic-format label shows for `text`: Qt takes a text that looks
// like markup for markup. Never lays the markup out, so an <img> in it is never loaded.
inline QString ShownText(const QString& text) {
    if (!Qt::mightBeRichText(text))
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

// For initTestCase(): false, with the reason, where the window tests must be skipped.
inline bool PrepareWindowTests(QString* why) {
    if (!Com1IsSafe(why))
        return false;
    QApplication::setQuitOnLastWindowClosed(false);
    return true;
}

// One window per test, with a temporary folder for its sys.ini and files and every error
// box captured. A test class derives from it and calls InitWindowFixture() from init()
// and CleanupWindowFixture() from cleanup().
class WindowFixture {
protected:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<BoxCapture> boxes_;
    std::unique_ptr<TForm1> form_;

    bool InitWindowFixture() {
        dir_ = std::make_unique<QTemporaryDir>();
        boxes_ = std::make_unique<BoxCapture>();
        // The user's own settings stay out of reach: each window gets a fresh folder.
        qputenv("XDG_CONFIG_HOME", dir_->filePath(QStringLiteral("config")).toLocal8Bit());
        return dir_->isValid();
    }
    // The window goes first: closing it may still raise boxes and write into the folder.
    void CleanupWindowFixture() {
        form_.reset();
        boxes_.reset();
        dir_.reset();
    }

    QString Path(const QString& name) const { return dir_->filePath(name); }
    QString SettingsFile() const { return Path(QStringLiteral("sys.ini")); }

    // Builds and shows the window; the start-up box (no COM1 here) is left in boxes_.
    void MakeWindow() {
        form_ = std::make_unique<TForm1>(SettingsFile());
        form_->show();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    }
};

} // namespace windowtest
