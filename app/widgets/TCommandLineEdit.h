// The command box's editor: a line edit whose cost per key does not grow with the command.
// Qt's line edit lays out and shapes its whole text at every change, some 50 ms a key at
// 65,535 bytes of pairs; past LONG_TEXT characters this one leaves Qt nothing to lay out
// (its echo mode shows nothing) and draws only the characters in view, measured one by one,
// itself. The text, editing, undo history, keys, selection and the clipboard stay the line
// edit's own; what Qt withholds from a line edit that shows nothing, as from a password
// field (undo and redo, copying, the text a screen reader reads), this one gives back.
#pragma once

#include <QLineEdit>
#include <functional>

class QMenu;

class TCommandLineEdit : public QLineEdit {
    Q_OBJECT

public:
    // Below this, the line edit is Qt's in every respect.
    static constexpr qsizetype LONG_TEXT = 4096;

    explicit TCommandLineEdit(QWidget* parent = nullptr);

    bool DrawsItself() const { return echoMode() == QLineEdit::NoEcho; }
    // The first character in view while it draws itself.
    qsizetype FirstShown() const { return first_; }
    // Where the character at offset is shown, in the widget's coordinates; and the offset
    // nearest a point. For the screen reader's interface.
    QRect CharacterRect(int offset) const;
    int OffsetAt(QPoint point);
    // Undo and redo work at any length.
    void Undo();
    void Redo();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void TextChanged(const QString& text);
    void SetDrawsItself(bool drawsItself);
    // Runs step with Qt's text shown, which Qt's undo and redo need: a layout of the whole
    // text, paid only on the way there and back.
    void WithTextShown(const std::function<void()>& step);
    void KeepCursorInView();
    QRect TextArea() const;
    qreal Advance(QChar c) const;
    // The character position nearest to x in the text area.
    int PositionAt(int x) const;
    void CopySelection() const;
    QMenu* LongTextMenu();
    // The edge of the next word in that direction (1 or -1), blanks skipped first.
    int WordEdge(int from, int step) const;
    // The cursor to position, the selection stretched to it with select.
    void MoveTo(int position, bool select);

    qsizetype first_ = 0;
    int anchor_ = 0; // where a mouse selection started
    mutable QFont measuredFont_;
    mutable qreal advances_[256] = {};
    mutable bool measured_ = false;
    // The hints as a line edit that shows its text has them: no password field's.
    Qt::InputMethodHints hints_;
};
