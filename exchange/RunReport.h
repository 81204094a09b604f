// A run written down: as tab-separated text, one line per row run or not run, and as JUnit
// XML in the strict schema's shape, which test servers read. Bytes are written as hex only;
// numbers the same whatever the user's locale.
#pragma once

#include "exchange/Run.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace RunReport {

struct TReportInfo {
    std::string SuiteName; // the command file's name
    std::string Hostname;
    std::string Timestamp; // "YYYY-MM-DDTHH:MM:SS", no zone, as the schema has it
    double Seconds = 0;    // the whole run
    std::vector<std::pair<std::string, std::string>> Properties; // port, baud, ...
    // The traffic log's lines and the verdict lines, each ended by a line feed, already
    // written as XML text (AppendTrafficLine): kept as one text, the report's system-out.
    std::string TrafficLog;
    // The rounds the list was to run; with more than one every case name carries its round.
    std::size_t Rounds = 1;
    // Why the run ended before its last row ("interrupted", "stopped at the first
    // failure", ...); empty when it ran to the end. The rows of the round under way that
    // were not run are then listed with it.
    std::string Ended;
    // Why the port could not be used at all ("/dev/ttyUSB0: no such device"); the report
    // then holds that error and every row as not run.
    std::string PortError;
};

// When a run started, as TReportInfo::Timestamp has it: UTC, to the second.
std::string ReportTimestamp(std::chrono::system_clock::time_point at);
// The machine's name as the report has it: "localhost" where the system gives none.
std::string ReportHostname(std::string_view systemName);

// How a run was set up, for the report's properties.
struct TRunSettings {
    std::string Port;
    std::uint32_t Baud = 9600; // as the line took it
    std::string Format;        // "8N1", as the line took it
    std::string NotTaken;      // the settings the line did not take, in words; empty: none
    bool AddCrc = false;
    std::chrono::milliseconds Timeout = Run::DEFAULT_TIMEOUT;
    std::size_t Repeat = 1;
    bool StopOnFailure = false;
    // The line's time for one byte, which a long command's write is allowed beside the
    // time-out; zero where it is not known.
    std::chrono::microseconds ByteTime{0};
};

// The properties keldora-run and the window write alike: port, baud, format, crc, add-crc,
// timeout-ms, repeat, stop-on-failure, timestamp-zone, and not-taken when there is any.
std::vector<std::pair<std::string, std::string>>
ReportProperties(const TRunSettings& settings, const CrcPresets::TCrcPreset& preset);

// Appends a line of the traffic log, or a verdict line, to TReportInfo::TrafficLog.
void AppendTrafficLine(std::string& log, std::string_view line);

// A row of the list that the run did not reach.
struct TNotRun {
    std::size_t Round = 1;
    std::size_t Index = 0; // into the run's rows
};
// The rows of the round under way after the last one run, when the run ended early or
// the port could not be used; none when the run went to its end.
std::vector<TNotRun> RowsNotRun(const Run::TRun& run, const TReportInfo& info);

// The heading, with a first "Port" column when the report holds several ports.
std::string TsvHeading(bool portColumn = false);
// One line per result, no line end: round, row, command, expected, sent, received,
// verdict, failure, reason, time in ms. Commands are shown with their control bytes as
// \xHH, so that no cell holds a tab or a line break; a cell that holds a quote is quoted
// as RFC 4180 has it ("" for each quote), so that a CSV reader in tab mode gives each cell
// back as written.
std::string TsvLine(const Run::TRun& run, const Run::TResult& result);
// The heading and every result, then each row not run (verdict "not run", the reason),
// each line ended by CR LF as the command files are.
std::string TsvReport(const Run::TRun& run, const TReportInfo& info);

// The test case's name: unique within the run and the same whatever the run reached:
// "row 3: 01 03 00 00 00 01", or "round 2 row 3: ..." when the list runs more than once.
std::string CaseName(const Run::TRow& row, std::size_t round, std::size_t rounds);

// The line printed after a row's traffic: "row 3: COMMAND: fail (timeout), 500 ms: why
// [expected: ...]".
std::string VerdictLine(const Run::TRun& run, const Run::TResult& result, std::size_t rounds);

// One test case per row that checks something: a row with an expectation, run or not, and
// any row that met a port error. A row without an expectation checks nothing and is no
// case (its traffic and verdict line are in system-out, its line in the TSV): the strict
// schema has no "skipped", and a case that cannot fail would count as passed. A row not
// run is an error of type "not run" whose message says why, and the suite's "complete"
// property says "no" with the reason in system-err.
std::string JUnitReport(const Run::TRun& run, const TReportInfo& info);

// The reports' text for each result as it settles, so that a long run keeps what its
// reports hold rather than every result (Run::TRun::ForgetResults); TsvReport and JUnitReport
// feed it every result at once.
class TReportFeed {
public:
    // Which reports to build; the JUnit cases' classname and the rounds the list is to run
    // (see TReportInfo); with a port, every TSV line starts with the port's cell.
    TReportFeed(bool tsv, bool junit, std::string classname, std::size_t rounds,
                std::optional<std::string> port = std::nullopt);

    void Add(const Run::TRun& run, const Run::TResult& result);
    // The report's text goes to write piece by piece, so that a long run's report is
    // written without being copied whole.
    using TWrite = std::function<void(std::string_view)>;
    // The TSV's lines, no heading: each result added, then each row not run, CR LF ended.
    void WriteTsvLines(const Run::TRun& run, const TReportInfo& info, const TWrite& write) const;
    // One <testsuite> element, numbered id, of the results added and the rows not run.
    void WriteJUnitSuite(const Run::TRun& run, const TReportInfo& info, std::size_t id,
                         const TWrite& write) const;

private:
    bool tsv_, junit_;
    std::string classname_;
    std::size_t rounds_;
    std::string tsvPrefix_;
    std::string tsvLines_;
    std::string cases_;
};

// What stands before the <testsuite> elements of a JUnit document, and after them.
std::string JUnitHead();
std::string JUnitTail();

// The text with & < > " ' escaped and whatever XML cannot hold (control bytes but the tab,
// broken UTF-8) shown as \xHH.
std::string XmlText(std::string_view text);

// A number of seconds with three decimals and a full stop, in any locale.
std::string SecondsText(double seconds);

} // namespace RunReport
