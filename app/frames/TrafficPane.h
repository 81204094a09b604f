// The traffic log pane: every block sent and received as a timed line with its CRC
// verdict, the CRC preset choice, saving and capturing the log, repeated sending, and
// running the whole command list against its expected replies ("Run all", F5). A
// dock of the main window, shown and hidden by its toggle button; it moves none of the
// window's own controls.
#pragma once

#include "app/frames/RepeatSender.h"
#include "app/frames/RowResults.h"
#include "app/frames/RunAll.h"
#include "app/frames/TrafficCapture.h"
#include "exchange/SendLedger.h"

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
class TCommandGrid;
class TTrafficLogModel;
class TUserSettings;
namespace CrcPresets {
class TCrcPreset;
}

class TTrafficPane : public QDockWidget {
    Q_OBJECT

public:
    // Shown or hidden as the user last left it (hidden at first start).
    TTrafficPane(TUserSettings& settings, TCommandGrid& grid, QWidget* parent);
    ~TTrafficPane() override;

    // The preset "Add CRC" appends and received blocks are checked against.
    const CrcPresets::TCrcPreset& CrcPreset() const;

    // A command staged into the command box: its reply is judged with the preset of now,
    // whatever is chosen by the time it comes. Typing in the box ends that.
    void Staged();
    void CommandTyped();
    // A block handed to the port at `queuedAt` (taken before it was handed over): its
    // number (TComm::SendNumber) and the grid row it was staged from (or -1: typed or
    // edited by hand; the log has it, no row's cells do).
    void Sent(const QByteArray& bytes, std::uint64_t number, int row,
              Replies::Clock::time_point queuedAt);
    // The port finished writing the send with that number.
    void Written(std::uint64_t number, Replies::Clock::time_point at);
    // firstByte: when the block's first byte came from the port, where known.
    void Received(const QByteArray& block,
                  std::optional<Replies::Clock::time_point> firstByte = std::nullopt);
    // The port has closed, however: repeated sending stops and does not come back by itself.
    void PortClosed();
    // The grid's rows have been replaced: no reply fills a row any more.
    void RowsReplaced();
    // The window is closing: the reply under way ends and any capture gets every line.
    void Closing();

    // Raise platform::Exception on a file that cannot be written.
    void SaveLog(const QString& fileName);
    void StartCapture(const QString& fileName);
    void StopCapture();

    TTrafficLogModel* Model() const { return model_; }
    TRepeatSender& Repeat() { return repeat_; }
    TRunAll& RunAll() { return runAll_; }
    // Runs the command list with the choices of the pane's controls; addCrc as "Add CRC"
    // reads. Raises platform::Exception for a row that does not read.
    void StartRunAll(bool addCrc);
    const TTrafficCapture& Capture() const { return capture_; }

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
    QPushButton* ReportButton;
    QTableView* View;

signals:
    // "Run all" or F5: the window answers with StartRunAll, as "Add CRC" reads.
    void RunAllAsked();

private:
    void BuildControls();
    void ShowDropped(quint64 dropped);
    void SaveButtonClick();
    void CaptureButtonClick(bool checked);
    void ShowCaptureState();
    void BuildRunAllControls(QWidget* body, QBoxLayout* stack);
    void ReportButtonClick();
    void ShowEscapeState();

    TUserSettings& settings_;
    TTrafficLogModel* model_;
    TRowResults rows_;
    Replies::TSendLedger sends_;
    TRepeatSender repeat_;
    TRunAll runAll_;
    TTrafficCapture capture_;
    QShortcut* escape_ = nullptr;
    const CrcPresets::TCrcPreset* stagedPreset_ = nullptr;
    bool following_ = true; // the view keeps to the newest line
};
