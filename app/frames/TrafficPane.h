// The traffic log pane: the view of the window's traffic (TTraffic) and its controls: the
// log with its CRC verdicts, the CRC preset choice, saving and capturing the log, repeated
// sending, and running the whole command list against its expected replies ("Run all",
// F5). A dock of the main window, shown and hidden by its toggle button; it moves none of
// the window's own controls, and holds no traffic of its own.
#pragma once

#include <QDockWidget>

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QShortcut;
class QSpinBox;
class QTableView;
class QToolButton;
class TTraffic;
class TTrafficLogModel;
class TUserSettings;

class TTrafficPane : public QDockWidget {
    Q_OBJECT

public:
    // Shown or hidden as the user last left it (hidden at first start).
    TTrafficPane(TUserSettings& settings, TTraffic& traffic, QWidget* parent);
    ~TTrafficPane() override;

    TTrafficLogModel* Model() const;

    // For the status bar: one click shows or hides the pane.
    QToolButton* ToggleButton;
    QComboBox* CrcBox;
    QSpinBox* IntervalBox;
    QPushButton* RepeatButton;
    QPushButton* SaveButton;
    QPushButton* CaptureButton;
    QPushButton* ClearButton;
    QLabel* DroppedLabel;
    QPushButton* RunAllButton;
    QCheckBox* StopOnFailureBox;
    QSpinBox* RoundsBox;
    QSpinBox* TimeoutBox;
    QSpinBox* GapBox;
    QPushButton* ReportButton;
    QTableView* View;

private:
    void BuildControls();
    void ShowDropped(quint64 dropped);
    void SaveButtonClick();
    void CaptureButtonClick(bool checked);
    void ShowCaptureState();
    void BuildRunAllControls(QWidget* body, QBoxLayout* stack);
    void RunAllButtonClick(bool checked);
    void StartRunAll();
    void ReportButtonClick();
    void ShowEscapeState();

    TUserSettings& settings_;
    TTraffic& traffic_;
    QShortcut* escape_ = nullptr;
    bool following_ = true; // the view keeps to the newest line
};
