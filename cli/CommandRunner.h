// keldora-run's work: read the command file, open the port through TComm, run every row
// through the run engine while pumping the owner queue, print the traffic as the log shows
// it, write the reports, and give the exit status.
#pragma once

#include "cli/RunOptions.h"
#include "exchange/RunEngine.h"

#include <atomic>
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

// The lines of a command file as the console reads it: split at CR LF, CR or LF, a NUL
// ending the text, no empty line after a final line end. Raises platform::Exception with
// the console's "Cannot open file" message.
std::vector<std::string> ReadCommandLines(const std::string& path);

// When each row went out and came back, for the bench.
struct TRowTiming {
    Run::TTime Sent{};
    Run::TTime LastBlock{}; // when the row's last block reached the runner; Sent if none
    Run::TTime Settled{};
};

class TCommandRunner {
public:
    // out takes the traffic and the verdicts, err the reason for every non-zero status.
    // interrupted is read after every wake: once it holds, the run ends with INTERRUPTED.
    // interruptFd, when not -1, turns readable when interrupted is set, so that a wait
    // ends at once.
    TCommandRunner(TRunOptions options, std::ostream& out, std::ostream& err,
                   const std::atomic<bool>& interrupted, int interruptFd = -1);

    TExitStatus Execute();

    const std::vector<TRowTiming>& Timings() const { return timings_; }

private:
    TExitStatus Fail(TExitStatus status, const std::string& why);

    TRunOptions options_;
    std::ostream& out_;
    std::ostream& err_;
    const std::atomic<bool>& interrupted_;
    int interruptFd_;
    std::vector<TRowTiming> timings_;
};

} // namespace cli
