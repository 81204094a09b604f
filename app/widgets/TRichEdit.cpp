/*
 * Shows and edits a bounded plain text in fixed-width rows, found by arithmetic instead of a text
 * layout. Positions passed between methods count from the first kept character, which sits at
 * head_ in buffer_, while the line index holds positions that dropping old text does not change.
 * An edit changes the buffer, updates the index, drops what exceeds the limit and then calls
 * UpdateGeometry; the order matters, since each step reads what the one before it left. Painting,
 * mouse and keys turn rows into positions and back through RowAt and RowOfPosition.
 */
#include "app/widgets/TRichEdit.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStringView>
#include <algorithm>

namespace {

constexpr int MARGIN = 2;
// Dropped text is given back to the allocator in large pieces, not at every reply.
constexpr qsizetype COMPACT_AT = TRichEdit::MAX_TEXT_LENGTH / 4;

// At least 1, like LineHeight, because the row and column arithmetic divides by both.
int CharWidth(const QWidget* widget) {
    return std::max(1, widget->fontMetrics().horizontalAdvance(QLatin1Char('0')));
}

int LineHeight(const QWidget* widget) {
    return std::max(1, widget->fontMetrics().lineSpacing());
}

// What a screen reader reads: the box's text, cursor and selection.
class TRichEditAccessible : public QAccessibleWidget,
                            public QAccessibleTextInterface,
                            public QAccessibleEditableTextInterface {
public:
    explicit TRichEditAccessible(TRichEdit* box)
        : QAccessibleWidget(box, QAccessible::EditableText) {}

    // Each static_cast moves the pointer to the matching base subobject; a void* made straight
    // from this would point at the wrong interface.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = true;
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return Box()->Text();
        return QAccessibleWidget::text(t);
    }

    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        // The box has a single selection, so any other index gets the empty range 0 to 0, as does
        // a box with nothing selected.
        if (index != 0)
            return;
        const QString selected = Box()->SelectedText();
        if (selected.isEmpty())
            return;
        const auto cursor = static_cast<int>(Box()->CursorPosition());
        *start = cursor;
        *end = cursor;
        // The anchor is on the other side of the cursor.
        if (Box()->TextRange(cursor, cursor + selected.size()) == selected)
            *end = cursor + static_cast<int>(selected.size());
        else
            *start = cursor - static_cast<int>(selected.size());
    }
    int selectionCount() const override { return Box()->SelectedText().isEmpty() ? 0 : 1; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    // Moving the cursor to where it already is, without keeping the anchor, collapses the
    // selection in place.
    void removeSelection(int) override { Box()->SetCursorPosition(Box()->CursorPosition()); }
    void setSelection(int, int start, int end) override {
        // The first call puts cursor and anchor at start, the second moves the cursor alone, so
        // end may also lie before start.
        Box()->SetCursorPosition(start);
        Box()->SetCursorPosition(end, true);
    }
    int cursorPosition() const override { return static_cast<int>(Box()->CursorPosition()); }
    void setCursorPosition(int position) override { Box()->SetCursorPosition(position); }
    QString text(int start, int end) const override { return Box()->TextRange(start, end); }
    int characterCount() const override { return static_cast<int>(Box()->Length()); }
    QRect characterRect(int offset) const override {
        const QRect local = Box()->CharacterRect(offset);
        // CharacterRect answers in viewport coordinates, while a screen reader needs screen ones;
        // offsetAtPoint converts the other way.
        return QRect(Box()->viewport()->mapToGlobal(local.topLeft()), local.size());
    }
    int offsetAtPoint(const QPoint& point) const override {
        return static_cast<int>(Box()->PositionAt(Box()->viewport()->mapFromGlobal(point)));
    }
    void scrollToSubstring(int start, int) override { Box()->ScrollToPosition(start); }
    QString attributes(int offset, int* start, int* end) const override {
        *start = *end = offset;
        return QString();
    }
    void deleteText(int start, int end) override { Box()->ReplaceRange(start, end, QString()); }
    void insertText(int offset, const QString& text) override {
        Box()->ReplaceRange(offset, offset, text);
    }
    void replaceText(int start, int end, const QString& text) override {
        Box()->ReplaceRange(start, end, text);
    }

private:
    TRichEdit* Box() const { return static_cast<TRichEdit*>(widget()); }
};

