#include "app/TRichEdit.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

TRichEdit::TRichEdit(QWidget* parent) : QPlainTextEdit(parent) {}

QString TRichEdit::Text() const {
    return toPlainText();
}

void TRichEdit::SetText(const QString& text) {
    setPlainText(text);
    document()->setUndoRedoEnabled(false);
    QTextCursor cursor(document());
    DropOldest(cursor);
    document()->setUndoRedoEnabled(true);
}

void TRichEdit::AppendText(const QString& text) {
    // Written text is not the operator's edit: like setPlainText it leaves no undo
    // history, which would otherwise keep every reply twice.
    document()->setUndoRedoEnabled(false);
    QTextCursor cursor(document());
    cursor.beginEditBlock(); // one layout for the insert and the drop
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    DropOldest(cursor);
    cursor.endEditBlock();
    document()->setUndoRedoEnabled(true);
}

void TRichEdit::DropOldest(QTextCursor& cursor) {
    // characterCount() counts the document's closing paragraph mark too.
    qsizetype excess = document()->characterCount() - 1 - MAX_TEXT_LENGTH;
    if (excess <= 0)
        return;
    // Never split a surrogate pair.
    if (document()->characterAt(static_cast<int>(excess)).isLowSurrogate())
        ++excess;
    cursor.setPosition(0);
    cursor.setPosition(static_cast<int>(excess), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}
