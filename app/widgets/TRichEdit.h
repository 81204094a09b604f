// The reply box: a plain-text box the window writes replies into and the operator may type
// into. It paints only the rows in view, wrapping at a fixed number of fixed-width
// characters, so appending costs the same whatever the box holds. Beyond MAX_TEXT_LENGTH
// the oldest text goes, and OnTextDropped says how much has gone.
#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <deque>
#include <functional>

class TRichEdit : public QAbstractScrollArea {
public:
    // Characters kept: about 97 minutes of a 9,600-baud line (960 bytes a second, three
    // characters each), 32 MiB of text, bounded by memory rather than by layout.
    static constexpr qsizetype MAX_TEXT_LENGTH = 16 * 1024 * 1024;

    explicit TRichEdit(QWidget* parent = nullptr);
    ~TRichEdit() override;

    // Line breaks read as "\n".
    QString Text() const;
    void SetText(const QString& text);
    // Same text as SetText(Text() + text), without reading or rewriting what is there.
    void AppendText(const QString& text);

    // Characters dropped from the front since the text was last set.
    qint64 DroppedCharacters() const { return dropped_; }
    // Called with DroppedCharacters() whenever it changes.
    std::function<void(qint64)> OnTextDropped;

    // The operator's cursor and selection, as character offsets into Text().
    qsizetype CursorPosition() const { return cursor_; }
    void SetCursorPosition(qsizetype position, bool keepAnchor = false);
    QString SelectedText() const;
    void SelectAll();
    void Copy() const;
    void Cut();
    void Paste();
    // Whether new text scrolls into view: true unless the operator has scrolled up.
    bool FollowsTail() const { return following_; }

    // The text between two offsets, clamped to the text.
    QString TextRange(qsizetype from, qsizetype to) const;
    qsizetype Length() const { return buffer_.size() - head_; }
    // Where a character is drawn, in viewport coordinates, and the offset nearest a point.
    QRect CharacterRect(qsizetype position) const;
    qsizetype PositionAt(const QPoint& point) const;
    void ReplaceRange(qsizetype from, qsizetype to, const QString& text);
    void ScrollToPosition(qsizetype position);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // A row of the wrapped view: where it starts and how many characters it shows.
    struct Row {
        qsizetype start;
        qsizetype length;
    };

    QChar At(qsizetype position) const { return buffer_[head_ + position]; }
    // Stream positions stay valid across drops from the front: offset + Origin().
    qint64 Origin() const { return origin_ + head_; }
    qsizetype LineZeroLength() const;
    qsizetype LastLineStart() const;
    qint64 RowsOf(qsizetype length) const;
    qint64 RowCount() const;
    // The line holding a position: its start and the view row it begins on.
    void LineOf(qsizetype position, qsizetype* lineStart, qint64* firstRow) const;
    Row RowAt(qint64 row) const;
    qint64 RowOfPosition(qsizetype position) const;
    qsizetype LineEnd(qsizetype lineStart) const;

    void IndexAppended(qsizetype from);
    void RebuildIndex();
    // Gives how many characters went.
    qsizetype DropOldest();
    void UpdateGeometry(bool keepTail, qsizetype topPosition);
    qsizetype TopPosition() const;
    int VisibleRows() const;
    void MoveCursor(qsizetype position, bool keepAnchor);
    void EnsureCursorVisible();
    void InsertAtCursor(const QString& text);
    void NoteDropped(qint64 count);
    void TextChanged();

    QString buffer_;     // the text is buffer_[head_..]; the head is cut off now and then
    qsizetype head_ = 0; // characters at the front no longer part of the text
    qint64 origin_ = 0;  // stream position of buffer_[0]
    // Stream positions where lines 1.. begin, and the rows before each counted from an
    // arbitrary base: only differences are used, so dropping from the front changes none.
    std::deque<qint64> lineStarts_;
    std::deque<qint64> rowsBefore_;
    int columns_ = 3; // characters a row holds: a whole number of "XX " tokens
    qint64 dropped_ = 0;
    qsizetype cursor_ = 0;
    qsizetype anchor_ = 0;
    bool following_ = true;
    bool showCaret_ = false;
    bool updating_ = false;          // scroll moves made here, not by the operator
    qsizetype preferredColumn_ = -1; // kept across up and down moves
};
