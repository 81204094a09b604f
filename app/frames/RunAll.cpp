#include "app/frames/RunAll.h"

#include "app/files/TCommandGrid.h"
#include "app/files/TextCodec.h"
#include "exchange/FrameLog.h"
#include "exchange/RunReport.h"
#include "platform/Exception.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSaveFile>
#include <QSysInfo>

namespace {

constexpr int COL_COMMAND = 1;

} // namespace

TRunAll::TRunAll(TCommandGrid& grid, QObject* parent) : QObject(parent), grid_(grid) {
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, &TRunAll::TimePassed);
}

TRunAll::~TRunAll() = default;

void TRunAll::Start(const CrcPresets::TCrcPreset& preset, const TChoice& choice) {
    if (Running())
        return;
    std::vector<Run::TRow> rows;
    for (int row = 1; row < grid_.RowCount(); ++row) {
        const std::string line = GridTextToBytes(grid_.Cells(COL_COMMAND, row)).toStdString();
        if (Run::IsBlank(line))
            continue;
        try {
            rows.push_back(
                Run::PrepareRow(static_cast<std::size_t>(row), line, choice.AddCrc, preset));
        } catch (const platform::Exception& e) {
            throw platform::Exception("Row " + std::to_string(row) + ": " + e.Message());
        }
    }
    if (rows.empty())
        throw platform::Exception("Nothing to run: the command list holds no command");
    for (int row = 1; row < grid_.RowCount(); ++row)
        grid_.SetRowMark(row, TRowMark::None, QString());
    traffic_.clear();
    ended_.clear();
    settings_ = LineInUse ? LineInUse() : Run::TRunSettings{};
    settings_.AddCrc = choice.AddCrc;
    settings_.Timeout = choice.Timeout;
    settings_.Repeat = choice.Repeat;
    settings_.StopOnFailure = choice.StopOnFailure;
    started_ = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    startedAt_ = Run::TClock::now();
    run_ = std::make_unique<Run::TRun>(
        std::move(rows), preset,
        Run::TOptions{choice.Timeout, choice.StopOnFailure, choice.Repeat, choice.Gap});
    finished_ = false;
    marked_ = 0;
    emit RunningChanged(true);
    Next();
}

void TRunAll::Stop() {
    if (!Running())
        return;
    run_->Stop();
    Finish(true);
}

int TRunAll::GridRow(const Run::TResult& result) const {
    return static_cast<int>(run_->Rows()[result.Index].Number);
}

void TRunAll::Next() {
    if (!Running())
        return;
    if (run_->Over()) {
        Finish(false);
        return;
    }
    const Run::TRow* due = run_->Due();
    if (!due)
        return;
    const int row = static_cast<int>(due->Number);
    if (row >= grid_.RowCount()) {
        // A file loaded meanwhile took the row away.
        run_->Stop();
        Finish(true);
        return;
    }
    if (due->Bytes.empty())
        run_->Listening(Run::TClock::now());
    else
        emit SendRow(row);
    if (!Running())
        return;
    Follow();
}

void TRunAll::Sent(std::uint64_t number, Run::TTime queuedAt) {
    if (Running())
        run_->Sent(number, queuedAt);
}

void TRunAll::NotSent(const QString& why) {
    if (Running() && run_->Due()) {
        run_->Refused(why.toStdString(), Run::TClock::now());
        Follow();
    }
}

void TRunAll::Written(std::uint64_t number, Run::TTime at) {
    if (!Running())
        return;
    run_->Written(number, at);
    Follow();
}

void TRunAll::Received(const QByteArray& block, Run::TTime firstByte) {
    if (!Running())
        return;
    run_->Received(std::string_view(block.constData(), static_cast<std::size_t>(block.size())),
                   firstByte);
    Follow();
}

void TRunAll::TimePassed() {
    if (!Running())
        return;
    run_->TimePassed(Run::TClock::now());
    Follow();
}