// Qt offers a factory the application's other objects too; a null result leaves those to their
// usual interfaces.
QAccessibleInterface* AccessibleFor(const QString&, QObject* object) {
    if (auto* box = dynamic_cast<TRichEdit*>(object))
        return new TRichEditAccessible(box);
    return nullptr;
}

} // namespace

TRichEdit::TRichEdit(QWidget* parent) : QAbstractScrollArea(parent) {
    // The factory serves the whole process, so the static initialiser installs it with the first
    // box only.
    static const bool installed = [] {
        QAccessible::installFactory(AccessibleFor);
        return true;
    }();
    (void)installed;
    // Fixed-width characters make wrapping arithmetic: every "XX " token is as wide as the next.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPixelSize(11);
    setFont(fixed);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that came and went would change the viewport's width, and with it the columns and the
    // very row count that decides whether a bar is needed.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    setAccessibleDescription(QStringLiteral("Received bytes as hexadecimal pairs"));
}

TRichEdit::~TRichEdit() = default;

// With head_ at 0 the string is handed out shared; otherwise the kept part is copied, which costs
// time in proportion to its length.
QString TRichEdit::Text() const {
    return head_ == 0 ? buffer_ : buffer_.mid(head_);
}

// Ends outside the text are pulled into it, and a to below from gives an empty string.
QString TRichEdit::TextRange(qsizetype from, qsizetype to) const {
    from = std::clamp<qsizetype>(from, 0, Length());
    to = std::clamp<qsizetype>(to, from, Length());
    return buffer_.mid(head_ + from, to - from);
}

void TRichEdit::SetText(const QString& text) {
    buffer_ = text;
    origin_ += head_;
    head_ = 0;
    cursor_ = anchor_ = 0;
    // The index has to match the new text before DropOldest runs, because that trims it from the
    // front.
    RebuildIndex();
    // The listener hears of the return to zero only if something had been dropped; DropOldest
    // reports afresh when the new text is itself too long.
    if (dropped_ != 0) {
        dropped_ = 0;
        NoteDropped(0);
    }
    DropOldest();
    following_ = true;
    // Keeps scrollContentsBy from taking this jump for the reader's own scrolling.
    updating_ = true;
    verticalScrollBar()->setValue(0);
    updating_ = false;
    UpdateGeometry(false, 0);
    // A fresh text is read from its start, and what is appended next is followed.
    following_ = true;
    TextChanged();
}

// A reader at the bottom keeps following, one further up keeps the same text on top, and cursor
// and selection shift only by what DropOldest removes.
void TRichEdit::AppendText(const QString& text) {
    if (text.isEmpty())
        return;
    const bool keepTail = following_;
    // Taken before the change: once old text is dropped, the same scroll value points at other
    // text.
    const qsizetype top = TopPosition();
    const qsizetype before = Length();
    buffer_.append(text);
    IndexAppended(before);
    const qsizetype dropped = DropOldest();
    // With the top at 500 and 120 characters dropped, the same text now starts at 380; if the top
    // itself was dropped, the view starts at 0.
    UpdateGeometry(keepTail, std::max<qsizetype>(0, top - dropped));
    if (QAccessible::isActive()) {
        QAccessibleTextInsertEvent event(this, static_cast<int>(before - dropped), text);
        QAccessible::updateAccessibility(&event);
    }
}

