/*
 * Presents the command editor to screen readers as an editable text field, with its whole text
 * readable even while the echo mode hides it from Qt. A factory hands Qt one of these interfaces
 * for a TCommandLineEdit, and the editor's constructor installs that factory. The interface keeps
 * no text or selection of its own: calls are passed to the editor, with screen points turned into
 * widget points and end offsets into lengths on the way.
 */
#include "app/widgets/TCommandLineEditAccessible.h"

#include "app/widgets/TCommandLineEdit.h"

namespace {

// The class name and widget check make the cast valid. A null result tells Qt to look for another
// interface for the object.
QAccessibleInterface* CommandLineEditFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("TCommandLineEdit") && object && object->isWidgetType())
        return new TCommandLineEditAccessible(static_cast<TCommandLineEdit*>(object));
    return nullptr;
}

} // namespace

// Called by each editor's constructor; the local static runs the installation just once.
void InstallCommandLineEditAccessible() {
    static const bool installed = [] {
        QAccessible::installFactory(CommandLineEditFactory);
        return true;
    }();
    (void)installed;
}

TCommandLineEditAccessible::TCommandLineEditAccessible(TCommandLineEdit* editor)
    : QAccessibleWidget(editor, QAccessible::EditableText) {}

TCommandLineEdit* TCommandLineEditAccessible::Editor() const {
    return static_cast<TCommandLineEdit*>(widget());
}

// Each cast matters: the bases lie at different addresses within the object, and the caller takes
// the void pointer for exactly the type it asked for.
void* TCommandLineEditAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State TCommandLineEditAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    state.editable = !Editor()->isReadOnly();
    state.readOnly = Editor()->isReadOnly();
    state.selectableText = true;
    // The echo mode that hides a long text is only a way of drawing here.
    state.passwordEdit = false;
    return state;
}

QString TCommandLineEditAccessible::text(QAccessible::Text kind) const {
    if (kind == QAccessible::Value)
        return Editor()->text();
    return QAccessibleWidget::text(kind);
}

// Replaces everything through QLineEdit's setText, which also clears the undo history, unlike the
// edits by offset below.
void TCommandLineEditAccessible::setText(QAccessible::Text kind, const QString& text) {
    if (kind != QAccessible::Value) {
        QAccessibleWidget::setText(kind, text);
        return;
    }
    if (!Editor()->isReadOnly())
        Editor()->setText(text);
}

// Offsets are 0 and 0 without a selection or for an index other than 0; the end offset is one past
// the last selected character.
void TCommandLineEditAccessible::selection(int selectionIndex, int* startOffset,
                                           int* endOffset) const {
    *startOffset = *endOffset = 0;
    if (selectionIndex == 0 && Editor()->hasSelectedText()) {
        *startOffset = Editor()->selectionStart();
        *endOffset = Editor()->selectionEnd();
    }
}

int TCommandLineEditAccessible::selectionCount() const {
    return Editor()->hasSelectedText() ? 1 : 0;
}

// A line edit has a single selection, so adding one replaces it.
void TCommandLineEditAccessible::addSelection(int startOffset, int endOffset) {
    setSelection(0, startOffset, endOffset);
}

void TCommandLineEditAccessible::removeSelection(int selectionIndex) {
    if (selectionIndex == 0)
        Editor()->deselect();
}

void TCommandLineEditAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
    if (selectionIndex == 0)
        Editor()->setSelection(startOffset, endOffset - startOffset);
}

int TCommandLineEditAccessible::cursorPosition() const {
    return Editor()->cursorPosition();
}

void TCommandLineEditAccessible::setCursorPosition(int position) {
    Editor()->setCursorPosition(position);
}

// The end is exclusive: 3 to 5 of "01 02" is "02".
QString TCommandLineEditAccessible::text(int startOffset, int endOffset) const {
    if (startOffset > endOffset)
        return {};
    return Editor()->text().mid(startOffset, endOffset - startOffset);
}

int TCommandLineEditAccessible::characterCount() const {
    return static_cast<int>(Editor()->text().size());
}

// An offset outside the text stays an empty rectangle and is not moved to screen coordinates.
QRect TCommandLineEditAccessible::characterRect(int offset) const {
    const QRect rect = Editor()->CharacterRect(offset);
    if (rect.isNull())
        return {};
    return QRect(Editor()->mapToGlobal(rect.topLeft()), rect.size());
}

int TCommandLineEditAccessible::offsetAtPoint(const QPoint& point) const {
    const QPoint local = Editor()->mapFromGlobal(point);
    if (!Editor()->rect().contains(local))
        return -1;
    return Editor()->OffsetAt(local);
}

// The end is brought into view first, then the start, so the start is what shows if both do not
// fit. The cursor stays at the start and a selection is lost.
void TCommandLineEditAccessible::scrollToSubstring(int startIndex, int endIndex) {
    Editor()->setCursorPosition(endIndex);
    Editor()->setCursorPosition(startIndex);
}

QString TCommandLineEditAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
    // One run of plain text.
    *startOffset = offset < 0 ? -1 : 0;
    *endOffset = offset < 0 ? -1 : characterCount();
    return {};
}

// Edits go through the editor's own steps, so that they can be undone.
void TCommandLineEditAccessible::deleteText(int startOffset, int endOffset) {
    replaceText(startOffset, endOffset, QString());
}

void TCommandLineEditAccessible::insertText(int offset, const QString& text) {
    replaceText(offset, offset, text);
}

// The selection comes first because del() and insert() act on it. For an insertion it is empty,
// which drops any older selection and puts the cursor at the offset, so the new text overwrites
// nothing.
void TCommandLineEditAccessible::replaceText(int startOffset, int endOffset, const QString& text) {
    if (Editor()->isReadOnly())
        return;
    Editor()->setSelection(startOffset, endOffset - startOffset);
    if (text.isEmpty())
        Editor()->del();
    else
        Editor()->insert(text);
}
