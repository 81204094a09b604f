/*
 * Lets QLineEdit keep the text, cursor and selection, and takes over drawing, cursor keys and
 * mouse once the text is longer than LONG_TEXT. The echo mode is the switch: the event handlers
 * ask DrawsItself and either leave the work to QLineEdit or do it here, starting from first_, the
 * index of the leftmost character drawn. Changes are made through QLineEdit's calls, and its
 * signals come back to move first_ and repaint. Steps that need Qt's own undo state run inside
 * WithTextShown, which shows the text to Qt for that one step. In long mode, pixels and positions
 * are converted by adding up Advance from first_.
 */
#include "app/widgets/TCommandLineEdit.h"

#include "app/widgets/TCommandLineEditAccessible.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <algorithm>

namespace {
// Qt's own text margin inside a line edit's frame.
constexpr int HORIZONTAL_MARGIN = 2;
} // namespace

TCommandLineEdit::TCommandLineEdit(QWidget* parent) : QLineEdit(parent) {
    InstallCommandLineEditAccessible();
    hints_ = inputMethodHints();
    connect(this, &QLineEdit::textChanged, this, &TCommandLineEdit::TextChanged);
    // A cursor move can carry the cursor out of view, so first_ is corrected before the repaint is
    // asked for.
    connect(this, &QLineEdit::cursorPositionChanged, this, [this] {
        if (DrawsItself()) {
            KeepCursorInView();
            update();
        }
    });
    connect(this, &QLineEdit::selectionChanged, this, [this] {
        if (DrawsItself())
            update();
    });
}

// Switches mode only when the length crosses the limit: 4096 characters are still Qt's to draw,
// 4097 are not. A new mode starts from first_ = 0, and KeepCursorInView then scrolls to the
// cursor.
void TCommandLineEdit::TextChanged(const QString& text) {
    const bool longText = text.size() > LONG_TEXT;
    if (longText != DrawsItself()) {
        SetDrawsItself(longText);
        first_ = 0;
    }
    // Needed besides the cursor's signal: deleting ahead of the cursor changes the text but leaves
    // the cursor where it was.
    if (DrawsItself()) {
        KeepCursorInView();
        update();
    }
}

// setEchoMode rewrites the input method hints, so they are put back after it. They are saved only
// while the text is shown, which also picks up hints set from outside since the last switch.
void TCommandLineEdit::SetDrawsItself(bool drawsItself) {
    // With nothing to show, Qt lays nothing out; the text stays the line edit's.
    if (!DrawsItself())
        hints_ = inputMethodHints();
    setEchoMode(drawsItself ? QLineEdit::NoEcho : QLineEdit::Normal);
    // Not a password field for an input method either.
    setInputMethodHints(hints_);
}

// A step that changes the text fires TextChanged, which may already have turned the drawing back
// on and reset first_ to 0; a step that only asks fires nothing. Both cases are settled after the
// step. If the step leaves 4096 characters or fewer, the editor stays in Qt's mode.
void TCommandLineEdit::WithTextShown(const std::function<void()>& step) {
    if (!DrawsItself()) {
        step();
        return;
    }
    const qsizetype first = first_;
    SetDrawsItself(false);
    step();
    // Still long: the view stays where it was, as far as the cursor lets it.
    if (QLineEdit::text().size() > LONG_TEXT) {
        if (!DrawsItself())
            SetDrawsItself(true);
        first_ = first;
        KeepCursorInView();
        update();
    }
}

void TCommandLineEdit::Undo() {
    WithTextShown([this] { undo(); });
}

void TCommandLineEdit::Redo() {
    WithTextShown([this] { redo(); });
}

// An offset outside the text, its end included, gives an empty rectangle. While the editor draws
// itself just one of the two loops runs: forward for an offset at or after first_, backward for
// one scrolled off to the left, whose x then lies left of the area.
QRect TCommandLineEdit::CharacterRect(int offset) const {
    const QString& text = QLineEdit::text();
    if (offset < 0 || offset >= text.size())
        return {};
    const QRect area = TextArea();
    qreal x = 0;
    if (DrawsItself()) {
        x = area.left();
        for (qsizetype at = first_; at < offset; ++at)
            x += Advance(text[at]);
        for (qsizetype at = offset; at < first_; ++at)
            x -= Advance(text[at]);
    } else {
        // From the cursor, where Qt says it stands.
        const int cursor = cursorPosition();
        const QFontMetricsF metrics(font());
        x = cursorRect().center().x();
        x += offset >= cursor ? metrics.horizontalAdvance(text.mid(cursor, offset - cursor))
                              : -metrics.horizontalAdvance(text.mid(offset, cursor - offset));
    }
    return QRectF(x, area.top(), Advance(text[offset]), area.height()).toAlignedRect();
}

