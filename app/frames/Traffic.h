// The window's traffic, apart from any widget: the log with its CRC verdicts and the preset
// in use, the grid rows' results, which send each reply answers, repeated sending, runs of
// the command list and the capture. The form tells it of each send and block in one call;
// it sends only through the window's sender. The traffic pane shows it and drives it.
#pragma once

#include "app/frames/RepeatSender.h"
#include "app/frames/RowResults.h"
#include "app/frames/RunAll.h"
#include "app/frames/TrafficCapture.h"
#include "exchange/SendLedger.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

class TCommandGrid;
class TTrafficLogModel;
class TTrafficSender;
class TUserSettings;
namespace CrcPresets {
class TCrcPreset;
}

class TTraffic : public QObject {
    Q_OBJECT

public:
    // report: what a run's report tells of where it ran.
    TTraffic(TUserSettings& settings, TCommandGrid& grid, TTrafficSender& sender,
             TRunAll::TReportSources report, QObject* parent = nullptr);
    ~TTraffic() override;

    // The preset "Add CRC" appends and received blocks are checked against; remembered.
    const CrcPresets::TCrcPreset& CrcPreset() const;
    void ChooseCrcPreset(const QString& name);

    // A command staged into the command box: its reply is judged with the preset of now,
    // whatever is chosen by the time it comes. Typing in the box ends that.
    void Staged();
    void CommandTyped();
    // A block handed to the port at `queuedAt` (taken before it was handed over): its
    // number (TComm::SendNumber) and the grid row it was staged from (or -1: typed or
    // edited by hand; the log has it, no row's cells do).
    void Sent(const QByteArray& bytes, std::uint64_t number, int row,
              SendLedger::Clock::time_point queuedAt);
    // The port finished writing the send with that number.
    void Written(std::uint64_t number, SendLedger::Clock::time_point at);
    // firstByte: when the block's first byte came from the port, where known.
    void Received(const QByteArray& block,
                  std::optional<SendLedger::Clock::time_point> firstByte = std::nullopt);
    // The port has closed, however (why, for a run under way: its row is a port error):
    // repeated sending stops and does not come back by itself.
    void PortClosed(const QString& why);
    // The grid's rows have been replaced: no reply fills a row any more.
    void RowsReplaced();
    // The window is closing: the reply under way ends and any capture gets every line.
    void Closing();

    // Raise platform::Exception on a file that cannot be written.
    void SaveLog(const QString& fileName);
    void StartCapture(const QString& fileName);
    void StopCapture();
    const TTrafficCapture& Capture() const { return capture_; }

    void StartRepeat(int periodMs) { repeat_.Start(periodMs); }
    void StopRepeat() { repeat_.Stop(); }
    // Runs the command list; "Add CRC" as the sender reads it. Raises platform::Exception
    // for a row that does not read.
    void StartRunAll(TRunAll::TChoice choice);
    void StopRun() { runAll_.Stop(); }
    bool RunUnderWay() const { return runAll_.Running(); }
    // Esc: whatever sends by itself stops.
    void StopSending();

    TTrafficLogModel* Model() const { return model_; }
    const TRepeatSender& Repeat() const { return repeat_; }
    const TRunAll& RunAll() const { return runAll_; }

signals:
    // A capture started or stopped, by the operator or because a write failed.
    void CaptureChanged();
    // A run of the list has ended, as TRunAll::Finished says.
    void RunFinished(const QString& summary, int firstFailingRow);
    // A capture's write failed (the capture has stopped): what the error box says.
    void CaptureFailed(const QString& message);

private:
    void CaptureWrite(const FrameLog::TFrame& frame);

    TUserSettings& settings_;
    TTrafficSender& sender_;
    TTrafficLogModel* model_;
    TRowResults rows_;
    SendLedger::TSendLedger sends_;
    TRepeatSender repeat_;
    TRunAll runAll_;
    TTrafficCapture capture_;
    const CrcPresets::TCrcPreset* preset_;
    const CrcPresets::TCrcPreset* stagedPreset_ = nullptr;
};