// Typing, pasting, deleting and screen reader edits all come through here. Afterwards the cursor
// stands behind the new text with nothing selected.
void TRichEdit::ReplaceRange(qsizetype from, qsizetype to, const QString& text) {
    from = std::clamp<qsizetype>(from, 0, Length());
    to = std::clamp<qsizetype>(to, from, Length());
    // At the very end only the added characters need scanning for newlines; an edit further up
    // shifts every later line start, so that branch rebuilds the whole index.
    if (from == Length()) {
        const qsizetype top = TopPosition();
        const bool keepTail = following_;
        buffer_.append(text);
        IndexAppended(from);
        const qsizetype dropped = DropOldest();
        cursor_ = anchor_ = Length();
        UpdateGeometry(keepTail, std::max<qsizetype>(0, top - dropped));
    } else {
        const qsizetype top = TopPosition();
        buffer_.replace(head_ + from, to - from, text);
        RebuildIndex();
        // Set before DropOldest so that it shifts along with the text; the branch above drops
        // first and then takes the new end.
        cursor_ = anchor_ = from + text.size();
        const qsizetype dropped = DropOldest();
        UpdateGeometry(following_, std::max<qsizetype>(0, top - dropped));
    }
    TextChanged();
}

// Line zero is the one the kept text begins in. Its start is implied rather than stored in
// lineStarts_, and it gets shorter as its front is dropped. The 1 leaves out the newline.
qsizetype TRichEdit::LineZeroLength() const {
    return lineStarts_.empty() ? Length()
                               : static_cast<qsizetype>(lineStarts_.front() - Origin() - 1);
}

qsizetype TRichEdit::LastLineStart() const {
    return lineStarts_.empty() ? 0 : static_cast<qsizetype>(lineStarts_.back() - Origin());
}

// Rounds up, and an empty line still takes a row: with 48 columns, 0 and 48 characters give 1 row
// and 49 give 2. The minimum of 1 also keeps rowsBefore_ strictly rising, which the search in
// RowAt relies on.
qint64 TRichEdit::RowsOf(qsizetype length) const {
    return std::max<qint64>(1, (length + columns_ - 1) / columns_);
}

// Adds line zero, the finished lines after it and the last line. With 6 columns, nothing dropped
// and lines of 10, 7 and 3 characters, the line starts are 11 and 19 and rowsBefore_ holds 0 and
// 2, so the count is 2 + 2 + 1 = 5.
qint64 TRichEdit::RowCount() const {
    if (lineStarts_.empty())
        return RowsOf(Length());
    return RowsOf(LineZeroLength()) + (rowsBefore_.back() - rowsBefore_.front()) +
           RowsOf(Length() - LastLineStart());
}

// Finds the last line start at or before position. A newline's own position belongs to the line it
// ends, because the next line starts one past it.
void TRichEdit::LineOf(qsizetype position, qsizetype* lineStart, qint64* firstRow) const {
    const auto it = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), Origin() + position);
    if (it == lineStarts_.begin()) {
        *lineStart = 0;
        *firstRow = 0;
        return;
    }
    const auto k = static_cast<std::size_t>(it - lineStarts_.begin()) - 1;
    *lineStart = static_cast<qsizetype>(lineStarts_[k] - Origin());
    *firstRow = RowsOf(LineZeroLength()) + rowsBefore_[k] - rowsBefore_.front();
}

qsizetype TRichEdit::LineEnd(qsizetype lineStart) const {
    const auto it = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), Origin() + lineStart);
    return it == lineStarts_.end() ? Length() : static_cast<qsizetype>(*it - Origin() - 1);
}

