/*
 * Shortens the text only at the moment of drawing, from the current font and contents width, so
 * painting and the tool tip both rest on DisplayedText() and no shortened copy can go stale.
 */
#include "app/widgets/TElidedLabel.h"

#include "app/widgets/PlainText.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

TElidedLabel::TElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) {
    // It shows port names and file names: never markup.
    setTextFormat(Qt::PlainText);
}

QString TElidedLabel::DisplayedText() const {
    return fontMetrics().elidedText(text(), mode_, contentsRect().width());
}

QSize TElidedLabel::minimumSizeHint() const {
    return QSize(0, QLabel::minimumSizeHint().height());
}

void TElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFrame(&painter);
    style()->drawItemText(&painter, contentsRect(), alignment(), palette(), isEnabled(),
                          DisplayedText(), foregroundRole());
}

bool TElidedLabel::event(QEvent* event) {
    // A tip set by the caller comes first and is left to QLabel; otherwise the tip depends on
    // whether the text is shortened right now.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (Elided())
            QToolTip::showText(help->globalPos(), PlainTip(text()), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QLabel::event(event);
}