int TCommandLineEdit::OffsetAt(QPoint point) {
    return DrawsItself() ? PositionAt(point.x()) : cursorPositionAt(point);
}

// Widths of the first 256 characters are measured once and kept until the font changes; others are
// measured at each call. The paint, scroll and hit-test loops all use these widths, so they agree
// on where a character stands.
qreal TCommandLineEdit::Advance(QChar c) const {
    if (!measured_ || measuredFont_ != font()) {
        measuredFont_ = font();
        const QFontMetricsF metrics(measuredFont_);
        for (int n = 0; n < 256; ++n)
            advances_[n] = metrics.horizontalAdvance(QChar(n));
        measured_ = true;
    }
    if (c.unicode() < 256)
        return advances_[c.unicode()];
    return QFontMetricsF(measuredFont_).horizontalAdvance(c);
}

// Painting, scrolling and hit testing share this rectangle; a change to it in one of them alone
// would put clicks beside the characters they aim at.
QRect TCommandLineEdit::TextArea() const {
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    return contents.adjusted(HORIZONTAL_MARGIN, 0, -HORIZONTAL_MARGIN, 0);
}

// Moves first_ as little as possible to bring the cursor into view. A cursor left of the view
// becomes the first character shown. One pixel of the width is left free for the cursor's line at
// the right edge.
void TCommandLineEdit::KeepCursorInView() {
    const QString& text = QLineEdit::text();
    const qsizetype cursor = std::min<qsizetype>(cursorPosition(), text.size());
    // The text may have become shorter than the old scroll position.
    first_ = std::min(first_, text.size());
    if (cursor < first_) {
        first_ = cursor;
        return;
    }
    // Walk back from the cursor only as far as the area is wide.
    const qreal room = TextArea().width() - 1;
    qreal width = 0;
    qsizetype start = cursor;
    // With room for 100 pixels, characters 10 wide, the cursor at 25 and first_ at 3, this stops
    // at 15, which becomes first_. With first_ at 18 it stops there and the view does not move.
    while (start > first_ && width + Advance(text[start - 1]) <= room)
        width += Advance(text[--start]);
    if (start > first_)
        first_ = start;
}

// The middle of a character decides. With characters 10 wide and the area starting at 0, x = 14
// gives first_ + 1 and x = 15 gives first_ + 2. Left of the area the answer is first_, past the
// last character it is the text's length.
int TCommandLineEdit::PositionAt(int x) const {
    const QString& text = QLineEdit::text();
    qreal left = TextArea().left();
    qsizetype at = first_;
    while (at < text.size()) {
        const qreal advance = Advance(text[at]);
        if (x < left + advance / 2)
            break;
        left += advance;
        ++at;
    }
    return static_cast<int>(at);
}

void TCommandLineEdit::paintEvent(QPaintEvent* event) {
    if (!DrawsItself()) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionFrame option;
    initStyleOption(&option);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
    const QRect area = TextArea();
    painter.setClipRect(area);
    painter.setFont(font());
    const QFontMetricsF metrics(font());
    const qreal baseline = area.top() + (area.height() - metrics.height()) / 2 + metrics.ascent();
    const QString& text = QLineEdit::text();
    // Without a selection both bounds are -1, so no position tests as selected and the text is
    // drawn as unselected.
    const int selFrom = hasSelectedText() ? selectionStart() : -1;
    const int selTo = hasSelectedText() ? selectionEnd() : -1;
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    qreal x = area.left();
    qsizetype at = first_;
    qreal cursorX = -1;
    // Runs of characters that are all selected or all not, drawn in one call each.
    while (at < text.size() && x < area.right()) {
        const bool selected = at >= selFrom && at < selTo;
        qsizetype end = at;
        qreal width = 0;
        // Both conditions of the outer loop hold on entry, so each run takes at least one
        // character and the outer loop moves on. A selection from 3 to 5 in a view starting at 0
        // gives the runs 0 to 3, 3 to 5 and the rest.
        while (end < text.size() && x + width < area.right() &&
               (end >= selFrom && end < selTo) == selected) {
            if (end == cursorPosition())
                cursorX = x + width;
            width += Advance(text[end++]);
        }
        if (selected)
            painter.fillRect(QRectF(x, area.top(), width, area.height()),
                             palette().brush(group, QPalette::Highlight));
        painter.setPen(
            palette().color(group, selected ? QPalette::HighlightedText : QPalette::Text));
        painter.drawText(QPointF(x, baseline), text.mid(at, end - at));
        x += width;
        at = end;
    }
    // The run loop meets the cursor only in front of a character it draws; this is the cursor
    // behind the last one, or in an empty view.
    if (cursorPosition() == at)
        cursorX = x;
    if (hasFocus() && cursorX >= 0)
        painter.fillRect(QRectF(cursorX, area.top() + 1, 1, area.height() - 2),
                         palette().color(group, QPalette::Text));
}

