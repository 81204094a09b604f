// "Run all": the command grid's rows in order through the run engine. For each row the
// window's sender stages it as a double click does and sends it; the reply is
// collected until it matches, ends, or the row's time-out passes; the row's "Received"
// and "Run time(ms)" cells are filled and the row marked pass, fail or no expectation.
#pragma once

#include "exchange/RunEngine.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TCommandGrid;
class TTrafficSender;

class TRunAll : public QObject {
    Q_OBJECT

public:
    // listName: the command list's file, for the report; empty while none is in use.
    TRunAll(TCommandGrid& grid, TTrafficSender& sender, std::function<QString()> listName,
            QObject* parent = nullptr);
    ~TRunAll() override;

    struct TChoice {
        bool AddCrc = true;
        std::chrono::milliseconds Timeout = Run::DEFAULT_TIMEOUT;
        // A reply no expectation has decided is over once this quiet.
        std::chrono::milliseconds Gap{100};
        bool StopOnFailure = false;
        std::size_t Repeat = 1;
    };
    // Reads every row that is not blank; a row that does not read raises
    // platform::Exception naming it, and nothing runs.
    void Start(const CrcPresets::TCrcPreset& preset, const TChoice& choice);
    void Stop();
    bool Running() const { return run_ != nullptr && !finished_; }

    // The traffic's side: the row's bytes were handed to the port as the send with that
    // number, and a block came that answers the send with that number.
    void Sent(std::uint64_t number);
    void Received(const QByteArray& block, std::uint64_t number);

    // A line of the traffic log while the list runs, for the report's system-out; ignored
    // when no run is under way.
    void Logged(std::string line);

    // The last run, finished or stopped; null before the first.
    const Run::TRun* LastRun() const { return run_.get(); }
    // The last run's report as JUnit XML or tab-separated text; raise platform::Exception
    // when there is none or the file cannot be written.
    void SaveReport(const QString& fileName, bool junit) const;
    // The grid row of a result.
    int GridRow(const Run::TResult& result) const;

signals:
    void RunningChanged(bool running);
    // summary: "12 passed, 1 failed, 3 without expectation" and, for a failure, its row and
    // why; firstFailingRow: the grid row, or -1.
    void Finished(const QString& summary, int firstFailingRow);

private:
    void Next();
    void Settle();
    void TimePassed();
    void Finish(bool stopped);
    void Mark(const Run::TResult& result);

    TCommandGrid& grid_;
    TTrafficSender& sender_;
    std::function<QString()> listName_;
    std::unique_ptr<Run::TRun> run_;
    QString started_; // UTC, as the report's time stamp
    Run::TTime startedAt_{};
    Run::TTime endedAt_{};
    std::vector<std::string> traffic_;
    bool finished_ = true;
    bool sent_ = false;
    std::uint64_t sentNumber_ = 0;
    QTimer deadline_;
};
