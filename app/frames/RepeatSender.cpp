/*
 * Raises Tick at once on Start and then on every timeout, except while the handlers of an earlier
 * Tick are still running.
 */
#include "app/frames/RepeatSender.h"

TRepeatSender::TRepeatSender(QObject* parent) : QObject(parent) {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &TRepeatSender::Fire);
}

void TRepeatSender::Start(int periodMs) {
    const bool was = Running();
    // A period of 0 would time out on every pass of the event loop.
    timer_.start(std::max(1, periodMs));
    if (!was)
        emit RunningChanged(true);
    Fire(); // the first send goes at once, not one period later
}

void TRepeatSender::Stop() {
    if (!Running())
        return;
    timer_.stop();
    emit RunningChanged(false);
}

void TRepeatSender::Fire() {
    if (busy_ || !Running())
        return;
    busy_ = true;
    emit Tick();
    busy_ = false;
}