// In "01 02 03", going forward from 2 passes the blank and ends at 5, behind "02"; going back from
// 6 ends at 3, in front of it. At either end of the text it stays put.
int TCommandLineEdit::WordEdge(int from, int step) const {
    const QString& text = QLineEdit::text();
    int at = from;
    const auto inside = [&](int i) { return i >= 0 && i < text.size(); };
    // Over the blanks first, then over the word.
    if (step > 0) {
        while (inside(at) && text[at].isSpace())
            ++at;
        while (inside(at) && !text[at].isSpace())
            ++at;
    } else {
        while (inside(at - 1) && text[at - 1].isSpace())
            --at;
        while (inside(at - 1) && !text[at - 1].isSpace())
            --at;
    }
    return at;
}

// Callers may pass cursor - 1 or cursor + 1 unchecked, as the position is clamped to the text.
void TCommandLineEdit::MoveTo(int position, bool select) {
    position = std::clamp(position, 0, static_cast<int>(QLineEdit::text().size()));
    if (!select) {
        deselect();
        setCursorPosition(position);
        return;
    }
    int anchor = cursorPosition();
    // The fixed end is the one away from the cursor. With 10 to 14 selected and the cursor at 14,
    // a move to 15 selects from 10 with length 5; a negative length puts the cursor at the left
    // end.
    if (hasSelectedText())
        anchor = cursorPosition() == selectionStart() ? selectionEnd() : selectionStart();
    setSelection(anchor, position - anchor);
}

void TCommandLineEdit::keyPressEvent(QKeyEvent* event) {
    if (!DrawsItself()) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    // Qt finds the next character and word through the text's layout, which a line edit
    // that shows no text has not got; and it copies nothing from one, its cut only deletes,
    // its undo empties it and it has no redo.
    const int cursor = cursorPosition();
    const bool editable = !isReadOnly();
    if (event->matches(QKeySequence::Undo) && editable) {
        Undo();
    } else if (event->matches(QKeySequence::Redo) && editable) {
        Redo();
    } else if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::Cut)) {
        CopySelection();
        if (event->matches(QKeySequence::Cut) && editable)
            del();
    } else if (event->matches(QKeySequence::MoveToNextChar)) {
        // As in Qt, an arrow key without Shift drops a selection and goes to its edge, not one
        // character further.
        MoveTo(hasSelectedText() ? selectionEnd() : cursor + 1, false);
    } else if (event->matches(QKeySequence::MoveToPreviousChar)) {
        MoveTo(hasSelectedText() ? selectionStart() : cursor - 1, false);
    } else if (event->matches(QKeySequence::SelectNextChar)) {
        MoveTo(cursor + 1, true);
    } else if (event->matches(QKeySequence::SelectPreviousChar)) {
        MoveTo(cursor - 1, true);
    } else if (event->matches(QKeySequence::MoveToNextWord)) {
        MoveTo(WordEdge(cursor, 1), false);
    } else if (event->matches(QKeySequence::MoveToPreviousWord)) {
        MoveTo(WordEdge(cursor, -1), false);
    } else if (event->matches(QKeySequence::SelectNextWord)) {
        MoveTo(WordEdge(cursor, 1), true);
    } else if (event->matches(QKeySequence::SelectPreviousWord)) {
        MoveTo(WordEdge(cursor, -1), true);
    } else if (event->matches(QKeySequence::Delete) && editable) {
        // del() by itself would look for the next character in the missing layout, so that
        // character is selected first. At the end of the text the selection comes out empty.
        if (!hasSelectedText())
            setSelection(cursor, 1);
        del();
    } else if (event->matches(QKeySequence::DeleteEndOfWord) && editable) {
        setSelection(cursor, WordEdge(cursor, 1) - cursor);
        del();
    } else if (event->matches(QKeySequence::DeleteStartOfWord) && editable) {
        setSelection(cursor, WordEdge(cursor, -1) - cursor);
        del();
    } else {
        QLineEdit::keyPressEvent(event);
        return;
    }
    event->accept();
}

