// Notices in the status bar's second panel, in place of the hint: a short one that goes
// after a few seconds ("Saved 12 commands to registers.txt"), or an alert that stays until
// cleared ("Nothing was sent: no port is open."). Kept as the panel's own text, so a
// screen reader reads it like the hint.
#pragma once

#include <QObject>
#include <QString>

class QLabel;
class QTimer;

class TStatusNotice : public QObject {
    Q_OBJECT

public:
    static constexpr int SHOWN_MS = 5000;

    // panel: the label that holds restingText whenever no notice is shown.
    TStatusNotice(QLabel* panel, QString restingText, QObject* parent = nullptr);

    // Replaces any notice still shown; the hint returns SHOWN_MS after the last one.
    void Show(const QString& text);
    // Stays until Clear, and is read out at once, every time, as a message box would be,
    // but without taking the focus or asking for a click.
    void Alert(const QString& text);
    // The hint again, now.
    void Clear();
    bool Showing() const;

private:
    QLabel* panel_;
    QString restingText_;
    QTimer* timer_;
};