void TRunAll::Follow() {
    deadline_.stop();
    bool settled = false;
    for (; marked_ < run_->Results().size(); ++marked_) {
        const Run::TResult& result = run_->Results()[marked_];
        Mark(result);
        Run::AppendTrafficLine(traffic_, Run::VerdictLine(*run_, result, settings_.Repeat));
        settled = true;
    }
    if (run_->Over() || run_->Due()) {
        // The next row after the event loop has had its turn: replies shown, keys read.
        if (settled || run_->Over())
            QTimer::singleShot(0, this, &TRunAll::Next);
        return;
    }
    if (const auto deadline = run_->Deadline())
        deadline_.start(std::max<qint64>(
            0,
            std::chrono::ceil<std::chrono::milliseconds>(*deadline - Run::TClock::now()).count()));
}

void TRunAll::Mark(const Run::TResult& result) {
    const int row = GridRow(result);
    if (row >= grid_.RowCount())
        return;
    // "Received" and "Run time(ms)" are the row results' own: the reply's bounded head and
    // the device's time, as for a row sent by hand.
    const QString why = QString::fromStdString(result.Reason);
    switch (result.Verdict) {
    case Run::TVerdict::Pass:
        grid_.SetRowMark(row, TRowMark::Pass, QStringLiteral("passed"));
        break;
    case Run::TVerdict::Fail:
        grid_.SetRowMark(row, TRowMark::Fail,
                         QStringLiteral("failed (%1): %2")
                             .arg(QString::fromLatin1(Run::FailureText(result.Failure)), why));
        break;
    case Run::TVerdict::Error:
        grid_.SetRowMark(row, TRowMark::Fail, QStringLiteral("not sent: %1").arg(why));
        break;
    case Run::TVerdict::NoExpectation:
        grid_.SetRowMark(row, TRowMark::NoExpectation, QStringLiteral("no expectation"));
        break;
    }
}

void TRunAll::Finish(bool stopped) {
    deadline_.stop();
    finished_ = true;
    endedAt_ = Run::TClock::now();
    QString summary = QString::fromStdString(run_->Summary().Text());
    Run::AppendTrafficLine(traffic_, run_->Summary().Text());
    if (stopped)
        summary = QStringLiteral("Stopped: ") + summary;
    int first = -1;
    const Run::TResult* failure = run_->FirstFailure();
    if (stopped)
        ended_ = "stopped after " + std::to_string(run_->SettledCount()) + " rows";
    else if (failure && failure->Verdict == Run::TVerdict::Error)
        ended_ = "the port failed: " + failure->Reason;
    else if (failure && settings_.StopOnFailure)
        ended_ = "stopped at the first failure";
    if (failure) {
        const Run::TResult& result = *failure;
        first = GridRow(result);
        summary +=
            QStringLiteral("; row %1: %2").arg(first).arg(QString::fromStdString(result.Reason));
    }
    emit RunningChanged(false);
    emit Finished(summary, first);
}

void TRunAll::Logged(std::string line) {
    if (Running())
        Run::AppendTrafficLine(traffic_, line);
}

void TRunAll::SaveReport(const QString& fileName, bool junit) const {
    if (!run_)
        throw platform::Exception("No run to report: run the list first");
    Run::TReportInfo info;
    const QString name = ListName ? QFileInfo(ListName()).fileName() : QString();
    info.SuiteName = (name.isEmpty() ? QStringLiteral("command list") : name).toStdString();
    info.Hostname = QSysInfo::machineHostName().toStdString();
    if (info.Hostname.empty())
        info.Hostname = "localhost";
    info.Timestamp = started_.toStdString();
    info.Seconds = std::chrono::duration<double>(endedAt_ - startedAt_).count();
    info.Properties = Run::ReportProperties(settings_, run_->Preset());
    info.TrafficLog = traffic_;
    info.Rounds = settings_.Repeat;
    info.Ended = ended_;
    const std::string text = junit ? Run::JUnitReport(*run_, info) : Run::TsvReport(*run_, info);
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !file.commit())
        throw platform::Exception("Cannot save the report to \"" + fileName.toStdString() + "\". " +
                                  file.errorString().toStdString());
}
