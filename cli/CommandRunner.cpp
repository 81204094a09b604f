#include "cli/CommandRunner.h"

#include "exchange/FrameLog.h"
#include "exchange/RunReport.h"
#include "exchange/Staging.h"
#include "platform/Messages.h"
#include "platform/Sync.h"
#include "serial/TComm.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sstream>
#include <unistd.h>

namespace cli {
namespace {

using Run::TClock;
using namespace std::chrono_literals;

std::int64_t TimeOfDayMs() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    return ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000LL + ms;
}

// The line's time for one byte: its start bit, data bits, parity bit and stop bits.
std::chrono::microseconds ByteTime(const TRunOptions& options) {
    static constexpr double stops[] = {1, 1.5, 2};
    const double bits = 1 + (static_cast<int>(options.ByteSize) + 5) +
                        (options.Parity != TParity::None ? 1 : 0) +
                        stops[static_cast<int>(options.StopBits)];
    return std::chrono::microseconds(
        static_cast<std::int64_t>(bits * 1e6 / std::max<platform::DWORD>(options.Baud, 1) + 1));
}

// To the nearest millisecond, as the window's log shows it.
std::optional<std::int64_t> Milliseconds(std::optional<std::chrono::microseconds> time) {
    if (!time)
        return std::nullopt;
    return (time->count() + 500) / 1000;
}

std::string Timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    return text;
}

std::string Hostname() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "localhost";
    return name;
}

std::string FormatText(const TRunOptions& options) {
    static constexpr const char* stops[] = {"1", "1.5", "2"};
    return std::to_string(static_cast<int>(options.ByteSize) + 5) +
           "NOEMS"[static_cast<int>(options.Parity)] + stops[static_cast<int>(options.StopBits)];
}

std::string SendRefusal(TSendResult result) {
    switch (result) {
    case TSendResult::PortClosed:
        return "the port is not open";
    case TSendResult::PortLost:
        return "the port has been lost (the device may have gone away)";
    case TSendResult::NotQueued:
        return "the command could not be queued to the port";
    default:
        return {};
    }
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file)
        file << content;
    file.close();
    if (!file)
        throw platform::Exception("Cannot create file \"" +
                                  std::filesystem::absolute(path).string() + "\". " +
                                  std::strerror(errno));
}

// The verdict line printed after a row's traffic.
std::string VerdictLine(const Run::TRun& run, const Run::TResult& result) {
    const Run::TRow& row = run.Rows()[result.Index];
    std::string line = Run::CaseName(run, result) + ": " + Run::VerdictText(result.Verdict);
    if (result.Failure != Run::TFailure::None)
        line += std::string(" (") + Run::FailureText(result.Failure) + ")";
    line += ", " + std::to_string(result.Elapsed.count() / 1000) + " ms";
    if (!result.Reason.empty())
        line += ": " + result.Reason;
    if (result.Verdict == Run::TVerdict::Fail)
        line += " [expected: " + row.Expected + "]";
    return line;
}

// Waits until the owner queue holds a port message, the deadline passes, or an interrupt
// makes interruptFd readable; nothing wakes it otherwise.
void WaitForPort(std::optional<Run::TTime> deadline, int interruptFd) {
    pollfd fds[2] = {{platform::ThreadQueueDescriptor(), POLLIN, 0}, {interruptFd, POLLIN, 0}};
    timespec left{};
    if (deadline) {
        const auto wait = std::max(std::chrono::nanoseconds(0), *deadline - TClock::now());
        left.tv_sec = static_cast<time_t>(wait.count() / 1000000000);
        left.tv_nsec = static_cast<long>(wait.count() % 1000000000);
    }
    ppoll(fds, interruptFd >= 0 ? 2 : 1, deadline ? &left : nullptr, nullptr);
}

// The rows through the run, one at a time: each due row sent, what the port delivers told
// to the run and logged, its verdicts printed as they settle.
struct TRowLoop {
    TComm& Comm;
    Run::TRun& TheRun;
    Frames::TFrameLog& Log;
    const CrcPresets::TCrcPreset& Preset;
    std::function<void(const std::string&)> Print;
    const std::atomic<bool>& Interrupted;
    int InterruptFd;
    bool& Lost;
    std::vector<TRowTiming>& Timings;
    std::size_t printed = 0; // results printed
    TRowTiming timing{};