// A row outside the text becomes the first or last one, so callers may step past either end. In
// the example at RowCount, row 3 gives target 1, hence the line at 11 and its second row: start
// 17, length 1.
TRichEdit::Row TRichEdit::RowAt(qint64 row) const {
    row = std::clamp<qint64>(row, 0, RowCount() - 1);
    const qint64 rowsZero = RowsOf(LineZeroLength());
    qsizetype lineStart = 0;
    qint64 inLine = row;
    if (row >= rowsZero && !lineStarts_.empty()) {
        // rowsBefore_ is not renumbered when lines are dropped, so the row is shifted by the first
        // entry still held.
        const qint64 target = row - rowsZero + rowsBefore_.front();
        const auto it = std::upper_bound(rowsBefore_.begin(), rowsBefore_.end(), target);
        const auto k = static_cast<std::size_t>(it - rowsBefore_.begin()) - 1;
        lineStart = static_cast<qsizetype>(lineStarts_[k] - Origin());
        inLine = target - rowsBefore_[k];
    }
    const qsizetype start = lineStart + static_cast<qsizetype>(inLine) * columns_;
    const qsizetype end = LineEnd(lineStart);
    return Row{start, std::clamp<qsizetype>(end - start, 0, columns_)};
}

qint64 TRichEdit::RowOfPosition(qsizetype position) const {
    qsizetype lineStart = 0;
    qint64 firstRow = 0;
    LineOf(position, &lineStart, &firstRow);
    const qint64 rows = RowsOf(LineEnd(lineStart) - lineStart);
    // The end of a line that fills its rows exactly would fall one row too low: with 6 columns,
    // position 12 of a 12-character line gives 12 / 6 = 2 and is held to row 1.
    return firstRow + std::min<qint64>((position - lineStart) / columns_, rows - 1);
}

// from is the length before the text was added. An entry of rowsBefore_ counts the rows from the
// first stored line start up to its own, so line zero, whose length can still change, is left out.
void TRichEdit::IndexAppended(qsizetype from) {
    const QStringView text(buffer_);
    for (qsizetype at = text.indexOf(QLatin1Char('\n'), head_ + from); at >= 0;
         at = text.indexOf(QLatin1Char('\n'), at + 1)) {
        const qsizetype position = at - head_;
        const qint64 rows =
            rowsBefore_.empty() ? 0 : rowsBefore_.back() + RowsOf(position - LastLineStart());
        // Pushed only after the row count is worked out, because LastLineStart() must still give
        // the start of the line this newline closes.
        lineStarts_.push_back(Origin() + position + 1);
        rowsBefore_.push_back(rows);
    }
}

void TRichEdit::RebuildIndex() {
    lineStarts_.clear();
    rowsBefore_.clear();
    IndexAppended(0);
}

// Cuts the front down to MAX_TEXT_LENGTH and returns how many characters went, which callers
// subtract from positions they hold. The cursor and anchor are shifted here.
qsizetype TRichEdit::DropOldest() {
    qsizetype excess = Length() - MAX_TEXT_LENGTH;
    if (excess <= 0)
        return 0;
    // Never split a surrogate pair.
    if (At(excess).isLowSurrogate())
        ++excess;
    // Moving head_ drops the text without touching a character; the copying waits until COMPACT_AT
    // is reached.
    head_ += excess;
    // A start equal to the origin goes as well: that line is now line zero.
    while (!lineStarts_.empty() && lineStarts_.front() <= Origin()) {
        lineStarts_.pop_front();
        rowsBefore_.pop_front();
    }
    // An end of the selection inside the dropped part lands on 0, so the selection shrinks to what
    // is left of it.
    cursor_ = std::max<qsizetype>(0, cursor_ - excess);
    anchor_ = std::max<qsizetype>(0, anchor_ - excess);
    if (head_ >= COMPACT_AT) {
        // Moved down within the same allocation: the room at its end comes back, so the
        // string never has to grow into fresh memory to take the next replies.
        QChar* data = buffer_.data();
        std::copy(data + head_, data + buffer_.size(), data);
        buffer_.truncate(buffer_.size() - head_);
        // The characters moved down by head_, so origin_ rises by as much and the stored line
        // starts still match.
        origin_ += head_;
        head_ = 0;
    }
    // The listener gets the total since the last SetText, not this call's share.
    dropped_ += excess;
    NoteDropped(dropped_);
    return excess;
}

void TRichEdit::NoteDropped(qint64 count) {
    if (OnTextDropped)
        OnTextDropped(count);
}

