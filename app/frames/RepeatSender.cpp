/*
 * One timer drives the repetition, and its active state doubles as the running state; the
 * immediate first send and the later timeouts share one guarded function.
 */
#include "app/frames/RepeatSender.h"

#include "app/frames/TrafficSender.h"

TRepeatSender::TRepeatSender(TTrafficSender& sender, QObject* parent)
    : QObject(parent), sender_(sender) {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &TRepeatSender::Fire);
}

void TRepeatSender::Start(int periodMs) {
    const bool was = Running();
    // A period of 0 or less becomes 1 ms; a zero interval would fire on each event-loop turn.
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
    const TSendOutcome outcome = sender_.SendBox();
    busy_ = false;
    if (outcome.Kind == TSendOutcome::TKind::Refused)
        Stop();
    emit Tick();
}