    void Run() {
        const TRunReads reads(Comm);
        Comm.OnReceiveData = [this](platform::TObject*, void* buffer, std::uint16_t length) {
            Received(std::string_view(static_cast<const char*>(buffer), length));
        };
        Comm.OnBlockWritten = [this](platform::TObject*, std::uint64_t number, Run::TTime at) {
            TheRun.Written(number, at);
        };
        while (!TheRun.Over() && !Interrupted) {
            if (const Run::TRow* due = TheRun.Due()) {
                Send(*due);
            } else {
                // Taken before the queue is emptied: a block that began before it is seen.
                const Run::TTime now = TClock::now();
                platform::DispatchPendingMessages();
                if (Lost)
                    TheRun.Lost("the port has been lost (the device may have gone away)", now);
                TheRun.TimePassed(now);
                if (!Settled() && !TheRun.Due() && !TheRun.Over())
                    WaitForPort(TheRun.Deadline(), InterruptFd);
            }
            Settled();
        }
        if (!TheRun.Over())
            TheRun.Stop();
    }

    void Send(const Run::TRow& row) {
        timing = {};
        timing.Sent = TClock::now();
        timing.LastBlock = timing.Sent;
        // A row with no bytes sends nothing and listens for its reply.
        if (row.Bytes.empty()) {
            TheRun.Listening(timing.Sent);
            return;
        }
        const TSendResult sent =
            Comm.Send(row.Bytes.data(), static_cast<std::uint16_t>(row.Bytes.size()));
        if (sent != TSendResult::Queued) {
            TheRun.Refused(SendRefusal(sent), TClock::now());
            return;
        }
        TheRun.Sent(Comm.SendNumber(), timing.Sent);
        Log.AddSent(row.Bytes, TimeOfDayMs(), 0, Preset);
        PrintFinal();
    }

    void Received(std::string_view block) {
        const Run::TTime now = TClock::now();
        const Run::TPlacement placement = TheRun.Received(block, Comm.ReceivedAt().value_or(now));
        if (placement.Row)
            timing.LastBlock = now;
        Log.AddReceivedSince(std::string(block), TimeOfDayMs(), Milliseconds(placement.SinceSend),
                             Preset);
        PrintFinal();
    }

    // Prints the verdicts that have come; true when there were some.
    bool Settled() {
        const auto& results = TheRun.Results();
        if (printed == results.size())
            return false;
        for (; printed < results.size(); ++printed) {
            Log.EndReply();
            PrintFinal();
            timing.Settled = TClock::now();
            Timings.push_back(timing);
            Print(VerdictLine(TheRun, results[printed]));
        }
        return true;
    }

    // Lines are printed once final: a block whose reply may go on waits for its mark.
    void PrintFinal() {
        const std::size_t final = Log.Size() - Log.Pending();
        for (std::size_t i = 0; i < final; ++i)
            Print(Frames::TsvLine(Log.At(i)));
        Log.DropOldest(final);
    }
};

} // namespace

std::vector<std::string> ReadCommandLines(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file || std::filesystem::is_directory(path)) {
        const int error = std::filesystem::is_directory(path) ? EISDIR : errno;
        throw platform::Exception("Cannot open file \"" + std::filesystem::absolute(path).string() +
                                  "\". " + std::strerror(error));
    }
    std::stringstream content;
    content << file.rdbuf();
    std::string text = content.str();
    text = text.substr(0, text.find('\0'));
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return lines;
}

TCommandRunner::TCommandRunner(TRunOptions options, std::ostream& out, std::ostream& err,
                               const std::atomic<bool>& interrupted, int interruptFd)
    : options_(std::move(options)), out_(out), err_(err), interrupted_(interrupted),
      interruptFd_(interruptFd) {}

TExitStatus TCommandRunner::Fail(TExitStatus status, const std::string& why) {
    err_ << "keldora-run: " << why << '\n';
    return status;
}

