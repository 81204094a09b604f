/*
 * Puts a notice on a label and lets a single-shot timer bring the resting text back.
 */
#include "app/StatusNotice.h"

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
    // Starting a running timer restarts it: notices at 0 s and 3 s end together at 8 s.
    timer_->start();
}

bool TStatusNotice::Showing() const {
    return timer_->isActive();
}
