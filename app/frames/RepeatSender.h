// Repeated sending: asks for one "Run" every period until stopped. A send still running
// (an error box open, say) makes the ticks that fall due meanwhile be skipped, not queued.
#pragma once

#include <QObject>
#include <QTimer>

class TRepeatSender : public QObject {
    Q_OBJECT

public:
    explicit TRepeatSender(QObject* parent = nullptr);

    void Start(int periodMs);
    void Stop();
    bool Running() const { return timer_.isActive(); }

signals:
    void Tick();
    void RunningChanged(bool running);

private:
    void Fire();

    QTimer timer_;
    bool busy_ = false;
};