void TRichEdit::TextChanged() {
    // Text() may copy the whole box, so the event is built only while assistive software is
    // active.
    if (QAccessible::isActive()) {
        QAccessibleTextUpdateEvent event(this, 0, QString(), Text());
        QAccessible::updateAccessibility(&event);
    }
}

int TRichEdit::VisibleRows() const {
    return std::max(1, (viewport()->height() - 2 * MARGIN) / LineHeight(this));
}

// The scroll value counts rows, which change with the width; a text position stays valid when the
// lines wrap anew.
qsizetype TRichEdit::TopPosition() const {
    return RowAt(verticalScrollBar()->value()).start;
}

// Needed after each change of text or columns. The view goes to the end with keepTail, otherwise
// the row holding topPosition comes to the top as far as the range allows.
void TRichEdit::UpdateGeometry(bool keepTail, qsizetype topPosition) {
    QScrollBar* bar = verticalScrollBar();
    const qint64 rows = RowCount();
    const int visible = VisibleRows();
    updating_ = true;
    bar->setRange(0,
                  static_cast<int>(std::min<qint64>(INT_MAX, std::max<qint64>(0, rows - visible))));
    bar->setPageStep(visible);
    bar->setSingleStep(1);
    if (keepTail)
        bar->setValue(bar->maximum());
    else
        bar->setValue(static_cast<int>(std::min<qint64>(INT_MAX, RowOfPosition(topPosition))));
    updating_ = false;
    // With 100 rows and 30 visible the maximum is 70, and only there is following_ on; a text that
    // fits has a maximum of 0 and so follows.
    following_ = bar->value() >= bar->maximum();
    viewport()->update();
}

void TRichEdit::scrollContentsBy(int, int) {
    // Scrolling done outside UpdateGeometry and SetText decides about following: leaving the
    // bottom stops it, coming back resumes it.
    if (!updating_) {
        const QScrollBar* bar = verticalScrollBar();
        following_ = bar->value() >= bar->maximum();
    }
    viewport()->update();
}

void TRichEdit::ScrollToPosition(qsizetype position) {
    UpdateGeometry(false, RowAt(RowOfPosition(position)).start);
}

void TRichEdit::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // Rounded down to a multiple of 3, so that a line of "XX " tokens breaks between them: 306
    // pixels at 7 each hold 43 characters, which become 42.
    const int columns = std::max(3, (viewport()->width() - 2 * MARGIN) / CharWidth(this) / 3 * 3);
    const bool keepTail = following_;
    // Read while columns_ still has the old value, to which the scroll value and the index belong.
    const qsizetype top = TopPosition();
    if (columns != columns_) {
        columns_ = columns;
        // The row counts in rowsBefore_ were worked out for the old width.
        RebuildIndex();
    }
    UpdateGeometry(keepTail, top);
}

// The cell may lie outside the viewport when its row is scrolled away; at the end of the text it
// is the empty cell where the caret stands.
QRect TRichEdit::CharacterRect(qsizetype position) const {
    position = std::clamp<qsizetype>(position, 0, Length());
    const qint64 row = RowOfPosition(position);
    const Row r = RowAt(row);
    const int width = CharWidth(this);
    const auto column = static_cast<int>(position - r.start);
    const auto y = static_cast<int>((row - verticalScrollBar()->value()) * LineHeight(this));
    return QRect(MARGIN + column * width, MARGIN + y, width, LineHeight(this));
}

qsizetype TRichEdit::PositionAt(const QPoint& point) const {
    const qint64 row =
        verticalScrollBar()->value() + std::max(0, point.y() - MARGIN) / LineHeight(this);
    const Row r = RowAt(row);
    const int width = CharWidth(this);
    // Half a cell is added to pick the nearer gap between characters: at 7 pixels each, 10 pixels
    // in gives (10 + 3) / 7 = 1 and 11 gives 2.
    const qsizetype column = (std::max(0, point.x() - MARGIN) + width / 2) / width;
    return r.start + std::min(column, r.length);
}

