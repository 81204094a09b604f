// "Run all": the command grid's rows in order through the run engine. For each row the
// window is asked to stage it as a double click does and to send it; the reply is
// collected until it matches, ends, or the row's time-out passes; the row's "Received"
// and "Run time(ms)" cells are filled and the row marked pass, fail or no expectation.
#pragma once

#include "exchange/RunEngine.h"
#include "exchange/RunReport.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TCommandGrid;

class TRunAll : public QObject {
    Q_OBJECT

public:
    TRunAll(TCommandGrid& grid, QObject* parent = nullptr);
    ~TRunAll() override;

    struct TChoice {
        bool AddCrc = true;
        std::chrono::milliseconds Timeout = Run::DEFAULT_TIMEOUT;
        std::chrono::milliseconds Gap = Run::DEFAULT_GAP;
        bool StopOnFailure = false;
        std::size_t Repeat = 1;
    };
    // Reads every row that is not blank; a row that does not read raises
    // platform::Exception naming it, and nothing runs.
    void Start(const CrcPresets::TCrcPreset& preset, const TChoice& choice);
    void Stop();
    bool Running() const { return run_ != nullptr && !finished_; }

    // The window's side: a row's bytes were queued as the port's send `number`, or could
    // not be (why; ignored once they went out); a write ended; a block came.
    void Sent(std::uint64_t number, Run::TTime queuedAt);
    void NotSent(const QString& why);
    void Written(std::uint64_t number, Run::TTime at);
    void Received(const QByteArray& block, Run::TTime firstByte);

    // A line of the traffic log while the list runs, for the report's system-out; ignored
    // when no run is under way.
    void Logged(std::string line);

    // The last run, finished or stopped; null before the first.
    const Run::TRun* LastRun() const { return run_.get(); }
    // The last run's report as JUnit XML or tab-separated text; raise platform::Exception
    // when there is none or the file cannot be written.
    void SaveReport(const QString& fileName, bool junit) const;
    // The command list's name for the report; "command list" while none is given.
    std::function<QString()> ListName;
    // The port and the line as it carries them (Port, Baud, Format, NotTaken), for the
    // report's properties; asked when a run starts.
    std::function<Run::TRunSettings()> LineInUse;
    // The grid row of a result.
    int GridRow(const Run::TResult& result) const;

signals:
    // Stage the row as a double click does and run it; answer with Sent or NotSent.
    void SendRow(int row);
    void RunningChanged(bool running);
    // summary: "12 passed, 1 failed, 3 without expectation" and, for a failure, its row and
    // why; firstFailingRow: the grid row, or -1.
    void Finished(const QString& summary, int firstFailingRow);

private:
    void Next();
    // Marks what has settled and waits for what comes next.
    void Follow();
    void TimePassed();
    void Finish(bool stopped);
    void Mark(const Run::TResult& result);

    TCommandGrid& grid_;
    std::unique_ptr<Run::TRun> run_;
    QString started_; // UTC, as the report's time stamp
    Run::TTime startedAt_{};
    Run::TTime endedAt_{};
    Run::TRunSettings settings_;
    std::string traffic_; // the report's system-out
    std::string ended_;   // why the run ended early, if it did
    bool finished_ = true;
    std::size_t marked_ = 0; // results marked in the grid
    QTimer deadline_;
};
