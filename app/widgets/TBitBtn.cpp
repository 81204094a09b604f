/*
 * Paints a push button by hand: the style draws the bevel, then caption and picture go on top at
 * places worked out from the current size and font. CaptionRect and GlyphRect both start from
 * GroupTop, so the two move together.
 */
#include "app/widgets/TBitBtn.h"

#include <QStyleOptionButton>
#include <QStylePainter>

TBitBtn::TBitBtn(QWidget* parent) : QPushButton(parent) {
    setIconSize(QSize(GLYPH, GLYPH));
    setAutoDefault(false);
}

int TBitBtn::GroupTop() const {
    // Caption and picture are centred together.
    const int group = fontMetrics().height() + SPACING + GLYPH;
    // With a height of 60 and a font height of 14 the group is 14 + 2 + 16 = 32, so the caption
    // starts at 14 and the picture at 30.
    return (height() - group) / 2;
}

QRect TBitBtn::CaptionRect() const {
    return QRect(0, GroupTop(), width(), fontMetrics().height());
}

QRect TBitBtn::GlyphRect() const {
    return QRect((width() - GLYPH) / 2, GroupTop() + fontMetrics().height() + SPACING, GLYPH,
                 GLYPH);
}

void TBitBtn::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    painter.drawControl(QStyle::CE_PushButtonBevel, option);

    // Caption and picture take the same shift, one pixel right and down while pressed.
    const QPoint shift = isDown() ? QPoint(1, 1) : QPoint(0, 0);
    painter.setFont(font());
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    // Centred and clipped by the button rather than elided: the caption keeps its letters.
    painter.drawText(CaptionRect().translated(shift), Qt::AlignHCenter | Qt::AlignVCenter, text());
    const QPixmap glyph =
        icon().pixmap(QSize(GLYPH, GLYPH), isEnabled() ? QIcon::Normal : QIcon::Disabled);
    painter.drawPixmap(GlyphRect().topLeft() + shift, glyph);

    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = rect().adjusted(3, 3, -3, -3);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}