void TRichEdit::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const QPalette& colours = palette();
    const int height = LineHeight(this);
    const int width = CharWidth(this);
    const int ascent = fontMetrics().ascent();
    const qsizetype selFrom = std::min(cursor_, anchor_);
    const qsizetype selTo = std::max(cursor_, anchor_);
    const qint64 first = verticalScrollBar()->value();
    const qint64 rows = RowCount();
    // Goes one row beyond VisibleRows(), for the row cut off at the bottom edge.
    for (int i = 0; i <= VisibleRows() && first + i < rows; ++i) {
        const Row r = RowAt(first + i);
        const int y = MARGIN + i * height;
        const QString text = TextRange(r.start, r.start + r.length);
        painter.setPen(colours.color(QPalette::Text));
        painter.drawText(MARGIN, y + ascent, text);
        // The selection's share of this row: 3 to 20 on a row from 18 to 24 leaves 18 to 20. That
        // part is drawn again over the band, and fixed-width characters make both drawings line
        // up.
        const qsizetype from = std::max(selFrom, r.start);
        const qsizetype to = std::min(selTo, r.start + r.length);
        if (from < to) {
            const QRect band(MARGIN + static_cast<int>(from - r.start) * width, y,
                             static_cast<int>(to - from) * width, height);
            painter.fillRect(band, colours.color(QPalette::Highlight));
            painter.setPen(colours.color(QPalette::HighlightedText));
            painter.drawText(band.left(), y + ascent, text.mid(from - r.start, to - from));
        }
    }
    if (showCaret_ && hasFocus()) {
        const QRect caret = CharacterRect(cursor_);
        painter.fillRect(QRect(caret.left(), caret.top(), 1, caret.height()),
                         colours.color(QPalette::Text));
    }
}

void TRichEdit::SetCursorPosition(qsizetype position, bool keepAnchor) {
    MoveCursor(position, keepAnchor);
}

void TRichEdit::MoveCursor(qsizetype position, bool keepAnchor) {
    position = std::clamp<qsizetype>(position, 0, Length());
    // Between the halves of a surrogate pair the cursor steps back to the first, so that no edit
    // starts in the middle of a character.
    if (position > 0 && position < Length() && At(position).isLowSurrogate())
        --position;
    cursor_ = position;
    if (!keepAnchor)
        anchor_ = position;
    EnsureCursorVisible();
    viewport()->update();
    if (QAccessible::isActive()) {
        QAccessibleTextCursorEvent event(this, static_cast<int>(cursor_));
        QAccessible::updateAccessibility(&event);
    }
}

// Scrolls no further than needed: with 10 visible rows, row 25 below the view gives the value 16,
// which shows rows 16 to 25. Reaching the bottom this way also resumes following.
void TRichEdit::EnsureCursorVisible() {
    const qint64 row = RowOfPosition(cursor_);
    QScrollBar* bar = verticalScrollBar();
    if (row < bar->value())
        bar->setValue(static_cast<int>(row));
    else if (row >= bar->value() + VisibleRows())
        bar->setValue(static_cast<int>(row - VisibleRows() + 1));
}

QString TRichEdit::SelectedText() const {
    return TextRange(std::min(cursor_, anchor_), std::max(cursor_, anchor_));
}

// The cursor goes to the end, but the view stays where the reader has it.
void TRichEdit::SelectAll() {
    anchor_ = 0;
    cursor_ = Length();
    viewport()->update();
}

void TRichEdit::Copy() const {
    const QString selected = SelectedText();
    if (!selected.isEmpty())
        QApplication::clipboard()->setText(selected);
}

// Without a selection nothing happens: Copy leaves the clipboard as it is and InsertAtCursor
// returns early.
void TRichEdit::Cut() {
    Copy();
    InsertAtCursor(QString());
}

void TRichEdit::Paste() {
    InsertAtCursor(QApplication::clipboard()->text());
}

