// What the line itself says, in the status bar: framing, parity and overrun errors and
// breaks counted since the port was opened (shown once there is one), and the modem input
// lines CTS, DSR, RI and DCD (shown while the open device has them). The component reports
// DCD and RI changes as events but no CTS or DSR change, so while such a device is open the
// lines are also read once a second: one ioctl, not a busy loop.
#pragma once

#include "platform/Types.h"

#include <QObject>
#include <functional>
#include <optional>

class QLabel;
class QStatusBar;
class QTimer;

class TLineStatus : public QObject {
    Q_OBJECT

public:
    // modemLines: the open port's modem input lines (MS_*), none when it has none.
    TLineStatus(QStatusBar* bar, std::function<std::optional<platform::DWORD>()> modemLines,
                QObject* parent);

    struct TCounts {
        int Framing = 0;
        int Parity = 0;
        int Overrun = 0;
        int Breaks = 0;
        bool operator==(const TCounts&) const = default;
    };

    // A port has opened: the counts start again and the modem lines are read.
    void PortOpened();
    void PortClosed();
    // The CE_ flags of one error report.
    void ErrorsReported(platform::DWORD errors);
    // A modem line changed: read them again now.
    void ModemLinesChanged();

    const TCounts& Counts() const { return counts_; }
    QLabel* ErrorsLabel() const { return errors_; }
    QLabel* ModemLabel() const { return modem_; }

private:
    void ShowErrors();
    void ShowModemLines();

    std::function<std::optional<platform::DWORD>()> modemLines_;
    QLabel* errors_;
    QLabel* modem_;
    QTimer* poll_;
    TCounts counts_;
};
