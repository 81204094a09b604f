// The line settings at a glance: a status bar panel that reads the settings in effect
// ("115200 8N1"), with what the device did not take beside it. A click on it, or Ctrl+B in
// the window, opens the settings dialog; OK there reports the choice.
#pragma once

#include "serial/LineSettings.h"

#include <QObject>
#include <optional>

class QLabel;
class QPushButton;
class QWidget;
class TLineSettingsDialog;

class TLinePanel : public QObject {
    Q_OBJECT

public:
    // Its button and note are the window's, for the status bar to take.
    explicit TLinePanel(QWidget* window);

    // chosen: the operator's settings; inEffect: what the open port carries, none when no
    // port is open or when the line's settings are the server's (setByServer).
    void Show(const TLineSettings& chosen, const std::optional<TLineSettings>& inEffect,
              bool setByServer = false);
    // Opens the dialog on the given values (non-modal to the event loop: it returns at once).
    void OpenDialog(const TLineSettings& chosen, bool reopenOnReturn);

    QPushButton* Button() const { return button_; }
    QLabel* Note() const { return note_; }
    TLineSettingsDialog* Dialog() const { return dialog_; }

signals:
    void DialogRequested();
    void Chosen(const TLineSettings& settings, bool reopenOnReturn);

private:
    QPushButton* button_;
    QLabel* note_;
    TLineSettingsDialog* dialog_;
};
