// The command box's editor beyond the length where it draws its text itself: the keys
// undo and redo as Qt's line edit does below it, a cut leaves the selection on the
// clipboard, and a screen reader reads the command, not a password field.
#include "app/widgets/TCommandLineEdit.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <functional>

namespace {

// A command of exactly that many characters, pairs and spaces as the box holds them.
QString Command(qsizetype characters) {
    // One repeat more than the division gives, then cut to length. For 5000 that is 1667 repeats,
    // 5001 characters, cut to end in a whole pair without a space; 4000 ends in a lone A. The
    // caret positions in the tests below depend on this.
    return QStringLiteral("A5 ").repeated(characters / 3 + 1).left(characters);
}

using TEdit = std::function<void(TCommandLineEdit*)>;

} // namespace

// Lets a column of the test table carry the edit as a value. The macro specializes a Qt template,
// so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(TEdit)

class TCommandLineEditTest : public QObject {
    Q_OBJECT

private:
    // The window's box: an editable combo box with this editor.
    QComboBox* MakeBox(const QString& text) {
        // Assigning a new box destroys the one from the test or table row before, together with
        // its editor.
        box_ = std::make_unique<QComboBox>();
        box_->setEditable(true);
        editor_ = new TCommandLineEdit;
        // The combo box takes ownership of the editor here, so editor_ must never be deleted by
        // the test.
        box_->setLineEdit(editor_);
        box_->resize(400, 24);
        box_->show();
        // Set after the editor is in place and before any key is sent, so the first undo in a test
        // takes back the test's own edit.
        box_->setEditText(text);
        editor_->setFocus();
        // Lets the pending show and focus events run before keys arrive.
        QApplication::processEvents();
        return box_.get();
    }

