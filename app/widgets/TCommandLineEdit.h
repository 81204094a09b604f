// The command box's editor: a line edit whose cost per key does not grow with the command.
// Qt's line edit lays out and shapes its whole text at every change, some 50 ms a key at
// 65,535 bytes of pairs; past LONG_TEXT characters this one leaves Qt nothing to lay out
// and draws only the characters in view, measured one by one, itself. Editing, keys,
// selection and the clipboard stay the line edit's own.
#pragma once

#include <QLineEdit>

class TCommandLineEdit : public QLineEdit {
    Q_OBJECT

public:
    // Below this, the line edit is Qt's in every respect.
    static constexpr qsizetype LONG_TEXT = 4096;

    explicit TCommandLineEdit(QWidget* parent = nullptr);

    bool DrawsItself() const { return echoMode() == QLineEdit::NoEcho; }
    // The first character in view while it draws itself.
    qsizetype FirstShown() const { return first_; }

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
    void KeepCursorInView();
    QRect TextArea() const;
    qreal Advance(QChar c) const;
    // The character position nearest to x in the text area.
    int PositionAt(int x) const;
    void CopySelection() const;
    // The edge of the next word in that direction (1 or -1), blanks skipped first.
    int WordEdge(int from, int step) const;
    // The cursor to position, the selection stretched to it with select.
    void MoveTo(int position, bool select);

    qsizetype first_ = 0;
    int anchor_ = 0; // where a mouse selection started
    mutable QFont measuredFont_;
    mutable qreal advances_[256] = {};
    mutable bool measured_ = false;
};
