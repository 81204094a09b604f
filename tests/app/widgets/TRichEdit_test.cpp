// The reply box: appending gives the text that reading, appending and setting would give,
// up to its capacity, beyond which the oldest text goes and the box says how much; the
// operator's keys edit, select and copy it; new text is followed unless the operator has
// scrolled up.
#include "app/widgets/TRichEdit.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>
#include <random>

namespace {

// Appends, key presses, clicks and accessibility queries are run against a real TRichEdit, and its
// text is compared with a plain QString that went through the same changes. For long texts that
// QString keeps everything, and its last MAX_TEXT_LENGTH units are what the box should still hold;
// the excess is what DroppedCharacters should report. Pairs supplies filler of a known length, so
// the expected counts can be worked out by arithmetic.
QString Pairs(qsizetype bytes, char first = 'A') {
    // Each byte takes three characters: Pairs(2, 'B') is "BB BB ", six long.
    return QString(QStringLiteral("%1%1 ").arg(QLatin1Char(first))).repeated(bytes);
}

} // namespace

class TRichEditTest : public QObject {
    Q_OBJECT

private slots:
    void appendIsReadAppendSet() {
        TRichEdit box;
        box.SetText(QStringLiteral("\n"));
        QString expected = box.Text();
        QCOMPARE(expected, QStringLiteral("\n"));
        // The empty block at the end checks that appending nothing changes nothing.
        for (const QString& block : {QStringLiteral("01 02 "), QStringLiteral("03 "),
                                     QStringLiteral("line\nbreak "), QString()}) {
            box.AppendText(block);
            expected += block;
            QCOMPARE(box.Text(), expected);
        }
        // What the operator typed stays, and the next reply follows it.
        box.show();
        box.setFocus();
        // Typing goes in at the cursor, so Ctrl+End puts it behind the appended text first.
        QTest::keyClick(&box, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(&box, QStringLiteral("typed"));
        box.AppendText(QStringLiteral("FF "));
        QCOMPARE(box.Text(), expected + QStringLiteral("typedFF "));
        box.SetText(QStringLiteral("03 "));
        QCOMPARE(box.Text(), QStringLiteral("03 "));
    }

    // Typing, deleting, a new line, selecting with Shift and replacing the selection, at the
    // start of the text and in its middle as well as at its end.
    void theOperatorEditsWithTheKeyboard() {
        TRichEdit box;
        box.resize(300, 80);
        box.show();
        box.setFocus();
        box.SetText(QStringLiteral("\n01 02 03 "));
        QTest::keyClick(&box, Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClicks(&box, QStringLiteral("AB"));
        QCOMPARE(box.Text(), QStringLiteral("AB\n01 02 03 "));
        QTest::keyClick(&box, Qt::Key_Backspace);
        // Backspace took the B, so the cursor stands between A and the break; Delete joins the two
        // lines.
        QTest::keyClick(&box, Qt::Key_Delete); // the line break
        QCOMPARE(box.Text(), QStringLiteral("A01 02 03 "));
        // From position 1 the cursor moves to 2, behind the 0. Two Shift steps then select
        // positions 2 and 3, the "1 " that x replaces.
        QTest::keyClick(&box, Qt::Key_Right);
        QTest::keyClick(&box, Qt::Key_Right, Qt::ShiftModifier);
        QTest::keyClick(&box, Qt::Key_Right, Qt::ShiftModifier);
        QCOMPARE(box.SelectedText(), QStringLiteral("1 "));
        QTest::keyClicks(&box, QStringLiteral("x"));
        QCOMPARE(box.Text(), QStringLiteral("A0x02 03 "));
        QTest::keyClick(&box, Qt::Key_Return);
        QCOMPARE(box.Text(), QStringLiteral("A0x\n02 03 "));
        QTest::keyClick(&box, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(&box, Qt::Key_Backspace);
        QCOMPARE(box.Text(), QStringLiteral("A0x\n02 03"));
        // Cut and paste through the clipboard.
        QTest::keyClick(&box, Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClick(&box, Qt::Key_Right, Qt::ShiftModifier);
        QTest::keyClick(&box, Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("A"));
        QTest::keyClick(&box, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(&box, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(box.Text(), QStringLiteral("0x\n02 03A"));
        // A click places the cursor.
        box.SetText(QStringLiteral("11 22 33 "));
        // Position 3 is the first 2 of "22"; a click on its left edge puts the cursor in front of
        // it.
        QTest::mouseClick(box.viewport(), Qt::LeftButton, {}, box.CharacterRect(3).topLeft());
        QCOMPARE(box.CursorPosition(), 3);
    }

    void shows_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QStringList>("appends");
        QTest::addColumn<bool>("scrollUp");
        QTest::addColumn<qint64>("dropped");

        QTest::newRow("replace: the last text only") << Pairs(3) << QStringList() << false << 0ll;
        QTest::newRow("append: after the empty line")
            << QStringLiteral("\n") << QStringList{QStringLiteral("01 02 "), QStringLiteral("03 ")}
            << false << 0ll;
        QTest::newRow("append: many rows, the tail followed")
            << QStringLiteral("\n") << QStringList(40, Pairs(100)) << false << 0ll;
        QTest::newRow("append: the operator scrolled up and stays there")
            << QStringLiteral("\n") << QStringList(40, Pairs(100)) << true << 0ll;
        // The start text is at most two characters short of the capacity, because the division
        // rounds down. The appends add 6144, 1 and 30 characters, so 6175 are dropped if the
        // capacity divides by three, and one or two fewer otherwise.
        QTest::newRow("append past the capacity: the oldest go, and are counted")
            << Pairs(TRichEdit::MAX_TEXT_LENGTH / 3)
            << QStringList{Pairs(2048, 'B'), QStringLiteral("\n"), Pairs(10, 'C')} << false
            << qint64(TRichEdit::MAX_TEXT_LENGTH / 3 * 3 + 2048 * 3 + 1 + 30 -
                      TRichEdit::MAX_TEXT_LENGTH);
        // Five triples too many make 15 characters, less the remainder of the division by three.
        // SetText trims and counts just as AppendText does.
        QTest::newRow("set past the capacity")
            << Pairs(TRichEdit::MAX_TEXT_LENGTH / 3 + 5) << QStringList() << false
            << qint64((TRichEdit::MAX_TEXT_LENGTH / 3 + 5) * 3 - TRichEdit::MAX_TEXT_LENGTH);
    }

    void shows() {
        QFETCH(QString, start);
        QFETCH(QStringList, appends);
        QFETCH(bool, scrollUp);
        QFETCH(qint64, dropped);
        TRichEdit box;
        box.resize(665, 65);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        qint64 told = 0;
        // Each call overwrites the last value, so the final comparison holds only if the box
        // reports the running total and not the latest loss.
        box.OnTextDropped = [&](qint64 characters) { told = characters; };

        box.SetText(start);
        QScrollBar* bar = box.verticalScrollBar();
        int scrolledTo = -1;
        QString expected = start;
        for (const QString& block : appends) {
            // Page Up is pressed once, as soon as there are more than three steps to scroll; -1
            // marks that it has not happened yet. Later appends must leave the bar at that value.
            if (scrollUp && scrolledTo < 0 && bar->maximum() > 3) {
                box.setFocus();
                QTest::keyClick(&box, Qt::Key_PageUp);
                scrolledTo = bar->value();
                QVERIFY(scrolledTo < bar->maximum());
            }
            box.AppendText(block);
            expected += block;
        }
        // A text shorter than the capacity comes back whole from right().
        expected = expected.right(TRichEdit::MAX_TEXT_LENGTH);
        QVERIFY(box.Text() == expected);
        QCOMPARE(box.DroppedCharacters(), dropped);
        QCOMPARE(told, dropped);

        if (scrollUp) {
            QVERIFY(scrolledTo >= 0);
            QCOMPARE(bar->value(), scrolledTo);
            QVERIFY(!box.FollowsTail());
        } else if (!appends.isEmpty()) {
            // Checked only after an append; rows that merely set the text say nothing about where
            // the view stands.
            QCOMPARE(bar->value(), bar->maximum());
            QVERIFY(box.FollowsTail());
        }

        // Select-all and copy give exactly the text.
        box.setFocus();
        QTest::keyClick(&box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&box, Qt::Key_C, Qt::ControlModifier);
        QVERIFY(QApplication::clipboard()->text() == expected);
    }

    // Random replies into a box near its capacity, past it and through the moment the box
    // gives the text it dropped back to memory (at a quarter of its capacity dropped).
    void keepsTheNewestTextUpToItsCapacity() {
        TRichEdit box;
        // The start is about 9000 characters below the capacity and a block adds at most 6144, so
        // the first few blocks already cross it.
        QString model = QStringLiteral("\n") + Pairs(TRichEdit::MAX_TEXT_LENGTH / 3 - 3000, '5');
        box.SetText(model);
        // A fixed seed gives the same blocks in each run, so a failure can be repeated.
        std::mt19937 random(7);
        const QString digits = QStringLiteral("0123456789ABCDEF");
        int blocks = 0;
        // The model is never trimmed, so its length shows how much has been dropped. The loop runs
        // 65536 characters past the quarter mark, to check appends after the memory was given back
        // as well.
        while (model.size() < TRichEdit::MAX_TEXT_LENGTH + TRichEdit::MAX_TEXT_LENGTH / 4 + 65536) {
            QString block;
            const int bytes = 1 + static_cast<int>(random() % 2048);
            block.reserve(3 * bytes);
            for (int i = 0; i < bytes; ++i) {
                block += digits[random() % 16];
                block += digits[random() % 16];
                block += QLatin1Char(' ');
            }
            box.AppendText(block);
            model += block;
            // Comparing the whole text is slow at this size, so it is done every 200 blocks, and
            // once more after the loop.
            if (++blocks % 200 == 0)
                QVERIFY(box.Text() == model.right(TRichEdit::MAX_TEXT_LENGTH));
        }
        QVERIFY(box.Text() == model.right(TRichEdit::MAX_TEXT_LENGTH));
        QCOMPARE(box.DroppedCharacters(), model.size() - TRichEdit::MAX_TEXT_LENGTH);
    }

    void neverSplitsACharacter() {
        TRichEdit box;
        // This character takes two UTF-16 units, so half the capacity in copies fills the box
        // without dropping any.
        const QString full =
            QString::fromUcs4(U"\U0001F600").repeated(TRichEdit::MAX_TEXT_LENGTH / 2);
        box.SetText(full);
        QVERIFY(box.Text() == full);
        // One more unit would cut the first character in half: it goes whole.
        box.AppendText(QStringLiteral("z"));
        // The text is one unit too long, but dropping one would leave half a surrogate pair at the
        // front. Two go, and the box ends one unit below its capacity.
        QVERIFY(box.Text() == full.mid(2) + QStringLiteral("z"));
        QCOMPARE(box.DroppedCharacters(), 2);
    }

    void aScreenReaderReadsTheText() {
        TRichEdit box;
        box.setAccessibleName(QStringLiteral("Received"));
        box.SetText(QStringLiteral("\n01 02 "));
        box.show();
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&box);
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Received"));
        QCOMPARE(accessible->text(QAccessible::Value), QStringLiteral("\n01 02 "));
        QAccessibleTextInterface* text = accessible->textInterface();
        QVERIFY(text);
        // The line break counts as a character: one plus six makes seven.
        QCOMPARE(text->characterCount(), 7);
        // The end offset is exclusive, and offset 0 is the line break, so 1 to 3 covers "01".
        QCOMPARE(text->text(1, 3), QStringLiteral("01"));
    }
};

QTEST_MAIN(TRichEditTest)
#include "TRichEdit_test.moc"
