// A short notice in the status bar's second panel ("Saved 12 commands to registers.txt"),
// shown for a few seconds in place of the hint, which then returns. Kept as the panel's own
// text, so a screen reader reads it like the hint.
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
    bool Showing() const;

private:
    QLabel* panel_;
    QString restingText_;
    QTimer* timer_;
};
