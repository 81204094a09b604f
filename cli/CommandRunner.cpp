#include "cli/CommandRunner.h"

#include "exchange/CommandFileText.h"
#include "exchange/FrameLog.h"
#include "exchange/RunReport.h"
#include "exchange/Staging.h"
#include "platform/Comm.h"
#include "platform/Files.h"
#include "platform/Messages.h"
#include "platform/Sync.h"
#include "serial/TComm.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <sys/stat.h>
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

std::string FullPath(const std::string& path) {
    return std::filesystem::absolute(path).lexically_normal().string();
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

// Replaces what the file holds; a file that is not regular (a pipe, /dev/stdout) is
// written as it is.
void WriteFile(const std::string& path, const std::string& content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    int error = fd < 0 ? errno : 0;
    for (std::size_t done = 0; error == 0 && done < content.size();) {
        const ssize_t written = ::write(fd, content.data() + done, content.size() - done);
        if (written < 0 && errno != EINTR)
            error = errno;
        else if (written > 0)
            done += static_cast<std::size_t>(written);
    }
    if (fd >= 0 && ::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        throw platform::Exception("Cannot create file \"" + FullPath(path) + "\". " +
                                  std::strerror(error));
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
    std::size_t Rounds;      // of the list, for the verdicts' names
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
                // In slices, so that a device that streams cannot hold off an interrupt.
                const Run::TTime now = TClock::now();
                platform::DispatchPendingMessages(platform::DISPATCH_SLICE_MS);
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
            Print(Run::VerdictLine(TheRun, results[printed], Rounds));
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
    std::string bytes;
    if (const platform::DWORD error = platform::ReadFileBytes(path, -1, bytes))
        throw platform::Exception("Cannot open file \"" + FullPath(path) + "\". " +
                                  platform::FileErrorText(error).SystemText);
    CommandFile::TText text = CommandFile::Split(bytes);
    if (text.NulLine != 0)
        throw platform::Exception(path + ":" + std::to_string(text.NulLine) +
                                  ": a NUL byte; a command file is text (a UTF-16 file holds "
                                  "them: save it as UTF-8)");
    return std::move(text.Lines);
}

TCommandRunner::TCommandRunner(TRunOptions options, std::ostream& out, std::ostream& err,
                               const std::atomic<bool>& interrupted, int interruptFd)
    : options_(std::move(options)), out_(out), err_(err), interrupted_(interrupted),
      interruptFd_(interruptFd) {}

TExitStatus TCommandRunner::Fail(TExitStatus status, const std::string& why) {
    err_ << "keldora-run: " << why << '\n';
    return status;
}

std::optional<TExitStatus> TCommandRunner::ReadRows(std::vector<Run::TRow>& rows) {
    std::vector<std::string> lines;
    try {
        lines = ReadCommandLines(options_.File);
    } catch (const platform::Exception& e) {
        return Fail(USAGE_ERROR, e.Message());
    }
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
    return std::nullopt;
}

std::optional<TExitStatus> TCommandRunner::ClaimReports() {
    std::string refused;
    for (const std::string* path : {&options_.Tsv, &options_.JUnit}) {
        if (path->empty())
            continue;
        try {
            WriteFile(*path, {});
        } catch (const platform::Exception& e) {
            refused += (refused.empty() ? "" : "; ") + e.Message();
        }
    }
    if (!refused.empty())
        return Fail(USAGE_ERROR, "the report cannot be written: " + refused);
    return std::nullopt;
}

std::optional<std::string> TCommandRunner::CheckSettings(const TComm& comm) {
    const TLineSettings asked = LineSettingsOf(options_);
    platform::DCB dcb{};
    if (!comm.LineSettingsInEffect(&dcb))
        return std::nullopt;
    // Nothing can be read back from a server that keeps the line's settings itself.
    if (comm.LineSettingsSetByServer()) {
        inEffect_ = asked;
        err_ << "keldora-run: " << options_.Port << ": line settings set by the server\n";
        return std::nullopt;
    }
    inEffect_ = TLineSettings::FromDcb(dcb);
    notTaken_ = asked.NotTaken(inEffect_);
    if (notTaken_.empty())
        return std::nullopt;
    std::string words;
    for (const std::string& text : notTaken_)
        words += (words.empty() ? "" : ", ") + text;
    const std::string note =
        options_.Port + ": not taken: " + words + "; the line runs at " + inEffect_.Summary();
    err_ << "keldora-run: " << note << '\n';
    if (options_.StrictSettings)
        return note;
    return std::nullopt;
}

void TCommandRunner::Print(const std::string& line) {
    // Line by line, so that a pipe or a CI log follows the run as it goes. Once the reader
    // has gone the run goes on for its reports; the status says so at the end.
    if (outputError_ == 0) {
        errno = 0;
        out_ << line << '\n' << std::flush;
        if (!out_)
            outputError_ = errno != 0 ? errno : EIO;
    }
    if (!options_.JUnit.empty())
        Run::AppendTrafficLine(traffic_, line);
}

Run::TReportInfo TCommandRunner::ReportInfo(std::string ended, std::string portError) {
    Run::TReportInfo info;
    info.SuiteName = std::filesystem::path(options_.File).filename().string();
    info.Hostname = Hostname();
    info.Timestamp = started_;
    info.Seconds = std::chrono::duration<double>(TClock::now() - runStart_).count();
    std::string notTaken;
    for (const std::string& text : notTaken_)
        notTaken += (notTaken.empty() ? "" : ", ") + text;
    info.Properties = Run::ReportProperties({options_.Port, inEffect_.BaudRate, inEffect_.Format(),
                                             notTaken, options_.AddCrc, options_.Timeout,
                                             options_.Repeat, options_.StopOnFailure},
                                            *options_.Crc);
    info.Rounds = options_.Repeat;
    info.Ended = std::move(ended);
    info.PortError = std::move(portError);
    info.TrafficLog = std::move(traffic_);
    traffic_.clear();
    return info;
}

bool TCommandRunner::WriteReports(const Run::TRun& run, const Run::TReportInfo& info) {
    bool written = true;
    const auto write = [&](const std::string& path, const auto& report) {
        if (path.empty())
            return;
        try {
            WriteFile(path, report());
        } catch (const platform::Exception& e) {
            err_ << "keldora-run: the report was not written: " << e.Message() << '\n';
            written = false;
        }
    };
    write(options_.Tsv, [&] { return Run::TsvReport(run, info); });
    write(options_.JUnit, [&] { return Run::JUnitReport(run, info); });
    return written;
}

TExitStatus TCommandRunner::PortFailed(std::vector<Run::TRow> rows, const std::string& why) {
    const Run::TRun run(std::move(rows), *options_.Crc,
                        {options_.Timeout, options_.StopOnFailure, options_.Repeat});
    WriteReports(run, ReportInfo({}, why));
    return Fail(PORT_ERROR, why);
}

TExitStatus TCommandRunner::Execute() {
    std::vector<Run::TRow> rows;
    if (const auto status = ReadRows(rows))
        return *status;
    inEffect_ = LineSettingsOf(options_);
    runStart_ = TClock::now();
    started_ = Timestamp();
    if (const auto status = ClaimReports())
        return *status;

    TComm comm(nullptr);
    comm.SetCommName(options_.Port);
    // The console's own line: no flow control, DTR and RTS off, bytes untouched.
    LineSettingsOf(options_).ApplyTo(comm);
    // From the first read on, bytes reach the run as they come.
    comm.BeginRunReads();
    bool lost = false;
    comm.OnRequestHangup = [&](platform::TObject*) { lost = true; };
    try {
        comm.OpenPort();
    } catch (const ECommsError& e) {
        return PortFailed(std::move(rows), options_.Port + ": " + e.Message() +
                                               (e.Reason().empty() ? "" : ": " + e.Reason()));
    } catch (const platform::Exception& e) {
        return PortFailed(std::move(rows), options_.Port + ": " + e.Message());
    }
    if (const auto refused = CheckSettings(comm)) {
        comm.ClosePort();
        return PortFailed(std::move(rows), *refused);
    }

    Run::TRun run(std::move(rows), *options_.Crc,
                  {options_.Timeout, options_.StopOnFailure, options_.Repeat, options_.Gap,
                   ByteTime(options_)});
    // Replies end where the run says, not where a read happens to end.
    Frames::TFrameLog log(1 << 20, 0);
    Print(Frames::TsvHeading());

    TRowLoop loop{comm,
                  run,
                  log,
                  *options_.Crc,
                  [this](const std::string& line) { Print(line); },
                  interrupted_,
                  interruptFd_,
                  lost,
                  timings_,
                  options_.Repeat};
    loop.Run();
    comm.ClosePort();
    // What the reader had delivered before the close is still logged.
    platform::DispatchPendingMessages();
    log.EndReply();
    loop.PrintFinal();
    return Conclude(run);
}

TExitStatus TCommandRunner::Conclude(const Run::TRun& run) {
    const Run::TSummary summary = run.Summary();
    Print(summary.Text());
    const auto bad = run.FirstFailure();
    const bool portError = bad && run.Results()[*bad].Verdict == Run::TVerdict::Error;
    std::string ended;
    if (run.Stopped())
        ended = "interrupted after " + std::to_string(run.Results().size()) + " rows";
    else if (portError)
        ended = "the port failed: " + run.Results()[*bad].Reason;
    else if (bad && options_.StopOnFailure)
        ended = "stopped at the first failure";
    const bool reported = WriteReports(run, ReportInfo(ended, {}));

    // The failing rows are named whatever the status ends up being.
    if (summary.Failed > 0) {
        std::string why = std::to_string(summary.Failed) +
                          (summary.Failed == 1 ? " row failed:" : " rows failed:");
        for (const Run::TResult& result : run.Results())
            if (result.Verdict == Run::TVerdict::Fail)
                why += "\n  " + Run::VerdictLine(run, result, options_.Repeat);
        Fail(SOME_FAILED, why);
    }
    if (outputError_ != 0)
        Fail(USAGE_ERROR, std::string("the output was not written: ") +
                              std::strerror(outputError_) + "; the run went on");
    if (run.Stopped())
        return Fail(INTERRUPTED, ended + "; " + summary.Text());
    if (portError) {
        const Run::TResult& result = run.Results()[*bad];
        return Fail(PORT_ERROR,
                    options_.Port + ": " + result.Reason + " (" +
                        Run::CaseName(run.Rows()[result.Index], result.Round, options_.Repeat) +
                        ")");
    }
    if (summary.Failed > 0)
        return SOME_FAILED;
    if (!reported || outputError_ != 0)
        return USAGE_ERROR;
    return ALL_PASSED;
}

} // namespace cli
