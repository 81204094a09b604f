/*
 * Runs the grid's commands as a chain of events, without blocking. Start prepares the rows and
 * calls Next, which hands the due row to the sender; Sent, called back during that hand-over, ties
 * the port's send number to the row. Written, Received, PortGone and the deadline timer then feed
 * the run core and call Follow, which marks what has settled and either queues Next or arms the
 * next deadline. Finish closes the run but keeps its core, log and times, from which SaveReport
 * builds its text.
 */
#include "app/frames/RunAll.h"

#include "app/files/TCommandGrid.h"
#include "app/files/TextCodec.h"
#include "app/frames/RowResults.h"
#include "app/frames/TrafficSender.h"
#include "exchange/RunReport.h"
#include "platform/Exception.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QSysInfo>

namespace {

constexpr int COL_COMMAND = 1;
// How many turns of the event loop a deadline waits for the port's news already queued; a
// bound for a port that never stops talking, whose blocks settle the row by themselves.
constexpr int MAX_DEFERRALS = 100;

} // namespace

TRunAll::TRunAll(TCommandGrid& grid, TRowResults& rows, TTrafficSender& sender,
                 TReportSources sources, QObject* parent)
    : QObject(parent), grid_(grid), rows_(rows), sender_(sender), sources_(std::move(sources)) {
    deadline_.setSingleShot(true);
    deadline_.setTimerType(Qt::PreciseTimer);
    connect(&deadline_, &QTimer::timeout, this, &TRunAll::TimePassed);
}

// Gone with the window, after its port: nothing is left to put back.
TRunAll::~TRunAll() = default;

// Rows are prepared and an empty list is rejected before marks, log or the previous run are
// touched, so either exception leaves the last run's report available.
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
    // The source supplies the line's description and byte time; the operator's choices then
    // overwrite their own fields, so the report and the core's options agree.
    settings_ = sources_.LineInUse ? sources_.LineInUse() : RunReport::TRunSettings{};
    settings_.AddCrc = choice.AddCrc;
    settings_.Timeout = choice.Timeout;
    settings_.Repeat = choice.Repeat;
    settings_.StopOnFailure = choice.StopOnFailure;
    started_ = RunReport::ReportTimestamp(std::chrono::system_clock::now());
    startedAt_ = Run::TClock::now();
    Run::TOptions options;
    options.Timeout = choice.Timeout;
    options.StopOnFailure = choice.StopOnFailure;
    options.Repeat = choice.Repeat;
    options.Gap = choice.Gap;
    options.ByteTime = settings_.ByteTime;
    run_ = std::make_unique<Run::TRun>(std::move(rows), preset, options);
    finished_ = false;
    marked_ = 0;
    ownSend_ = 0;
    deferred_ = 0;
    // Switched on before the first row goes out; Finish, through which both a stopped and a
    // completed run pass, switches it off.
    sender_.RunReads(true);
    emit RunningChanged(true);
    Next();
}

// Finishes at once, without waiting for the row under way. A Next still queued from Follow finds
// Running() false and returns.
void TRunAll::Stop() {
    if (!Running())
        return;
    run_->Stop();
    Finish(true);
}

// Index counts prepared rows, not grid rows. With commands in rows 1 and 3 and row 2 blank, Index
// 1 gives grid row 3. It needs a run, since run_ is dereferenced unchecked.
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
    // Null while a row is still under way; its own events will bring the run back here.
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
    // Sent takes a number only while this flag is up, which is how the run's sends are told from
    // the operator's.
    sending_ = true;
    const TSendOutcome outcome = sender_.SendRow(row);
    sending_ = false;
    // The run can have ended while SendRow was working, through Stop or PortGone for instance.
    if (!Running())
        return;
    // Left due, the row would stall the run: Follow neither queues Next nor arms the deadline for
    // a due row when nothing has settled.
    if (run_->Due()) { // not told of a send by the traffic
        if (outcome.Kind == TSendOutcome::TKind::Refused)
            run_->Refused(outcome.Why.toStdString(), Run::TClock::now());
        else
            run_->Listening(Run::TClock::now());
    }
    Follow();
}

// Follow isn't called here, because Next calls it once SendRow has returned.
void TRunAll::Sent(std::uint64_t number, Run::TTime queuedAt) {
    if (!Running() || !sending_)
        return;
    ownSend_ = number;
    run_->Sent(number, queuedAt);
}

void TRunAll::Written(std::uint64_t number, Run::TTime at) {
    if (!Running())
        return;
    run_->Written(number, at);
    Follow();
}

// With ownSend_ at 7, a block answering send 8 is dropped, while one given to 7, to an earlier
// send or to none (0) reaches the core.
void TRunAll::Received(const QByteArray& block, Run::TTime firstByte, std::uint64_t answers) {
    // A block that answers a command the operator sent meanwhile is no row's reply.
    if (!Running() || answers > ownSend_)
        return;
    run_->Received(std::string_view(block.constData(), static_cast<std::size_t>(block.size())),
                   firstByte);
    Follow();
}

