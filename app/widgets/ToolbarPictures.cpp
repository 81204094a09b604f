/*
 * Paints the toolbar icons in code, so no image files are needed. ToolbarPicture has Draw paint
 * the chosen picture on a transparent pixmap, then passes that pixmap to Disabled, which derives
 * the greyed version from its alpha alone. The result is one icon holding both states.
 */
#include "app/widgets/ToolbarPictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// The drawing coordinates are written for 16 pixels, so changing this value alone would crop or
// pad the pictures, not scale them.
constexpr int SIZE = 16;

// A nine-pin connector face, the port itself.
void DrawConnector(QPainter& p) {
    // Half-pixel coordinates put a one-pixel pen squarely on whole pixels; whole numbers would
    // smear straight lines over two under antialiasing.
    QPainterPath shell;
    shell.moveTo(1.5, 4.5);
    shell.lineTo(14.5, 4.5);
    shell.lineTo(12.5, 11.5);
    shell.lineTo(3.5, 11.5);
    shell.closeSubpath();
    p.setPen(QPen(QColor(0, 0, 128), 1));
    p.setBrush(QColor(192, 192, 192));
    p.drawPath(shell);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 128));
    // Five pins at x = 3, 5, 7, 9 and 11, then four below at 4, 6, 8 and 10, staggered by one
    // pixel.
    for (int i = 0; i < 5; ++i)
        p.drawRect(3 + 2 * i, 6, 1, 1);
    for (int i = 0; i < 4; ++i)
        p.drawRect(4 + 2 * i, 9, 1, 1);
}

void DrawOpenPort(QPainter& p) {
    DrawConnector(p);
    p.setPen(QPen(QColor(0, 160, 0), 2));
    p.drawLine(QPointF(8, 0), QPointF(8, 3.5));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 200, 0));
    p.drawEllipse(QRectF(5.5, 12, 5, 4));
}

void DrawClosePort(QPainter& p) {
    DrawConnector(p);
    p.setPen(QPen(QColor(220, 0, 0), 2));
    p.drawLine(QPointF(9.5, 11), QPointF(14.5, 15.5));
    p.drawLine(QPointF(14.5, 11), QPointF(9.5, 15.5));
}

// Back and tab come first, since the lighter slanted flap has to cover their lower part.
void DrawOpenFile(QPainter& p) {
    p.setPen(QPen(QColor(128, 96, 0), 1));
    p.setBrush(QColor(240, 200, 80));
    p.drawRect(QRectF(1.5, 4.5, 12, 9));
    p.drawRect(QRectF(1.5, 2.5, 5, 2));
    QPainterPath flap;
    flap.moveTo(3.5, 7.5);
    flap.lineTo(15.5, 7.5);
    flap.lineTo(13.5, 13.5);
    flap.lineTo(1.5, 13.5);
    flap.closeSubpath();
    p.setBrush(QColor(255, 224, 128));
    p.drawPath(flap);
}

void DrawSaveFile(QPainter& p) {
    p.setPen(QPen(QColor(0, 0, 96), 1));
    p.setBrush(QColor(40, 70, 170));
    p.drawRect(QRectF(1.5, 1.5, 13, 13));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(3.5, 1.5, 9, 5));
    p.setBrush(QColor(192, 192, 192));
    p.drawRect(QRectF(4.5, 9.5, 7, 5));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 96));
    p.drawRect(9, 2, 2, 4);
}

void DrawExit(QPainter& p) {
    p.setPen(QPen(QColor(96, 48, 0), 1));
    p.setBrush(QColor(176, 112, 48));
    p.drawRect(QRectF(1.5, 1.5, 8, 13));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 224, 0));
    p.drawRect(7, 8, 1, 1);
    p.setPen(QPen(QColor(200, 0, 0), 2));
    p.drawLine(QPointF(8, 8), QPointF(14, 8));
    p.drawLine(QPointF(11, 5), QPointF(14.5, 8));
    p.drawLine(QPointF(11, 11), QPointF(14.5, 8));
}

QPixmap Draw(TToolbarPicture picture) {
    QPixmap pixmap(SIZE, SIZE);
    // A new pixmap's contents are undefined, and Disabled relies on the background having zero
    // alpha.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (picture) {
    case TToolbarPicture::OpenPort:
        DrawOpenPort(p);
        break;
    case TToolbarPicture::ClosePort:
        DrawClosePort(p);
        break;
    case TToolbarPicture::OpenFile:
        DrawOpenFile(p);
        break;
    case TToolbarPicture::SaveFile:
        DrawSaveFile(p);
        break;
    case TToolbarPicture::Exit:
        DrawExit(p);
        break;
    }
    return pixmap;
}

// The disabled image: the picture's shape in light grey with a white relief, the way
// bitmap buttons have always shown it.
QPixmap Disabled(const QPixmap& normal) {
    // Only alpha counts from here on: above 96 of 255 a pixel belongs to the shape, which leaves
    // out the faintest antialiased edges.
    const QImage shape = normal.toImage().convertToFormat(QImage::Format_ARGB32);
    QImage out(SIZE, SIZE, QImage::Format_ARGB32);
    out.fill(Qt::transparent);
    // White goes down first, shifted one pixel right and down, then grey over it. A lone pixel at
    // (4, 4) ends up grey with white at (5, 5); inside a solid area the grey hides the white.
    for (int y = 0; y < SIZE; ++y)
        for (int x = 0; x < SIZE; ++x)
            if (qAlpha(shape.pixel(x, y)) > 96) {
                // Shape pixels in the last row or column have no room for relief.
                if (x + 1 < SIZE && y + 1 < SIZE)
                    out.setPixel(x + 1, y + 1, qRgba(255, 255, 255, 255));
            }
    for (int y = 0; y < SIZE; ++y)
        for (int x = 0; x < SIZE; ++x)
            if (qAlpha(shape.pixel(x, y)) > 96)
                out.setPixel(x, y, qRgba(128, 128, 128, 255));
    return QPixmap::fromImage(out);
}

} // namespace

// Each call paints the picture afresh, so a caller that needs it often should keep the icon.
QIcon ToolbarPicture(TToolbarPicture picture) {
    const QPixmap normal = Draw(picture);
    QIcon icon;
    icon.addPixmap(normal, QIcon::Normal);
    icon.addPixmap(Disabled(normal), QIcon::Disabled);
    return icon;
}
