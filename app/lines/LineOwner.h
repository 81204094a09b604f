// Everything the window adds about the line, behind one owner the form calls once per event
// of an open port's life: the line settings panel and its dialog, the line status, and the
// watch that opens a lost port again when its device returns. The port box is the form's
// control (TPortList).
#pragma once

#include "platform/Types.h"

#include <QObject>
#include <functional>
#include <string>

class QWidget;
class TComm;
class TLinePanel;
class TLineStatus;
class TPortReturnWatch;
class TUserSettings;
struct TLineSettings;
namespace RunReport {
struct TRunSettings;
}

class TLineOwner : public QObject {
    Q_OBJECT

public:
    // port: the window's port component, null once the window has destroyed it.
    TLineOwner(TUserSettings& settings, std::function<TComm*()> port, QWidget* window);

    void PortOpened();
    void PortClosed();
    // Closed because its device went away: watched for, if the operator wants it reopened.
    void PortLost();
    // What the open port reports of its line: the CE_ flags of one error report, and a
    // change of the modem lines.
    void ErrorsReported(platform::DWORD errors);
    void ModemLinesChanged();

    // Opening the port again after its device returned failed, or the name leads to another
    // device for now: the watch looks again shortly.
    void ReopenFailed();

    // Whether `name` still leads to the device that the port last opened led to: false
    // where it leads to another one, to nothing, or where nothing was known of that device.
    bool LeadsToLastDevice(const std::string& name) const;
    // Whether anything is known of the device that the port last opened led to.
    bool LastDeviceKnown() const;

    // The panel's dialog, on the operator's stored choice.
    void OpenDialog();
    // OK in that dialog: stored, and applied to the port at once.
    void Chosen(const TLineSettings& settings, bool reopenOnReturn);

    // The port's name and the line as the device carries it (the chosen settings while
    // closed), with what it did not take, for a run's report.
    RunReport::TRunSettings LineInUse() const;

    TLinePanel& Panel() const { return *panel_; }
    TLineStatus& Status() const { return *status_; }
    const TPortReturnWatch& ReturnWatch() const { return *returnWatch_; }

signals:
    // The lost port's device is back while the port is still closed: the form opens it
    // again, or calls ReopenFailed.
    void DeviceBack();

private:
    void ShowLineSettings();
    void ReturnSeen();

    TUserSettings& settings_;
    std::function<TComm*()> port_;
    TLinePanel* panel_;
    TLineStatus* status_;
    TPortReturnWatch* returnWatch_;
};
