// The reply box: appending gives the text that reading, appending and setting would give,
// up to its capacity, beyond which the oldest text goes.
#include "app/TRichEdit.h"

#include <QTest>
#include <random>

class TRichEditTest : public QObject {
    Q_OBJECT

private slots:
    void appendIsReadAppendSet() {
        TRichEdit box;
        box.SetText(QStringLiteral("\n"));
        QString expected = box.Text();
        QCOMPARE(expected, QStringLiteral("\n"));
        for (const QString& block : {QStringLiteral("01 02 "), QStringLiteral("03 "),
                                     QStringLiteral("line\nbreak "), QString()}) {
            box.AppendText(block);
            expected += block;
            QCOMPARE(box.Text(), expected);
        }
        // What the operator typed stays, and the next reply follows it.
        box.setFocus();
        box.moveCursor(QTextCursor::End);
        QTest::keyClicks(&box, QStringLiteral("typed"));
        box.AppendText(QStringLiteral("FF "));
        QCOMPARE(box.Text(), expected + QStringLiteral("typedFF "));
        box.SetText(QStringLiteral("03 "));
        QCOMPARE(box.Text(), QStringLiteral("03 "));
    }

    void keepsTheNewestTextUpToItsCapacity() {
        TRichEdit box;
        box.SetText(QStringLiteral("\n"));
        QString model = box.Text();
        std::mt19937 random(7);
        const QString pairs = QStringLiteral("0123456789ABCDEF");
        while (model.size() < 3 * TRichEdit::MAX_TEXT_LENGTH) {
            QString block;
            const int bytes = 1 + static_cast<int>(random() % 2048);
            for (int i = 0; i < bytes; ++i) {
                block += pairs[random() % 16];
                block += pairs[random() % 16];
                block += QLatin1Char(' ');
            }
            box.AppendText(block);
            model += block;
            QCOMPARE(box.Text(), model.right(TRichEdit::MAX_TEXT_LENGTH));
        }
        // Replies never pile up in the undo history.
        QVERIFY(!box.document()->isUndoAvailable());
    }

    void neverSplitsACharacter() {
        TRichEdit box;
        QString full;
        while (full.size() < TRichEdit::MAX_TEXT_LENGTH)
            full += QString::fromUcs4(U"\U0001F600");
        box.SetText(full);
        QCOMPARE(box.Text(), full);
        // One more unit would cut the first character in half: it goes whole.
        box.AppendText(QStringLiteral("z"));
        QCOMPARE(box.Text(), full.mid(2) + QStringLiteral("z"));
    }
};

QTEST_MAIN(TRichEditTest)
#include "TRichEdit_test.moc"
