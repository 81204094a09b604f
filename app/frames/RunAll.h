// "Run all": the command grid's rows in order through the run core. For each row the
// window's sender stages it as a double click does and sends it; the core places each
// block by its first byte's stamp, times each row from its write's end, and settles it;
// the row's "Received" and "Run time(ms)" cells then show the reply it was judged on, and
// the row is marked pass, fail or no expectation. While it runs, the port hands over its
// reads as soon as bytes are there; its own time-outs come back when the run ends.
#pragma once

#include "exchange/Run.h"
#include "exchange/RunReport.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TCommandGrid;
class TRowResults;
class TTrafficSender;

class TRunAll : public QObject {
    Q_OBJECT

public:
    // What a run's report tells of where it ran: the command list's file (empty while none
    // is in use), and the port and the line as it carries them (Port, Baud, Format,
    // NotTaken), asked when a run starts.
    struct TReportSources {
        std::function<QString()> ListName;
        std::function<RunReport::TRunSettings()> LineInUse;
    };
    TRunAll(TCommandGrid& grid, TRowResults& rows, TTrafficSender& sender, TReportSources sources,
            QObject* parent = nullptr);
    ~TRunAll() override;

    struct TChoice {
        bool AddCrc = true;
        std::chrono::milliseconds Timeout = Run::DEFAULT_TIMEOUT;
        // A reply no expectation has decided is over once this quiet.
        std::chrono::milliseconds Gap = Run::DEFAULT_GAP;
        bool StopOnFailure = false;
        std::size_t Repeat = 1;
    };
    // Reads every row that is not blank; a row that does not read raises
    // platform::Exception naming it, and nothing runs.
    void Start(const CrcPresets::TCrcPreset& preset, const TChoice& choice);
    void Stop();
    bool Running() const { return run_ != nullptr && !finished_; }

    // The traffic's side. A send queued as the port's send `number`: the run's own while
    // it is sending a row, else the operator's. A write ended. A block came whose first
    // byte came at `firstByte`; answers: the number of the send the window's ledger gives
    // it to (0: none).
    void Sent(std::uint64_t number, Run::TTime queuedAt);
    void Written(std::uint64_t number, Run::TTime at);
    void Received(const QByteArray& block, Run::TTime firstByte, std::uint64_t answers);
    // The port has closed or been lost (why): the row under way is a port error.
    void PortGone(const QString& why);

    // A line of the traffic log while the list runs, for the report's system-out; ignored
    // when no run is under way.
    void Logged(std::string line);

    // The last run's report as JUnit XML or tab-separated text; raise platform::Exception
    // when there is none or the file cannot be written.
    void SaveReport(const QString& fileName, bool junit) const;
    // The grid row of a result.
    int GridRow(const Run::TResult& result) const;

signals:
    void RunningChanged(bool running);
    // A row has settled: its reply, as far as the run is concerned, has ended.
    void RowSettled();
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
    TRowResults& rows_;
    TTrafficSender& sender_;
    TReportSources sources_;
    std::unique_ptr<Run::TRun> run_;
    std::string started_; // UTC, as the report's time stamp
    Run::TTime startedAt_{};
    Run::TTime endedAt_{};
    RunReport::TRunSettings settings_;
    std::string traffic_; // the report's system-out
    std::string ended_;   // why the run ended early, if it did
    bool finished_ = true;
    bool sending_ = false;      // a row of the run is being handed to the port
    std::uint64_t ownSend_ = 0; // the number of the run's latest send
    std::size_t marked_ = 0;    // results marked in the grid
    int deferred_ = 0;          // turns the deadline has waited for queued port news
    QTimer deadline_;
};
