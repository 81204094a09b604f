/*
 * Routes each event of the port's life to the settings panel, the line status and the return
 * watch, and keeps the last port's name and identity in the user settings. The port is fetched
 * through port_ at each use and tested for null, since the window may already have destroyed it.
 * After a loss, PortLost may start the watch, whose signal reaches ReturnSeen and goes on as
 * DeviceBack. The form then either opens the port, which ends in PortOpened and stops the watch,
 * or calls ReopenFailed for another try.
 */
#include "app/lines/LineOwner.h"

#include "app/files/TextCodec.h"
#include "app/files/UserSettings.h"
#include "app/lines/LinePanel.h"
#include "app/lines/LineStatus.h"
#include "app/lines/PortReturnWatch.h"
#include "exchange/RunReport.h"
#include "platform/Comm.h"
#include "platform/Exception.h"
#include "platform/Ports.h"
#include "serial/LineSettings.h"
#include "serial/TComm.h"

#include <QWidget>
#include <optional>

// The callbacks given to the status capture this and ask port_ at each call, so they follow the
// port as it comes and goes. port_ is declared before status_ and is therefore ready when the
// status is built.
TLineOwner::TLineOwner(TUserSettings& settings, std::function<TComm*()> port, QWidget* window)
    : QObject(window), settings_(settings), port_(std::move(port)), panel_(new TLinePanel(window)),
      status_(new TLineStatus({[this]() -> std::optional<platform::DWORD> {
                                   platform::DWORD lines = 0;
                                   if (TComm* comm = port_(); comm && comm->ModemStatus(&lines))
                                       return lines;
                                   // No port and a failed ModemStatus give the same answer: no
                                   // modem lines to show.
                                   return std::nullopt;
                               },
                               [this] {
                                   TComm* comm = port_();
                                   return comm ? comm->ModemChangeDescriptor() : -1;
                               },
                               [this] {
                                   if (TComm* comm = port_())
                                       comm->TakeModemChange();
                               }},
                              window)),
      returnWatch_(new TPortReturnWatch(this)) {
    connect(returnWatch_, &TPortReturnWatch::Returned, this, &TLineOwner::ReturnSeen);
    ShowLineSettings();
}

void TLineOwner::ReturnSeen() {
    // The port may have been opened by other means while the watch ran; then there is nothing to
    // reopen and the watch ends without a signal.
    if (TComm* comm = port_(); comm && comm->Opened()) {
        returnWatch_->Stop();
        return;
    }
    emit DeviceBack();
}

void TLineOwner::ReopenFailed() {
    returnWatch_->RetrySoon();
}

void TLineOwner::PortOpened() {
    returnWatch_->Stop();
    if (TComm* comm = port_())
        settings_.SetLastPort(BytesToGridText(QByteArray::fromStdString(comm->CommName())),
                              QString::fromStdString(platform::PortIdentity(comm->CommName())));
    ShowLineSettings();
    status_->PortOpened();
}

void TLineOwner::PortClosed() {
    // A deliberate close also ends a watch left from an earlier loss, so the port is not reopened
    // against the operator's wish.
    returnWatch_->Stop();
    status_->PortClosed();
    ShowLineSettings();
}

void TLineOwner::PortLost() {
    // A device that never comes back (a pseudo-terminal whose far end closed) is forgotten:
    // its name now leads only to others, at the next start too.
    if (!platform::IdentityCanReturn(settings_.LastPortIdentity().toStdString()))
        settings_.SetLastPort(settings_.LastPort(), QString());
    status_->PortClosed();
    ShowLineSettings();
    // The port object outlives the loss and still gives its name, from which the way of watching
    // is chosen: by trying to reopen, or by its device path.
    if (TComm* comm = port_(); comm && settings_.ReopenOnReturn()) {
        if (platform::ReturnSeenOnlyByReopening(comm->CommName()))
            returnWatch_->WatchByReopening();
        else
            returnWatch_->Watch(BytesToGridText(
                QByteArray::fromStdString(platform::PortDevicePath(comm->CommName()))));
    }
}

bool TLineOwner::LeadsToLastDevice(const std::string& name) const {
    const std::string identity = platform::PortIdentity(name);
    // The empty test matters: once the stored identity has been cleared, a name without an
    // identity would otherwise match it.
    return !identity.empty() && QString::fromStdString(identity) == settings_.LastPortIdentity();
}

bool TLineOwner::LastDeviceKnown() const {
    return !settings_.LastPortIdentity().isEmpty();
}

void TLineOwner::ErrorsReported(platform::DWORD errors) {
    status_->ErrorsReported(errors);
}

void TLineOwner::ModemLinesChanged() {
    status_->ModemLinesChanged();
}

void TLineOwner::OpenDialog() {
    panel_->OpenDialog(settings_.LineSettings(), settings_.ReopenOnReturn());
}

void TLineOwner::Chosen(const TLineSettings& settings, bool reopenOnReturn) {
    // Stored before the port is touched, so the choice is kept even when the missing port raises
    // the exception below.
    settings_.SetLineSettings(settings);
    settings_.SetReopenOnReturn(reopenOnReturn);
    if (!reopenOnReturn)
        returnWatch_->Stop();
    if (TComm* comm = port_())
        settings.ApplyTo(*comm);
    else
        throw platform::Exception("The port component has been closed with the window");
    ShowLineSettings();
}

RunReport::TRunSettings TLineOwner::LineInUse() const {
    RunReport::TRunSettings line;
    const TLineSettings chosen = settings_.LineSettings();
    // Starts as the chosen settings, so a closed port, or one whose settings cannot be read,
    // reports those and lists nothing as not taken.
    TLineSettings carried = chosen;
    platform::DCB dcb;
    if (TComm* comm = port_()) {
        line.Port = comm->CommName();
        if (comm->LineSettingsInEffect(&dcb))
            carried = TLineSettings::FromDcb(dcb);
    }
    line.Baud = carried.BaudRate;
    line.Format = carried.Format();
    line.ByteTime = carried.ByteTime();
    // The separator goes before each text but the first, so two entries A and B become "A, B".
    for (const std::string& text : chosen.NotTaken(carried))
        line.NotTaken += (line.NotTaken.empty() ? "" : ", ") + text;
    return line;
}

void TLineOwner::ShowLineSettings() {
    std::optional<TLineSettings> inEffect;
    platform::DCB dcb;
    bool byServer = false;
    if (TComm* comm = port_(); comm && comm->LineSettingsInEffect(&dcb)) {
        // Settings held by a server are not passed as in effect: the panel then shows the chosen
        // ones and says who sets the line.
        byServer = comm->LineSettingsSetByServer();
        if (!byServer)
            inEffect = TLineSettings::FromDcb(dcb);
    }
    panel_->Show(settings_.LineSettings(), inEffect, byServer);
}