void TRichEdit::InsertAtCursor(const QString& text) {
    const qsizetype from = std::min(cursor_, anchor_);
    const qsizetype to = std::max(cursor_, anchor_);
    if (from == to && text.isEmpty())
        return;
    ReplaceRange(from, to, text);
    // Makes the next vertical move take its column from the new cursor position.
    preferredColumn_ = -1;
    EnsureCursorVisible();
}

void TRichEdit::keyPressEvent(QKeyEvent* event) {
    const bool hasSelection = cursor_ != anchor_;
    const auto move = [&](qsizetype position, bool select) {
        MoveCursor(position, select);
        event->accept();
    };
    // Remembers the column over a run of vertical moves: from column 10, a row of 4 characters
    // puts the cursor at 4, and the next long row at 10 again.
    const auto vertical = [&](qint64 rows, bool select) {
        const qint64 row = RowOfPosition(cursor_);
        if (preferredColumn_ < 0)
            preferredColumn_ = cursor_ - RowAt(row).start;
        const Row target = RowAt(row + rows);
        const qsizetype keep = preferredColumn_;
        MoveCursor(target.start + std::min(keep, target.length), select);
        preferredColumn_ = keep;
        event->accept();
    };
    // A row as displayed, so the start and end of line keys work on the wrapped row, not on all
    // the text between two newlines.
    const Row row = RowAt(RowOfPosition(cursor_));
    if (event->matches(QKeySequence::SelectAll))
        return SelectAll(), event->accept();
    if (event->matches(QKeySequence::Copy))
        return Copy(), event->accept();
    if (event->matches(QKeySequence::Cut))
        return Cut(), event->accept();
    if (event->matches(QKeySequence::Paste))
        return Paste(), event->accept();
    if (event->matches(QKeySequence::MoveToNextChar) ||
        event->matches(QKeySequence::SelectNextChar)) {
        const bool select = event->matches(QKeySequence::SelectNextChar);
        qsizetype to = cursor_ + 1;
        // Without Shift, a selection collapses to its far end instead of moving on. Otherwise a
        // pair's second half must be skipped here, or MoveCursor would step back and the cursor
        // would stay stuck before the pair.
        if (!select && hasSelection)
            to = std::max(cursor_, anchor_);
        else if (to < Length() && At(to).isLowSurrogate())
            ++to;
        return move(to, select);
    }
    if (event->matches(QKeySequence::MoveToPreviousChar) ||
        event->matches(QKeySequence::SelectPreviousChar)) {
        const bool select = event->matches(QKeySequence::SelectPreviousChar);
        // One back may be -1 or the middle of a surrogate pair; MoveCursor settles both.
        return move(!select && hasSelection ? std::min(cursor_, anchor_) : cursor_ - 1, select);
    }
    if (event->matches(QKeySequence::MoveToStartOfLine) ||
        event->matches(QKeySequence::SelectStartOfLine))
        return move(row.start, event->matches(QKeySequence::SelectStartOfLine));
    if (event->matches(QKeySequence::MoveToEndOfLine) ||
        event->matches(QKeySequence::SelectEndOfLine))
        return move(row.start + row.length, event->matches(QKeySequence::SelectEndOfLine));
    if (event->matches(QKeySequence::MoveToStartOfDocument) ||
        event->matches(QKeySequence::SelectStartOfDocument))
        return move(0, event->matches(QKeySequence::SelectStartOfDocument));
    if (event->matches(QKeySequence::MoveToEndOfDocument) ||
        event->matches(QKeySequence::SelectEndOfDocument))
        return move(Length(), event->matches(QKeySequence::SelectEndOfDocument));
    if (event->matches(QKeySequence::MoveToNextLine) ||
        event->matches(QKeySequence::SelectNextLine))
        return vertical(1, event->matches(QKeySequence::SelectNextLine));
    if (event->matches(QKeySequence::MoveToPreviousLine) ||
        event->matches(QKeySequence::SelectPreviousLine))
        return vertical(-1, event->matches(QKeySequence::SelectPreviousLine));
    if (event->matches(QKeySequence::MoveToNextPage) ||
        event->matches(QKeySequence::SelectNextPage))
        return vertical(VisibleRows(), event->matches(QKeySequence::SelectNextPage));
    if (event->matches(QKeySequence::MoveToPreviousPage) ||
        event->matches(QKeySequence::SelectPreviousPage))
        return vertical(-VisibleRows(), event->matches(QKeySequence::SelectPreviousPage));
    if (event->key() == Qt::Key_Backspace) {
        // Selects the character before the cursor, both halves of a pair, and leaves the deleting
        // to InsertAtCursor. At position 0 the selection stays empty and nothing changes.
        if (!hasSelection && cursor_ > 0) {
            anchor_ = cursor_ - 1;
            if (anchor_ > 0 && At(anchor_).isLowSurrogate())
                --anchor_;
        }
        InsertAtCursor(QString());
        return event->accept();
    }
    if (event->matches(QKeySequence::Delete)) {
        if (!hasSelection && cursor_ < Length()) {
            anchor_ = cursor_ + 1;
            if (anchor_ < Length() && At(anchor_).isLowSurrogate())
                ++anchor_;
        }
        InsertAtCursor(QString());
        return event->accept();
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // IndexAppended looks for newlines only, so both Enter keys have to store exactly that.
        InsertAtCursor(QStringLiteral("\n"));
        return event->accept();
    }
    const QString typed = event->text();
    // With Ctrl or Meta held the key is a shortcut rather than text and goes on to the base class.
    if (!typed.isEmpty() && typed.at(0).isPrint() &&
        !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
        InsertAtCursor(typed);
        return event->accept();
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void TRichEdit::inputMethodEvent(QInputMethodEvent* event) {
    // Text still being composed is not shown; only the committed string enters the box.
    if (!event->commitString().isEmpty())
        InsertAtCursor(event->commitString());
    event->accept();
}

void TRichEdit::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    setFocus(Qt::MouseFocusReason);
    preferredColumn_ = -1;
    MoveCursor(PositionAt(event->position().toPoint()),
               (event->modifiers() & Qt::ShiftModifier) != 0);
}

void TRichEdit::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton)
        MoveCursor(PositionAt(event->position().toPoint()), true);
}

