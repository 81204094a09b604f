// keldora-run's work: read the command file, open the port through TComm, run every row
// through the run engine while pumping the owner queue, print the traffic as the log shows
// it, write the reports, and give the exit status.
#pragma once

#include "cli/RunOptions.h"
#include "exchange/Run.h"
#include "exchange/RunReport.h"

#include <atomic>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace cli {

enum TExitStatus : int {
    ALL_PASSED = 0,
    SOME_FAILED = 1,
    INTERRUPTED = 2,
    PORT_ERROR = 3,
    USAGE_ERROR = 4,
    NOTHING_TO_RUN = 5,
};

// The lines of a command file as the console reads it (CommandFileText::Split), a byte order
// mark at its start left out. Only a regular file is read. Raises platform::Exception with
// the console's "Cannot open file" message, or "PATH:LINE: ..." for a NUL byte, which
// would silently end the text.
std::vector<std::string> ReadCommandLines(const std::string& path);

// When each row went out and came back, for the bench.
struct TRowTiming {
    Run::TTime Sent{};
    Run::TTime LastBlock{}; // when the row's last block reached the runner; Sent if none
    Run::TTime Settled{};
};

// One port's part of a run: its component, its run and what its reports will hold.
struct TPort;

class TCommandRunner {
public:
    // out takes the traffic and the verdicts, err the reason for every non-zero status. A
    // failing out (a closed pipe) does not end the run; the status says so at the end.
    // interrupted is read after every wake: once it holds, the run ends with INTERRUPTED.
    // interruptFd, when not -1, turns readable when interrupted is set, so that a wait
    // ends at once.
    TCommandRunner(TRunOptions options, std::ostream& out, std::ostream& err,
                   const std::atomic<bool>& interrupted, int interruptFd = -1);
    ~TCommandRunner();

    TExitStatus Execute();

    // Keeps every row's timing, of every port in the order they settled, for the bench.
    void KeepTimings() { keepTimings_ = true; }
    const std::vector<TRowTiming>& Timings() const { return timings_; }

private:
    TExitStatus Fail(TExitStatus status, const std::string& why);
    // The command file's rows; a status when there is nothing to run.
    std::optional<TExitStatus> ReadRows(std::vector<Run::TRow>& rows);
    // Each report path emptied now, so that no old report outlives this run, and known to
    // be writable before any port is opened.
    std::optional<TExitStatus> ClaimReports();
    // Opens the port with the line asked for; false, with the port's error set, when it
    // cannot be used.
    bool Open(TPort& port);
    // The line as the device carries it, read back after opening; what it did not take is
    // said on err. The reason when --strict-settings refuses to run so.
    std::optional<std::string> CheckSettings(TPort& port);
    // Every open port's run at once, on this thread, until each is over or an interrupt.
    void RunPorts();
    // The port's own text: its name first when there are several.
    std::string Named(const TPort& port, const std::string& text) const;
    void Print(TPort& port, const std::string& line);
    void PrintOut(const std::string& line);
    RunReport::TReportInfo ReportInfo(TPort& port, std::string ended);
    // Writes the reports of every port; false after saying on err why one could not be
    // written.
    bool WriteReports();
    // The reports and the status once every port's run has ended.
    TExitStatus Conclude();

    TRunOptions options_;
    std::ostream& out_;
    std::ostream& err_;
    const std::atomic<bool>& interrupted_;
    int interruptFd_;
    bool keepTimings_ = false;
    std::vector<TRowTiming> timings_;
    std::vector<std::unique_ptr<TPort>> ports_;
    std::string started_;
    Run::TTime runStart_{};
    int outputError_ = 0; // errno of the first failed write to out, 0 while none
};

} // namespace cli