void TRunAll::PortGone(const QString& why) {
    if (!Running())
        return;
    run_->Lost(why.toStdString(), Run::TClock::now());
    Follow();
}

void TRunAll::TimePassed() {
    if (!Running())
        return;
    // What the port has already queued may have begun before the deadline: the loop hands
    // it over first (nothing here dispatches it), and the deadline is judged after.
    if (deferred_ < MAX_DEFERRALS && sender_.PortNewsWaiting()) {
        ++deferred_;
        // A zero interval brings the check back on a later turn of the loop. After 100 such turns
        // the deadline is judged even if news is still waiting.
        deadline_.start(0);
        return;
    }
    deferred_ = 0;
    run_->TimePassed(Run::TClock::now());
    Follow();
}

// Called after each change in the core. The old deadline is dropped first, since the event just
// handled may have moved or ended it.
void TRunAll::Follow() {
    deadline_.stop();
    deferred_ = 0;
    bool settled = false;
    // marked_ carries over between calls, so a result is marked and logged once, even if several
    // settle together; RowSettled then goes out once for the batch.
    for (; marked_ < run_->Results().size(); ++marked_) {
        const Run::TResult& result = run_->Results()[marked_];
        Mark(result);
        RunReport::AppendTrafficLine(traffic_,
                                     RunReport::VerdictLine(*run_, result, settings_.Repeat));
        settled = true;
    }
    if (settled)
        emit RowSettled();
    // A row due with nothing newly settled means Next is already on its way or in the middle of
    // sending it, so queuing another would be a duplicate.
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
    // The grid may have shrunk since Start; the result then stays in the report without a mark.
    if (row >= grid_.RowCount())
        return;
    // "Received" and "Run time(ms)" show the reply the row was judged on, as a row's
    // results show a reply: its bounded head, and the device's time to its first byte.
    rows_.Begin(row);
    rows_.Block(row, QByteArray::fromStdString(result.Reply));
    // Rounds to the nearest millisecond: a count of 1499 shows 1, and 1500 shows 2. Without a
    // reply the cell stays empty, as Begin left it.
    if (result.Replied)
        rows_.SetRunTime(row, (result.Elapsed.count() + 500) / 1000);
    rows_.End(row);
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
    // Shares the Fail mark; the text alone tells a port error from a failed expectation.
    case Run::TVerdict::Error:
        grid_.SetRowMark(row, TRowMark::Fail, QStringLiteral("port error: %1").arg(why));
        break;
    case Run::TVerdict::NoExpectation:
        grid_.SetRowMark(row, TRowMark::NoExpectation, QStringLiteral("no expectation"));
        break;
    }
}

void TRunAll::Finish(bool stopped) {
    deadline_.stop();
    // Set before the signals below, so their listeners see Running() false and can start a new
    // run.
    finished_ = true;
    sender_.RunReads(false);
    endedAt_ = Run::TClock::now();
    QString summary = QString::fromStdString(run_->Summary().Text());
    // Appended directly, because Logged ignores lines once the run is finished.
    RunReport::AppendTrafficLine(traffic_, run_->Summary().Text());
    if (stopped)
        summary = QStringLiteral("Stopped: ") + summary;
    int first = -1;
    const Run::TResult* failure = run_->FirstFailure();
    // The operator's stop outranks a port error, which outranks stopping on failure. Otherwise
    // ended_ stays empty, as Start cleared it.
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
        RunReport::AppendTrafficLine(traffic_, line);
}

// The finished run is kept until the next Start replaces it, so both formats can be saved from the
// same run.
void TRunAll::SaveReport(const QString& fileName, bool junit) const {
    if (!run_)
        throw platform::Exception("No run to report: run the list first");
    RunReport::TReportInfo info;
    const QString name = sources_.ListName ? QFileInfo(sources_.ListName()).fileName() : QString();
    info.SuiteName = (name.isEmpty() ? QStringLiteral("command list") : name).toStdString();
    info.Hostname = RunReport::ReportHostname(QSysInfo::machineHostName().toStdString());
    info.Timestamp = started_;
    info.Seconds = std::chrono::duration<double>(endedAt_ - startedAt_).count();
    info.Properties = RunReport::ReportProperties(settings_, run_->Preset());
    info.TrafficLog = traffic_;
    info.Rounds = settings_.Repeat;
    info.Ended = ended_;
    const std::string text =
        junit ? RunReport::JUnitReport(*run_, info) : RunReport::TsvReport(*run_, info);
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failed or short
    // write leaves an earlier report of that name intact.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !file.commit())
        throw platform::Exception("Cannot save the report to \"" + fileName.toStdString() + "\". " +
                                  file.errorString().toStdString());
}
