// The error box: its caption and full-stop rules, the real box, and the guard.
#include "app/widgets/ErrorBox.h"
#include "platform/Exception.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <stdexcept>

// Table rows drive ApplicationTitle and ErrorBoxText as plain string functions, each row being one
// input and its expected result. The other two tests go through the hook that SetErrorBoxHook
// installs: realBox empties it so that a modal QMessageBox opens, and guard installs one that
// records the texts instead. Both put the previous hook back before they compare anything, because
// a failed check leaves the test at once.
class ErrorBoxTest : public QObject {
    Q_OBJECT

private slots:
    void caption_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("plain") << "/usr/bin/keldora"
                               << "keldora";
        // The first letter keeps its case and the rest is lowered: KELDORA becomes Keldora, while
        // keldora stays as it is.
        QTest::newRow("upper with extension") << "C:/KELDORA.EXE"
                                              << "Keldora";
        QTest::newRow("up to the first stop") << "/opt/my.tool.bin"
                                              << "my";
        QTest::newRow("mixed") << "/x/uNtEsT1"
                               << "untest1";
        QTest::newRow("one letter") << "/x/k"
                                    << "k";
        QTest::newRow("non-ASCII") << "/x/ÉCRAN.exe"
                                   << "Écran";
        // Cutting at the first stop leaves nothing here, so the title is empty.
        QTest::newRow("starts with a stop") << "/x/.hidden"
                                            << "";
    }

    void caption() {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QCOMPARE(ApplicationTitle(path), title);
    }

    void fullStop_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "Error opening serial port"
                                << "Error opening serial port.";
        // Only the last character decides. A blank, comma, dash or full stop sorts no higher than
        // the stop, so nothing is added; a slash, digit or letter sorts above it and gets one.
        QTest::newRow("trailing blank") << "File handle is not a comm handle "
                                        << "File handle is not a comm handle ";
        QTest::newRow("full stop") << "Done."
                                   << "Done.";
        QTest::newRow("comma sorts before") << "a,"
                                            << "a,";
        QTest::newRow("dash sorts before") << "a-"
                                           << "a-";
        QTest::newRow("slash sorts after") << "a/"
                                           << "a/.";
        QTest::newRow("digit") << "code 5"
                               << "code 5.";
        QTest::newRow("quote") << "'$0G' is not a valid integer value"
                               << "'$0G' is not a valid integer value.";
        QTest::newRow("non-ASCII") << "fin é"
                                   << "fin é.";
        // With no last character to look at, the text stays empty and does not become a lone stop.
        QTest::newRow("empty") << ""
                               << "";
    }

    void fullStop() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(ErrorBoxText(message), shown);
    }

    // The real box: error icon, one OK button, the title as caption; closed by the test.
    void realBox() {
        const TErrorBoxHook none = SetErrorBoxHook({});
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QList<QAbstractButton*> buttons;
        QMessageBox::StandardButtons standard;
        // ShowErrorBox blocks until the box closes, so the inspection is queued beforehand and
        // runs inside the box's own event loop. The values are copied out for checking after it
        // returns.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            buttons = box->buttons();
            standard = box->standardButtons();
            box->accept();
        });
        // If the first callback did not close the box, this one does after ten seconds, so the
        // test fails rather than hangs.
        QTimer::singleShot(10000, [] {
            if (QWidget* stuck = QApplication::activeModalWidget())
                stuck->close();
        });
        ShowErrorBox(nullptr, QStringLiteral("Error opening serial port"));
        SetErrorBoxHook(none);
        QCOMPARE(title, ApplicationTitle(QCoreApplication::applicationFilePath()));
        QCOMPARE(text, QStringLiteral("Error opening serial port."));
        QCOMPARE(icon, QMessageBox::Critical);
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(standard, QMessageBox::StandardButtons(QMessageBox::Ok));
    }

    // Whatever a handler raises ends up in one box and goes no further.
    void guard() {
        QStringList shown;
        const TErrorBoxHook previous =
            SetErrorBoxHook([&](const QString&, const QString& text) { shown << text; });
        bool after = false;
        Guard(nullptr, [] { throw platform::EConvertError("'$0G' is not a valid integer value"); });
        Guard(nullptr, [] { throw std::runtime_error("plain"); });
        // An int carries no message, so a fixed text is shown.
        Guard(nullptr, [] { throw 7; });
        // C3 A9 is UTF-8 for é. FF is never valid UTF-8 and comes out as the lone surrogate DCFF,
        // which is DC00 plus the byte.
        Guard(nullptr, [] { throw platform::Exception("bytes \xC3\xA9 and \xFF"); });
        Guard(nullptr, [&] { after = true; });
        // The hook refers to the local list, so it must be gone before the list is.
        SetErrorBoxHook(previous);
        QVERIFY(after);
        QCOMPARE(shown,
                 (QStringList{"'$0G' is not a valid integer value.", "plain.", "Unknown exception.",
                              QStringLiteral("bytes é and ") + QChar(0xDCFF) + "."}));
    }
};

QTEST_MAIN(ErrorBoxTest)
#include "ErrorBox_test.moc"
