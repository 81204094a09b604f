// The dialog where the operator chooses the port's line settings and whether a lost port
// is reopened when its device returns. OK stays disabled, and a line says why, while the
// baud rate is no rate a driver takes.
#pragma once

#include "serial/LineSettings.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;

class TLineSettingsDialog : public QDialog {
    Q_OBJECT

public:
    explicit TLineSettingsDialog(QWidget* parent = nullptr);

    void SetValues(const TLineSettings& settings, bool reopenOnReturn);
    // What the controls hold; the baud rate only when BaudRateValid().
    TLineSettings Values() const;
    bool ReopenOnReturn() const;
    bool BaudRateValid() const;

    QComboBox* cbBaudRate;
    QComboBox* cbDataBits;
    QComboBox* cbParity;
    QComboBox* cbStopBits;
    QComboBox* cbFlowControl;
    QCheckBox* chkDtr;
    QCheckBox* chkRts;
    QCheckBox* chkReopen;
    QDialogButtonBox* Buttons;
    QLabel* lblBaudRateProblem;

private:
    void UpdateControls();
};
