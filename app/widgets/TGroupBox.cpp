#include "app/widgets/TGroupBox.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <algorithm>
#include <qdrawutil.h>

TGroupBox::TGroupBox(const QString& title, QWidget* parent) : QGroupBox(title, parent) {
    KeepContentsBelowTitle();
}

QRect TGroupBox::TitleRect() const {
    if (title().isEmpty())
        return {};
    const int room = std::max(0, width() - 2 * TITLE_LEFT);
    return QRect(TITLE_LEFT, 0, std::min(fontMetrics().horizontalAdvance(title()), room),
                 fontMetrics().height());
}

QRect TGroupBox::FrameRect() const {
    return title().isEmpty() ? rect() : rect().adjusted(0, fontMetrics().height() / 2, 0, 0);
}

void TGroupBox::KeepContentsBelowTitle() {
    // The base class sets the style's margins on a font or style change; ours replace them.
    const int top = title().isEmpty() ? 2 : fontMetrics().height() + 1;
    setContentsMargins(2, top, 2, 2);
}

void TGroupBox::changeEvent(QEvent* event) {
    QGroupBox::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        KeepContentsBelowTitle();
}

void TGroupBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    qDrawShadeRect(&painter, FrameRect(), palette(), true, 1, 0);
    const QRect titleRect = TitleRect();
    if (titleRect.isEmpty())
        return;
    // The frame's line stops short of the title on both sides.
    painter.fillRect(titleRect.adjusted(-TITLE_GAP, 0, TITLE_GAP, 0), palette().window());
    // Elided against the whole room: against its own rounded advance, a title that fits
    // could lose its last letters.
    const QRect room(titleRect.topLeft(),
                     QSize(std::max(0, width() - 2 * TITLE_LEFT), titleRect.height()));
    const QString shown = fontMetrics().elidedText(title(), Qt::ElideRight, room.width());
    style()->drawItemText(&painter, room, Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(),
                          shown, QPalette::WindowText);
}