    std::unique_ptr<QComboBox> box_;
    // Not owning: valid as long as box_ holds the box made by the latest MakeBox.
    TCommandLineEdit* editor_ = nullptr;

private slots:
    void undoAndRedoGiveEachEditBack_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<TEdit>("edit");
        QTest::addColumn<QString>("after");
        const QString longCommand = Command(5000);
        QTest::newRow("typed at the end of 5,000 characters")
            << longCommand << TEdit([](TCommandLineEdit* editor) {
                   QTest::keyClick(editor, Qt::Key_End);
                   // Six keystrokes in one run; the test presses undo once, so they have to form a
                   // single step.
                   QTest::keyClicks(editor, QStringLiteral(" 01 02"));
               })
            << longCommand + QStringLiteral(" 01 02");
        QTest::newRow("pairs deleted in the middle")
            << longCommand << TEdit([](TCommandLineEdit* editor) {
                   QTest::keyClick(editor, Qt::Key_Home);
                   // Three word steps of three characters put the caret at 9, and six steps with
                   // Shift select 9 to 14. Deleting them leaves the first 9 characters and those
                   // from 15 on.
                   for (int i = 0; i < 3; ++i)
                       QTest::keyClick(editor, Qt::Key_Right, Qt::ControlModifier);
                   for (int i = 0; i < 6; ++i)
                       QTest::keyClick(editor, Qt::Key_Right, Qt::ShiftModifier);
                   QTest::keyClick(editor, Qt::Key_Delete);
               })
            << longCommand.left(9) + longCommand.mid(15);
        QTest::newRow("everything selected and typed over")
            << longCommand << TEdit([](TCommandLineEdit* editor) {
                   QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
                   // The text shrinks from 5000 characters to one, so undo must bring back both
                   // the command and the editor's own drawing.
                   QTest::keyClicks(editor, QStringLiteral("7"));
               })
            << QStringLiteral("7");
        QTest::newRow("pasted past the length where it draws itself")
            << Command(4000) << TEdit([](TCommandLineEdit* editor) {
                   // 400 times three characters turn 4000 into 5200, so the paste crosses the
                   // limit upwards and undo has to cross it back.
                   QApplication::clipboard()->setText(QStringLiteral(" 5A").repeated(400));
                   QTest::keyClick(editor, Qt::Key_End);
                   QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
               })
            << Command(4000) + QStringLiteral(" 5A").repeated(400);
    }

    // Makes one edit, then goes undo, redo, undo, redo, comparing the whole text each time, so
    // that a history damaged by the first round shows in the second.
    void undoAndRedoGiveEachEditBack() {
        QFETCH(QString, before);
        QFETCH(TEdit, edit);
        QFETCH(QString, after);
        QComboBox* box = MakeBox(before);
        edit(editor_);
        QCOMPARE(box->currentText(), after);
        // Claims something for a long result alone: it must be drawn by the editor. After the undo
        // the comparison is exact in both directions.
        QVERIFY(editor_->DrawsItself() || after.size() <= TCommandLineEdit::LONG_TEXT);
        QTest::keyClick(editor_, Qt::Key_Z, Qt::ControlModifier);
        // The lengths come first, so a wrong one fails with two numbers instead of two texts of
        // thousands of characters.
        QCOMPARE(box->currentText().size(), before.size());
        QCOMPARE(box->currentText(), before);
        QCOMPARE(editor_->DrawsItself(), before.size() > TCommandLineEdit::LONG_TEXT);
        QTest::keyClick(editor_, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(box->currentText(), after);
        // And again, as often as the operator goes back and forth.
        QTest::keyClick(editor_, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(box->currentText(), before);
        // Redo by its other key; the first round used Ctrl+Shift+Z, and both must work.
        QTest::keyClick(editor_, Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(box->currentText(), after);
    }

    void cutLeavesTheSelectionOnTheClipboard() {
        const QString command = Command(5000);
        QComboBox* box = MakeBox(command);
        QVERIFY(editor_->DrawsItself());
        // A known text, so that a cut which leaves the clipboard alone cannot pass on older
        // contents.
        QApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::keyClick(editor_, Qt::Key_Home);
        // Five characters from the start are "A5 A5", so what remains begins with a space, and the
        // cut must not tidy it away.
        for (int i = 0; i < 5; ++i)
            QTest::keyClick(editor_, Qt::Key_Right, Qt::ShiftModifier);
        QTest::keyClick(editor_, Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), command.left(5));
        QCOMPARE(box->currentText(), command.mid(5));
        QTest::keyClick(editor_, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(box->currentText(), command);
    }

    // The context menu's actions are enabled and act as below that length.
    void theContextMenuActsOnTheCommand() {
        const QString command = Command(5000);
        QComboBox* box = MakeBox(command);
        QTest::keyClick(editor_, Qt::Key_End);
        QTest::keyClicks(editor_, QStringLiteral(" 01"));
        // Selects the last word, the 01 just typed without its leading space, which is what the
        // copy below must yield.
        QTest::keyClick(editor_, Qt::Key_Left, Qt::ShiftModifier | Qt::ControlModifier);
        // Opens the menu by an event, triggers the action of that object name if it is enabled,
        // and returns whether it was. A missing menu or action gives false too, so a false result
        // alone does not tell these cases apart.
        const auto choose = [this](const char* name) {
            QContextMenuEvent event(QContextMenuEvent::Keyboard, editor_->rect().center(),
                                    editor_->mapToGlobal(editor_->rect().center()));
            QApplication::sendEvent(editor_, &event);
            QMenu* menu = editor_->findChildren<QMenu*>().value(0);
            QAction* action = nullptr;
            for (QAction* each : menu ? menu->actions() : QList<QAction*>())
                if (each->objectName() == QLatin1String(name))
                    action = each;
            const bool enabled = action && action->isEnabled();
            if (enabled)
                action->trigger();
            // Deleted after the trigger, since the actions may go with it, and before the next
            // call, which takes the first menu it finds under the editor. The result was stored
            // beforehand for the same reason.
            delete menu;
            return enabled;
        };
        QApplication::clipboard()->setText(QStringLiteral("before"));
        QVERIFY(choose("edit-copy"));
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("01"));
        // Nothing has been undone yet, so redo must be disabled; it becomes available after the
        // undo that follows.
        QVERIFY(!choose("edit-redo"));
        QVERIFY(choose("edit-undo"));
        QCOMPARE(box->currentText(), command);
        QVERIFY(choose("edit-redo"));
        QCOMPARE(box->currentText(), command + QStringLiteral(" 01"));
        QVERIFY(editor_->DrawsItself());
    }

    void aScreenReaderReadsTheCommand() {
        const QString command = Command(5000);
        MakeBox(command);
        QVERIFY(editor_->DrawsItself());
        QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(editor_);
        QVERIFY(reader);
        QCOMPARE(reader->role(), QAccessible::EditableText);
        QVERIFY(!reader->state().passwordEdit);
        QVERIFY(reader->state().editable);
        QCOMPARE(reader->text(QAccessible::Value), command);
        // Nor is an input method told of one.
        QCOMPARE(editor_->inputMethodHints() & (Qt::ImhHiddenText | Qt::ImhSensitiveData),
                 Qt::InputMethodHints());
        QAccessibleTextInterface* text = reader->textInterface();
        QVERIFY(text);
        QCOMPARE(text->characterCount(), 5000);
        QTest::keyClick(editor_, Qt::Key_End);
        QTest::keyClick(editor_, Qt::Key_Left, Qt::ShiftModifier | Qt::ControlModifier);
        // The command ends in a pair without a space, so one word step back from 5000 lands on
        // 4998, and the selection runs from there to 5000.
        QCOMPARE(text->cursorPosition(), 4998);
        // Neither value is a valid offset, so a selection that is not reported cannot look like a
        // real one.
        int start = -1, end = -1;
        text->selection(0, &start, &end);
        QCOMPARE(text->text(start, end), QStringLiteral("A5"));
        // The character under the cursor is where the reader says it is, and back.
        const QRect shown = text->characterRect(4998);
        // The reader's rectangle is in screen coordinates and is mapped back first. The character
        // is in view because the caret was just moved to it.
        QVERIFY(editor_->rect().contains(editor_->mapFromGlobal(shown.center())));
        // One pixel inside the left edge at half height, a point nearer to the start of this
        // character than to the next one.
        QCOMPARE(text->offsetAtPoint(shown.topLeft() + QPoint(1, shown.height() / 2)), 4998);
        // Its edits are the operator's own: they can be undone.
        reader->editableTextInterface()->insertText(0, QStringLiteral("01 "));
        QCOMPARE(reader->text(QAccessible::Value), QStringLiteral("01 ") + command);
        // One undo must take back all three inserted characters.
        QTest::keyClick(editor_, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(reader->text(QAccessible::Value), command);
    }
};

QTEST_MAIN(TCommandLineEditTest)
#include "TCommandLineEdit_test.moc"
