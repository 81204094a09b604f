// What the line itself says, in the status bar: framing, parity and overrun errors and
// breaks counted since the port was opened (shown once there is one), and the modem input
// lines CTS, DSR, RI and DCD (shown while the open device has them). The component reports
// DCD and RI changes as events but no CTS or DSR change, so while such a device is open the
// lines are read again whenever the device tells of a change (a descriptor the event loop
// watches), or, where it cannot tell, once a second.
#pragma once

#include "platform/Types.h"

#include <QObject>
#include <functional>
#include <optional>

class QLabel;
class QSocketNotifier;
class QWidget;
class QTimer;

class TLineStatus : public QObject {
    Q_OBJECT

public:
    // Where the open port's modem input lines come from.
    struct TModemSource {
        // The lines that are on (MS_*), none when the port has none.
        std::function<std::optional<platform::DWORD>()> Lines;
        // A descriptor that turns readable when they change, -1 when the port cannot tell.
        std::function<int()> Changes;
        // Reads that descriptor empty.
        std::function<void()> TakeChange;
    };
    // Its labels are the parent's, for the status bar to take.
    TLineStatus(TModemSource modem, QWidget* parent);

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
    // Whether the modem lines are read once a second, the device telling of no change.
    bool ReadsModemLinesPeriodically() const;
    QLabel* ErrorsLabel() const { return errors_; }
    QLabel* ModemLabel() const { return modem_; }

private:
    void ShowErrors();
    void ShowModemLines();
    // Watches the device's change descriptor, or reads the lines once a second.
    void FollowModemLines();
    void StopFollowing();

    TModemSource source_;
    QLabel* errors_;
    QLabel* modem_;
    QTimer* poll_;
    QSocketNotifier* changes_ = nullptr;
    TCounts counts_;
};
