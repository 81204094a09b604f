// Repeated sending: sends the command box every period until stopped, through the
// window's sender. A send still running (an error box open, say) makes the ticks that fall
// due meanwhile be skipped, not queued. A send that fails ends the repetition, so the
// operator sees one error box or notice, not one a period.
#pragma once

#include <QObject>
#include <QTimer>

class TTrafficSender;

class TRepeatSender : public QObject {
    Q_OBJECT

public:
    explicit TRepeatSender(TTrafficSender& sender, QObject* parent = nullptr);

    void Start(int periodMs);
    void Stop();
    bool Running() const { return timer_.isActive(); }

signals:
    // A tick's send is over, whatever became of it.
    void Tick();
    void RunningChanged(bool running);

private:
    void Fire();

    TTrafficSender& sender_;
    QTimer timer_;
    bool busy_ = false;
};
