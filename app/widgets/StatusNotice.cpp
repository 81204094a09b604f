/*
 * Swaps the panel's text for a notice and back, with one single-shot timer that runs while a timed
 * notice is up.
 */
#include "app/widgets/StatusNotice.h"

#include <QAccessible>
#include <QLabel>
#include <QTimer>

TStatusNotice::TStatusNotice(QLabel* panel, QString restingText, QObject* parent)
    : QObject(parent), panel_(panel), restingText_(std::move(restingText)),
      timer_(new QTimer(this)) {
    timer_->setSingleShot(true);
    timer_->setInterval(SHOWN_MS);
    connect(timer_, &QTimer::timeout, this, [this] { panel_->setText(restingText_); });
}

void TStatusNotice::Show(const QString& text) {
    panel_->setText(text);
    timer_->start();
}

void TStatusNotice::Alert(const QString& text) {
    // A timeout still pending from an earlier Show would otherwise put the resting text over the
    // alert.
    timer_->stop();
    panel_->setText(text);
    QAccessibleEvent alert(panel_, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

void TStatusNotice::Clear() {
    timer_->stop();
    panel_->setText(restingText_);
}

bool TStatusNotice::Showing() const {
    return timer_->isActive();
}