void TCommandLineEdit::CopySelection() const {
    if (hasSelectedText())
        QApplication::clipboard()->setText(selectedText());
}

// A plain click sets anchor_, the fixed end for later drags and Shift-clicks.
void TCommandLineEdit::mousePressEvent(QMouseEvent* event) {
    if (!DrawsItself() || event->button() != Qt::LeftButton) {
        QLineEdit::mousePressEvent(event);
        return;
    }
    const int at = PositionAt(event->position().toPoint().x());
    if (event->modifiers() & Qt::ShiftModifier) {
        setSelection(anchor_, at - anchor_);
    } else {
        anchor_ = at;
        deselect();
        setCursorPosition(at);
    }
    event->accept();
}

void TCommandLineEdit::mouseMoveEvent(QMouseEvent* event) {
    if (!DrawsItself() || !(event->buttons() & Qt::LeftButton)) {
        QLineEdit::mouseMoveEvent(event);
        return;
    }
    // Past the right edge PositionAt keeps counting into the hidden text, and the cursor's signal
    // then scrolls the view after the pointer.
    const int at = PositionAt(event->position().toPoint().x());
    setSelection(anchor_, at - anchor_);
    event->accept();
}

void TCommandLineEdit::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!DrawsItself()) {
        QLineEdit::mouseDoubleClickEvent(event);
        return;
    }
    // The pair under the pointer: its run of characters up to the spaces around it.
    const QString& text = QLineEdit::text();
    int start = PositionAt(event->position().toPoint().x());
    int end = start;
    while (start > 0 && !text[start - 1].isSpace())
        --start;
    while (end < text.size() && !text[end].isSpace())
        ++end;
    // Dragging on after the double click selects from the start of the pair.
    anchor_ = start;
    setSelection(start, end - start);
    event->accept();
}

QMenu* TCommandLineEdit::LongTextMenu() {
    // Qt's own would act on a line edit that shows no text: the same entries, acting on the
    // command, enabled as Qt enables them with the text shown.
    bool canUndo = false;
    bool canRedo = false;
    // Qt reports no redo, and no ordinary undo, while the echo mode hides the text. Asking changes
    // nothing, so WithTextShown itself turns the drawing back on.
    WithTextShown([this, &canUndo, &canRedo] {
        canUndo = isUndoAvailable();
        canRedo = isRedoAvailable();
    });
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("qt_edit_menu"));
    const auto add = [this, menu](const char* name, const QString& text,
                                  QKeySequence::StandardKey key, bool enabled,
                                  const std::function<void()>& step) {
        // The shortcut is only text in the caption, after a tab; the keys themselves are handled
        // in keyPressEvent.
        QString caption = text;
        if (!QCoreApplication::testAttribute(Qt::AA_DontShowShortcutsInContextMenus))
            caption += QLatin1Char('\t') + QKeySequence(key).toString(QKeySequence::NativeText);
        QAction* action = menu->addAction(caption);
        action->setObjectName(QLatin1String(name));
        action->setIcon(QIcon::fromTheme(QLatin1String(name)));
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, step);
    };
    const bool editable = !isReadOnly();
    const bool selected = hasSelectedText();
    add("edit-undo", QLineEdit::tr("&Undo"), QKeySequence::Undo, editable && canUndo,
        [this] { Undo(); });
    add("edit-redo", QLineEdit::tr("&Redo"), QKeySequence::Redo, editable && canRedo,
        [this] { Redo(); });
    menu->addSeparator();
    add("edit-cut", QLineEdit::tr("Cu&t"), QKeySequence::Cut, editable && selected, [this] {
        CopySelection();
        del();
    });
    add("edit-copy", QLineEdit::tr("&Copy"), QKeySequence::Copy, selected,
        [this] { CopySelection(); });
    add("edit-paste", QLineEdit::tr("&Paste"), QKeySequence::Paste,
        editable && !QApplication::clipboard()->text().isEmpty(), [this] { paste(); });
    add("edit-delete", QLineEdit::tr("Delete"), QKeySequence::Delete, editable && selected,
        [this] { del(); });
    menu->addSeparator();
    add("select-all", QLineEdit::tr("Select All"), QKeySequence::SelectAll,
        selectedText().size() != QLineEdit::text().size(), [this] { selectAll(); });
    return menu;
}

void TCommandLineEdit::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = DrawsItself() ? LongTextMenu() : createStandardContextMenu();
    // popup returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// A narrower area can leave the cursor beyond the right edge.
void TCommandLineEdit::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    if (DrawsItself())
        KeepCursorInView();
}
