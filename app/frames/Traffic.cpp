/*
 * Takes what happens at the port (a send, the end of its write, a received block, a close) and
 * passes it to the send ledger, the log model, the grid rows and the run of the list. A received
 * block goes to the ledger first, because its answer gives the time the log shows and the row the
 * block belongs to. While a run is under way, replies go to the run and the rows' cells are left
 * to it. Frames the model reports as final flow on to the run and to an active capture.
 */
#include "app/frames/Traffic.h"

#include "app/files/UserSettings.h"
#include "app/frames/TrafficLogModel.h"
#include "app/frames/TrafficSender.h"
#include "app/widgets/ErrorBox.h"
#include "exchange/CrcPresets.h"

namespace {

// To the nearest millisecond.
std::int64_t Milliseconds(std::chrono::microseconds time) {
    // Half a millisecond is added before the division cuts the rest off: 1499 gives 1999 / 1000 =
    // 1, and 1500 gives 2000 / 1000 = 2.
    return (time.count() + 500) / 1000;
}

} // namespace

// Members are built in the order the header declares them, so rows_ has to stay declared before
// runAll_, which is given it here. The model is a child of this object, and Qt deletes it.
TTraffic::TTraffic(TUserSettings& settings, TCommandGrid& grid, TTrafficSender& sender,
                   TRunAll::TReportSources report, QObject* parent)
    : QObject(parent), settings_(settings), sender_(sender),
      model_(new TTrafficLogModel(TTrafficLogModel::DEFAULT_BUDGET, sender.FullRead(), this)),
      rows_(grid), repeat_(sender), runAll_(grid, rows_, sender, std::move(report)),
      preset_(&CrcPresets::ByName(settings_.CrcPresetName().toStdString())) {
    connect(&runAll_, &TRunAll::Finished, this, &TTraffic::RunFinished);
    // While a run takes the port's reads as they come, the log's replies end where the
    // run's rows settle, so a reply in pieces is judged once, whole.
    connect(&runAll_, &TRunAll::RunningChanged, model_, &TTrafficLogModel::SetRunEndsReplies);
    connect(&runAll_, &TRunAll::RowSettled, model_, &TTrafficLogModel::EndReply);
    connect(model_, &TTrafficLogModel::FrameFinal, this, [this](const FrameLog::TFrame& frame) {
        if (runAll_.Running())
            runAll_.Logged(FrameLog::TsvLine(frame));
        if (capture_.Active())
            CaptureWrite(frame);
    });
}

TTraffic::~TTraffic() = default;

const CrcPresets::TCrcPreset& TTraffic::CrcPreset() const {
    return *preset_;
}

void TTraffic::ChooseCrcPreset(const QString& name) {
    // The address is kept, so the preset ByName returns has to outlive this object.
    preset_ = &CrcPresets::ByName(name.toStdString());
    settings_.SetCrcPresetName(name);
}

void TTraffic::Staged() {
    // A copy of the pointer, so a later ChooseCrcPreset changes preset_ and leaves the staged
    // choice alone.
    stagedPreset_ = preset_;
}

void TTraffic::CommandTyped() {
    stagedPreset_ = nullptr;
}

void TTraffic::Sent(const QByteArray& bytes, std::uint64_t number, int row,
                    SendLedger::Clock::time_point queuedAt) {
    sends_.Sent(number, row, queuedAt);
    if (row >= 0)
        rows_.Begin(row);
    // Adding the send can make an earlier frame final, and that frame's line then reaches the run
    // before runAll_.Sent tells it of the new send.
    model_->AddSent(bytes, stagedPreset_ ? *stagedPreset_ : *preset_);
    runAll_.Sent(number, queuedAt);
}

void TTraffic::Written(std::uint64_t number, SendLedger::Clock::time_point at) {
    // A reply that began before its write's end was known gets its time now.
    const auto owner = sends_.Written(number, at);
    runAll_.Written(number, at);
    // A run fills its rows' cells itself, with what it judged.
    if (owner && owner->Row >= 0 && owner->SinceWrite && !runAll_.Running())
        rows_.SetRunTime(owner->Row, Milliseconds(*owner->SinceWrite));
}

void TTraffic::Received(const QByteArray& block,
                        std::optional<SendLedger::Clock::time_point> firstByte) {
    const std::optional<SendLedger::TOwner> owner = sends_.Received(firstByte);
    std::optional<std::int64_t> sinceMs;
    if (owner && owner->SinceWrite)
        sinceMs = Milliseconds(*owner->SinceWrite);
    model_->AddReceived(block, *preset_, sinceMs);
    if (runAll_.Running()) {
        // Without a known first byte the time of this call stands in, and number 0 tells the run
        // that the ledger found no send for the block.
        runAll_.Received(block, firstByte.value_or(SendLedger::Clock::now()),
                         owner ? owner->Number : 0);
        return;
    }
    if (!owner || owner->Row < 0)
        return;
    // A reply in several blocks gets its time from its first block; the later ones just add their
    // bytes to the row.
    if (owner->First && sinceMs)
        rows_.SetRunTime(owner->Row, *sinceMs);
    rows_.Block(owner->Row, block);
}

void TTraffic::PortClosed(const QString& why) {
    repeat_.Stop();
    sends_.Closed();
    runAll_.PortGone(why);
}

void TTraffic::RowsReplaced() {
    sends_.ForgetRows();
    rows_.EndAll();
}

void TTraffic::Closing() {
    // The order matters: ending the reply makes its waiting frame final, so the capture gets it
    // with its mark through FrameFinal before StopCapture closes the file.
    model_->EndReply();
    StopCapture();
}

void TTraffic::SaveLog(const QString& fileName) {
    // Flush first, so the file holds the same rows as the views, with the lines over budget
    // already dropped and counted.
    model_->Flush();
    TTrafficCapture::SaveLog(model_->Log(), fileName);
}

void TTraffic::StartCapture(const QString& fileName) {
    try {
        // Start closes a former capture before it opens the new file, so a failure can change the
        // state too and is signalled before it is passed on.
        capture_.Start(fileName);
    } catch (...) {
        emit CaptureChanged();
        throw;
    }
    emit CaptureChanged();
}

void TTraffic::StopCapture() {
    // A block whose reply may go on is not final yet; the file still gets it, unmarked.
    const FrameLog::TFrameLog& log = model_->Log();
    // Read before the write below, since a failing write closes the file and Active() would then
    // be false.
    const bool active = capture_.Active();
    if (active && log.Pending() > 0)
        CaptureWrite(log.At(log.Size() - 1));
    capture_.Stop();
    if (active)
        emit CaptureChanged();
}

void TTraffic::CaptureWrite(const FrameLog::TFrame& frame) {
    try {
        // This runs inside the model's FrameFinal signal, so a failure is turned into signals here
        // and does not travel back through the emit.
        capture_.Write(frame);
    } catch (const std::exception& e) {
        // The failed write has stopped the capture.
        emit CaptureChanged();
        emit CaptureFailed(ExceptionMessage(e));
    }
}

void TTraffic::StartRunAll(TRunAll::TChoice choice) {
    // The sender's setting replaces whatever the caller put into AddCrc.
    choice.AddCrc = sender_.AddCrc();
    runAll_.Start(*preset_, choice);
}

void TTraffic::StopSending() {
    repeat_.Stop();
    runAll_.Stop();
}