void TRichEdit::mouseReleaseEvent(QMouseEvent* event) {
    event->setAccepted(event->button() == Qt::LeftButton);
}

void TRichEdit::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    // A word is a run of anything but blanks: one hex pair.
    const qsizetype at = PositionAt(event->position().toPoint());
    // Widens both ways from the click: in "4A 5B", position 4 gives 3 to 5, and position 2, just
    // before the blank, gives 0 to 2.
    qsizetype from = at;
    qsizetype to = at;
    while (from > 0 && !At(from - 1).isSpace())
        --from;
    while (to < Length() && !At(to).isSpace())
        ++to;
    // The start becomes the anchor and the end the cursor, so a later Shift move stretches the
    // selection from its end.
    MoveCursor(from, false);
    MoveCursor(to, true);
}

void TRichEdit::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copy = menu.addAction(QStringLiteral("&Copy"), this, [this] { Copy(); });
    copy->setEnabled(cursor_ != anchor_);
    menu.addAction(QStringLiteral("&Paste"), this, [this] { Paste(); });
    menu.addSeparator();
    menu.addAction(QStringLiteral("Select All"), this, [this] { SelectAll(); });
    // Blocks until the menu closes, which is why the menu can live on the stack.
    menu.exec(event->globalPos());
}

void TRichEdit::focusInEvent(QFocusEvent* event) {
    showCaret_ = true;
    viewport()->update();
    QAbstractScrollArea::focusInEvent(event);
}

void TRichEdit::focusOutEvent(QFocusEvent* event) {
    showCaret_ = false;
    // Without this repaint the caret would stay drawn after the focus has gone.
    viewport()->update();
    QAbstractScrollArea::focusOutEvent(event);
}
