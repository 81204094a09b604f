// keldora-run's work: read the command file, open the port through TComm, run every row
// through the run engine while pumping the owner queue, print the traffic as the log shows
// it, write the reports, and give the exit status.
#pragma once

#include "cli/RunOptions.h"
#include "exchange/RunEngine.h"
#include "exchange/RunReport.h"

#include <atomic>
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

// The lines of a command file as the console reads it (CommandFile::Split), a byte order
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

class TCommandRunner {
public:
    // out takes the traffic and the verdicts, err the reason for every non-zero status. A
    // failing out (a closed pipe) does not end the run; the status says so at the end.
    // interrupted is read after every wake: once it holds, the run ends with INTERRUPTED.
    // interruptFd, when not -1, turns readable when interrupted is set, so that a wait
    // ends at once.
    TCommandRunner(TRunOptions options, std::ostream& out, std::ostream& err,
                   const std::atomic<bool>& interrupted, int interruptFd = -1);

    TExitStatus Execute();

    const std::vector<TRowTiming>& Timings() const { return timings_; }

private:
    TExitStatus Fail(TExitStatus status, const std::string& why);
    // The command file's rows; a status when there is nothing to run.
    std::optional<TExitStatus> ReadRows(std::vector<Run::TRow>& rows);
    // Each report path emptied now, so that no old report outlives this run, and known to
    // be writable before the port is opened.
    std::optional<TExitStatus> ClaimReports();
    // The line as the device carries it, read back after opening; what it did not take is
    // said on err. A status when --strict-settings refuses to run so.
    std::optional<std::string> CheckSettings(const TComm& comm);
    void Print(const std::string& line);
    Run::TReportInfo ReportInfo(std::string ended, std::string portError);
    // Writes the reports; false after saying on err why one could not be written.
    bool WriteReports(const Run::TRun& run, const Run::TReportInfo& info);
    // The port could not be used: the reports say so, every row not run.
    TExitStatus PortFailed(std::vector<Run::TRow> rows, const std::string& why);
    // The reports and the status once the run has ended.
    TExitStatus Conclude(const Run::TRun& run);

    TRunOptions options_;
    std::ostream& out_;
    std::ostream& err_;
    const std::atomic<bool>& interrupted_;
    int interruptFd_;
    std::vector<TRowTiming> timings_;
    // The line as the device took it; the options' own until the port is open.
    TLineSettings inEffect_;
    std::vector<std::string> notTaken_;
    std::string started_;
    Run::TTime runStart_{};
    // The report's system-out, kept only when a JUnit report is asked for.
    std::string traffic_;
    int outputError_ = 0; // errno of the first failed write to out, 0 while none
};

} // namespace cli
