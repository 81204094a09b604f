/*
 * Turns an exception that leaves a handler into a caption and a text, and shows them. Guard
 * catches it, ExceptionMessage reads its bytes, and ShowErrorBox adds the title and full stop
 * before choosing between the hook and a modal box, so both get the same strings. The hook is one
 * value shared by the whole process.
 */
#include "app/widgets/ErrorBox.h"

#include "app/files/TextCodec.h"
#include "platform/Exception.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace {

TErrorBoxHook& Hook() {
    static TErrorBoxHook hook;
    return hook;
}

} // namespace

QString ApplicationTitle(const QString& executablePath) {
    QString name = QFileInfo(executablePath).fileName();
    // The first full stop counts, not the last: "Foo.Bar.exe" gives "Foo".
    const qsizetype stop = name.indexOf(QLatin1Char('.'));
    if (stop >= 0)
        name.truncate(stop);
    if (name.isEmpty())
        return name;
    return name.left(1) + name.mid(1).toLower();
}

QString ErrorBoxText(const QString& message) {
    // Compared as the 8-bit code does: every byte of a non-ASCII character sorts after ".".
    const QByteArray bytes = GridTextToBytes(message);
    // Unsigned, since a plain char may be negative from 0x80 up. "COM3" gains a stop ('3' is 0x33,
    // '.' is 0x2E), "Failed!" does not ('!' is 0x21).
    if (!bytes.isEmpty() && static_cast<unsigned char>(bytes.back()) > '.')
        return message + QLatin1Char('.');
    return message;
}

TErrorBoxHook SetErrorBoxHook(TErrorBoxHook hook) {
    TErrorBoxHook previous = std::move(Hook());
    Hook() = std::move(hook);
    return previous;
}

void ShowErrorBox(QWidget* parent, const QString& message) {
    const QString caption = ApplicationTitle(QCoreApplication::applicationFilePath());
    const QString text = ErrorBoxText(message);
    if (Hook()) {
        Hook()(caption, text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, parent);
    // Messages carry file names, port names and bytes from outside.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QString ExceptionMessage(const std::exception& error) {
    if (const auto* own = dynamic_cast<const platform::Exception*>(&error))
        return BytesToGridText(QByteArray::fromStdString(own->Message()));
    return BytesToGridText(QByteArray(error.what()));
}

void Guard(QWidget* parent, const std::function<void()>& handler) noexcept {
    try {
        handler();
    } catch (const std::exception& error) {
        // Runs outside the try, so an exception from the hook would end the program through
        // noexcept.
        ShowErrorBox(parent, ExceptionMessage(error));
    } catch (...) {
        ShowErrorBox(parent, QStringLiteral("Unknown exception"));
    }
}
