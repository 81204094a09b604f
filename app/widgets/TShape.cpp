/*
 * Draws a circle from two stored colours; each setter keeps its colour and repaints, so paintEvent
 * reads the new value.
 */
#include "app/widgets/TShape.h"

#include <QPainter>
#include <algorithm>

TShape::TShape(QWidget* parent) : QWidget(parent), brushColor_(Qt::white), penColor_(Qt::black) {}

void TShape::SetBrushColor(const QColor& color) {
    brushColor_ = color;
    repaint();
}

void TShape::SetPenColor(const QColor& color) {
    penColor_ = color;
    repaint();
}

void TShape::paintEvent(QPaintEvent*) {
    // A circle: the largest that fits, centred, its one-pixel outline inside the bounds.
    const int diameter = std::min(width(), height());
    if (diameter < 1)
        return;
    // The pen adds half a pixel all round, hence the minus one: 20 by 10 gives a 9 by 9 rectangle
    // at (5, 0).
    const QRect bounds((width() - diameter) / 2, (height() - diameter) / 2, diameter - 1,
                       diameter - 1);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(penColor_, 1));
    painter.setBrush(brushColor_);
    painter.drawEllipse(bounds);
}