TExitStatus TCommandRunner::Execute() {
    std::vector<std::string> lines;
    try {
        lines = ReadCommandLines(options_.File);
    } catch (const platform::Exception& e) {
        return Fail(USAGE_ERROR, e.Message());
    }
    std::vector<Run::TRow> rows;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (Run::IsBlank(lines[i]))
            continue;
        try {
            rows.push_back(Run::PrepareRow(i + 1, lines[i], options_.AddCrc, *options_.Crc));
        } catch (const platform::Exception& e) {
            return Fail(USAGE_ERROR,
                        options_.File + ":" + std::to_string(i + 1) + ": " + e.Message());
        }
    }
    if (rows.empty())
        return Fail(NOTHING_TO_RUN, "nothing to run: " + options_.File + " holds no command");

    TComm comm(nullptr);
    comm.SetCommName(options_.Port);
    // The console's own line: no flow control, DTR and RTS off, bytes untouched.
    comm.SetOutx_XonXoffFlow(false);
    comm.SetInx_XonXoffFlow(false);
    comm.SetDtrControl(TDtrControl::DtrDisable);
    comm.SetRtsControl(TRtsControl::RtsDisable);
    comm.SetBaudRate(options_.Baud);
    comm.SetByteSize(options_.ByteSize);
    comm.SetParity(options_.Parity);
    comm.SetParityCheck(options_.Parity != TParity::None);
    comm.SetStopBits(options_.StopBits);

    // From the first read on, bytes reach the run as they come.
    comm.BeginRunReads();
    bool lost = false;
    comm.OnRequestHangup = [&](platform::TObject*) { lost = true; };
    try {
        comm.OpenPort();
    } catch (const platform::Exception& e) {
        return Fail(PORT_ERROR, options_.Port + ": " + e.Message());
    }

    Run::TOptions runOptions{options_.Timeout, options_.StopOnFailure, options_.Repeat,
                             options_.Gap, ByteTime(options_)};
    Run::TRun run(std::move(rows), *options_.Crc, runOptions);
    // Replies end where the run says, not where a read happens to end.
    Frames::TFrameLog log(1 << 20, 0);
    std::vector<std::string> printed;
    const auto print = [&](const std::string& line) {
        // Line by line, so that a pipe or a CI log follows the run as it goes.
        out_ << line << '\n' << std::flush;
        printed.push_back(line);
    };
    print(Frames::TsvHeading());
    const auto runStart = TClock::now();
    const std::string started = Timestamp();

    TRowLoop loop{comm, run, log, *options_.Crc, print, interrupted_, interruptFd_, lost, timings_};
    loop.Run();
    comm.ClosePort();
    // What the reader had delivered before the close is still logged.
    platform::DispatchPendingMessages();
    log.EndReply();
    loop.PrintFinal();

    const Run::TSummary summary = run.Summary();
    print(summary.Text());
    const double seconds = std::chrono::duration<double>(TClock::now() - runStart).count();
    try {
        if (!options_.Tsv.empty())
            WriteFile(options_.Tsv, Run::TsvReport(run));
        if (!options_.JUnit.empty()) {
            Run::TReportInfo info;
            info.SuiteName = std::filesystem::path(options_.File).filename().string();
            info.Hostname = Hostname();
            info.Timestamp = started;
            info.Seconds = seconds;
            info.Properties = {{"port", options_.Port},
                               {"baud", std::to_string(options_.Baud)},
                               {"format", FormatText(options_)},
                               {"crc", options_.Crc->Name()},
                               {"add-crc", options_.AddCrc ? "yes" : "no"},
                               {"timeout-ms", std::to_string(options_.Timeout.count())},
                               {"gap-ms", std::to_string(options_.Gap.count())},
                               {"repeat", std::to_string(options_.Repeat)},
                               {"stop-on-failure", options_.StopOnFailure ? "yes" : "no"},
                               {"timestamp-zone", "UTC"}};
            info.TrafficLog = printed;
            WriteFile(options_.JUnit, Run::JUnitReport(run, info));
        }
    } catch (const platform::Exception& e) {
        return Fail(USAGE_ERROR, "the report was not written: " + e.Message());
    }

    if (run.Stopped())
        return Fail(INTERRUPTED, "interrupted after " + std::to_string(run.Results().size()) +
                                     " rows; " + summary.Text());
    if (summary.Errors > 0) {
        const Run::TResult& bad = *std::find_if(
            run.Results().begin(), run.Results().end(),
            [](const Run::TResult& result) { return result.Verdict == Run::TVerdict::Error; });
        return Fail(PORT_ERROR,
                    options_.Port + ": " + bad.Reason + " (" + Run::CaseName(run, bad) + ")");
    }
    if (summary.Failed > 0) {
        std::string why = std::to_string(summary.Failed) +
                          (summary.Failed == 1 ? " row failed:" : " rows failed:");
        for (const Run::TResult& result : run.Results())
            if (result.Verdict == Run::TVerdict::Fail)
                why += "\n  " + VerdictLine(run, result);
        return Fail(SOME_FAILED, why);
    }
    return ALL_PASSED;
}

} // namespace cli
