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

// Milliseconds since local midnight: 01:02:03.004 gives ((1 * 60 + 2) * 60 + 3) * 1000 + 4 =
// 3723004. The seconds and the milliseconds come from one clock reading, so they cannot disagree
// when a second turns over.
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

// To the nearest millisecond, as the window's log shows it.
std::optional<std::int64_t> Milliseconds(std::optional<std::chrono::microseconds> time) {
    if (!time)
        return std::nullopt;
    return (time->count() + 500) / 1000;
}

std::string Hostname() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        name[0] = '\0';
    return RunReport::ReportHostname(name);
}

std::string FullPath(const std::string& path) {
    return std::filesystem::absolute(path).lexically_normal().string();
}

// Replaces what the file holds with what produce hands to its writer, piece by piece; a
// file that is not regular (a pipe, /dev/stdout) is written as it is.
void WriteFile(const std::string& path,
               const std::function<void(const RunReport::TReportFeed::TWrite&)>& produce) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    int error = fd < 0 ? errno : 0;
    produce([&](std::string_view content) {
        for (std::size_t done = 0; error == 0 && done < content.size();) {
            const ssize_t written = ::write(fd, content.data() + done, content.size() - done);
            if (written < 0 && errno != EINTR)
                error = errno;
            else if (written > 0)
                done += static_cast<std::size_t>(written);
        }
    });
    if (fd >= 0 && ::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        throw platform::Exception("Cannot create file \"" + FullPath(path) + "\". " +
                                  std::strerror(error));
}

// Waits until the owner queue holds a port message, the deadline passes, or an interrupt
// makes interruptFd readable; nothing wakes it otherwise. One wait for every port: their
// components all post to this thread's queue.
void WaitForPorts(std::optional<Run::TTime> deadline, int interruptFd) {
    pollfd fds[2] = {{platform::ThreadQueueDescriptor(), POLLIN, 0}, {interruptFd, POLLIN, 0}};
    timespec left{};
    if (deadline) {
        const auto wait = std::max(std::chrono::nanoseconds(0), *deadline - TClock::now());
        left.tv_sec = static_cast<time_t>(wait.count() / 1000000000);
        left.tv_nsec = static_cast<long>(wait.count() % 1000000000);
    }
    ppoll(fds, interruptFd >= 0 ? 2 : 1, deadline ? &left : nullptr, nullptr);
}

} // namespace

struct TPort {
    std::string Name;
    TComm Comm{nullptr};
    bool Lost = false;
    // The line as the device took it; the options' own until the port is open.
    TLineSettings InEffect;
    std::vector<std::string> NotTaken;
    // Why the port could not be used at all; its run then never starts.
    std::string Error;
    std::optional<Run::TRun> TheRun;
    // Replies end where the run says, not where a read happens to end.
    FrameLog::TFrameLog Log{1 << 20, 0};
    std::optional<RunReport::TReportFeed> Reports;
    // The report's system-out, kept only when a JUnit report is asked for.
    std::string Traffic;
    // The verdict lines of the rows that failed, for err at the end.
    std::vector<std::string> Failed;
    std::optional<TRunReads> Reads;
    TRowTiming Timing{};
};

namespace {

// One port's rows through its run, one at a time: each due row sent, what the port
// delivers told to the run and logged, its verdicts printed and reported as they settle.
struct TRowLoop {
    TPort& Port;
    const CrcPresets::TCrcPreset& Preset;
    std::function<void(const std::string&)> Print;
    std::vector<TRowTiming>* Timings; // null: not kept
    std::size_t Rounds;               // of the list, for the verdicts' names

    Run::TRun& TheRun() { return *Port.TheRun; }

    void Attach() {
        Port.Comm.OnReceiveData = [this](platform::TObject*, void* buffer, std::uint16_t length) {
            Received(std::string_view(static_cast<const char*>(buffer), length));
        };
        Port.Comm.OnBlockWritten = [this](platform::TObject*, std::uint64_t number, Run::TTime at) {
            TheRun().Written(number, at);
        };
    }

    void Send(const Run::TRow& row) {
        TRowTiming& timing = Port.Timing;
        timing = {};
        timing.Sent = TClock::now();
        timing.LastBlock = timing.Sent;
        // A row with no bytes sends nothing and listens for its reply.
        if (row.Bytes.empty()) {
            TheRun().Listening(timing.Sent);
            return;
        }
        const TSendResult sent =
            Port.Comm.Send(row.Bytes.data(), static_cast<std::uint16_t>(row.Bytes.size()));
        if (sent != TSendResult::Queued) {
            TheRun().Refused(SendRefusal(sent), TClock::now());
            return;
        }
        TheRun().Sent(Port.Comm.SendNumber(), timing.Sent);
        Port.Log.AddSent(row.Bytes, TimeOfDayMs(), 0, Preset);
        PrintFinal();
    }

    void Received(std::string_view block) {
        const Run::TTime now = TClock::now();
        const Run::TPlacement placement =
            TheRun().Received(block, Port.Comm.ReceivedAt().value_or(now));
        if (placement.Row)
            Port.Timing.LastBlock = now;
        Port.Log.AddReceivedSince(std::string(block), TimeOfDayMs(),
                                  Milliseconds(placement.SinceSend), Preset);
        PrintFinal();
    }

    // Prints and reports the verdicts that have come, then lets the run forget them; true
    // when there were some.
    bool Settled() {
        const auto& results = TheRun().Results();
        if (results.empty())
            return false;
        for (const Run::TResult& result : results) {
            Port.Log.EndReply();
            PrintFinal();
            Port.Timing.Settled = TClock::now();
            if (Timings)
                Timings->push_back(Port.Timing);
            const std::string line = RunReport::VerdictLine(TheRun(), result, Rounds);
            Print(line);
            if (result.Verdict == Run::TVerdict::Fail)
                Port.Failed.push_back(line);
            Port.Reports->Add(TheRun(), result);
        }
        TheRun().ForgetResults();
        return true;
    }

    // Lines are printed once final: a block whose reply may go on waits for its mark.
    void PrintFinal() {
        const std::size_t final = Port.Log.Size() - Port.Log.Pending();
        for (std::size_t i = 0; i < final; ++i)
            Print(FrameLog::TsvLine(Port.Log.At(i)));
        Port.Log.DropOldest(final);
    }
};

} // namespace

std::vector<std::string> ReadCommandLines(const std::string& path) {
    std::string bytes;
    if (const platform::DWORD error = platform::ReadFileBytes(path, -1, bytes))
        throw platform::Exception("Cannot open file \"" + FullPath(path) + "\". " +
                                  platform::FileErrorText(error).SystemText);
    CommandFileText::TText text = CommandFileText::Split(bytes);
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

TCommandRunner::~TCommandRunner() = default;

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
            WriteFile(*path, [](const RunReport::TReportFeed::TWrite&) {});
        } catch (const platform::Exception& e) {
            refused += (refused.empty() ? "" : "; ") + e.Message();
        }
    }
    if (!refused.empty())
        return Fail(USAGE_ERROR, "the report cannot be written: " + refused);
    return std::nullopt;
}

bool TCommandRunner::Open(TPort& port) {
    port.Comm.SetCommName(port.Name);
    // The console's own line: no flow control, DTR and RTS off, bytes untouched.
    LineSettingsOf(options_).ApplyTo(port.Comm);
    // From the first read on, bytes reach the run as they come.
    port.Comm.BeginRunReads();
    port.Comm.OnRequestHangup = [&port](platform::TObject*) { port.Lost = true; };
    try {
        port.Comm.OpenPort();
    } catch (const ECommsError& e) {
        port.Error = port.Name + ": " + e.Message() + (e.Reason().empty() ? "" : ": " + e.Reason());
        return false;
    } catch (const platform::Exception& e) {
        port.Error = port.Name + ": " + e.Message();
        return false;
    }
    if (const auto refused = CheckSettings(port)) {
        port.Comm.ClosePort();
        port.Error = *refused;
        return false;
    }
    port.Reads.emplace(port.Comm);
    return true;
}

std::optional<std::string> TCommandRunner::CheckSettings(TPort& port) {
    const TLineSettings asked = LineSettingsOf(options_);
    // Where nothing can be read back, the line is taken to run as asked.
    port.InEffect = asked;
    platform::DCB dcb{};
    if (!port.Comm.LineSettingsInEffect(&dcb))
        return std::nullopt;
    // Nothing can be read back from a server that keeps the line's settings itself.
    if (port.Comm.LineSettingsSetByServer()) {
        err_ << "keldora-run: " << port.Name << ": line settings set by the server\n";
        return std::nullopt;
    }
    port.InEffect = TLineSettings::FromDcb(dcb);
    port.NotTaken = asked.NotTaken(port.InEffect);
    if (port.NotTaken.empty())
        return std::nullopt;
    std::string words;
    for (const std::string& text : port.NotTaken)
        words += (words.empty() ? "" : ", ") + text;
    const std::string note =
        port.Name + ": not taken: " + words + "; the line runs at " + port.InEffect.Summary();
    err_ << "keldora-run: " << note << '\n';
    if (options_.StrictSettings)
        return note;
    return std::nullopt;
}

std::string TCommandRunner::Named(const TPort& port, const std::string& text) const {
    return ports_.size() > 1 ? port.Name + ": " + text : text;
}

void TCommandRunner::PrintOut(const std::string& line) {
    // Line by line, so that a pipe or a CI log follows the run as it goes, and no line of
    // one port is ever cut by another's. Once the reader has gone the run goes on for its
    // reports; the status says so at the end.
    if (outputError_ != 0)
        return;
    errno = 0;
    out_ << line << '\n' << std::flush;
    if (!out_)
        outputError_ = errno != 0 ? errno : EIO;
}

void TCommandRunner::Print(TPort& port, const std::string& line) {
    PrintOut(ports_.size() > 1 ? port.Name + '\t' + line : line);
    if (!options_.JUnit.empty())
        RunReport::AppendTrafficLine(port.Traffic, line);
}

RunReport::TReportInfo TCommandRunner::ReportInfo(TPort& port, std::string ended) {
    RunReport::TReportInfo info;
    // With several ports each suite is a port's; the file is in every case's properties.
    info.SuiteName =
        ports_.size() > 1 ? port.Name : std::filesystem::path(options_.File).filename().string();
    info.Hostname = Hostname();
    info.Timestamp = started_;
    info.Seconds = std::chrono::duration<double>(TClock::now() - runStart_).count();
    std::string notTaken;
    for (const std::string& text : port.NotTaken)
        notTaken += (notTaken.empty() ? "" : ", ") + text;
    info.Properties = RunReport::ReportProperties(
        {port.Name, port.InEffect.BaudRate, port.InEffect.Format(), notTaken, options_.AddCrc,
         options_.Timeout, options_.Repeat, options_.StopOnFailure},
        *options_.Crc);
    if (ports_.size() > 1)
        info.Properties.emplace_back("file",
                                     std::filesystem::path(options_.File).filename().string());
    info.Rounds = options_.Repeat;
    info.Ended = std::move(ended);
    info.PortError = port.Error;
    info.TrafficLog = std::move(port.Traffic);
    port.Traffic.clear();
    return info;
}

TExitStatus TCommandRunner::Execute() {
    std::vector<Run::TRow> rows;
    if (const auto status = ReadRows(rows))
        return *status;
    runStart_ = TClock::now();
    started_ = RunReport::ReportTimestamp(std::chrono::system_clock::now());
    if (const auto status = ClaimReports())
        return *status;

    const bool several = options_.Ports.size() > 1;
    for (const std::string& name : options_.Ports) {
        auto port = std::make_unique<TPort>();
        port->Name = name;
        port->InEffect = LineSettingsOf(options_);
        port->Reports.emplace(
            !options_.Tsv.empty(), !options_.JUnit.empty(),
            several ? name : std::filesystem::path(options_.File).filename().string(),
            options_.Repeat, several ? std::optional<std::string>(name) : std::nullopt);
        ports_.push_back(std::move(port));
    }
    for (auto& port : ports_) {
        // A port that cannot be used still has its run, of rows not run, for its reports.
        Run::TOptions runOptions{options_.Timeout, options_.StopOnFailure, options_.Repeat,
                                 options_.Gap};
        if (Open(*port))
            runOptions.ByteTime = port->InEffect.ByteTime();
        port->TheRun.emplace(rows, *options_.Crc, runOptions);
    }
    // A lone port that could not be opened has no traffic to head.
    if (several || ports_.front()->Error.empty())
        PrintOut((several ? "Port\t" : "") + FrameLog::TsvHeading());
    RunPorts();
    return Conclude();
}

void TCommandRunner::RunPorts() {
    std::vector<TRowLoop> loops;
    loops.reserve(ports_.size());
    std::vector<TRowLoop*> running;
    for (auto& port : ports_) {
        if (!port->Error.empty())
            continue;
        TPort& p = *port;
        loops.push_back({p, *options_.Crc, [this, &p](const std::string& line) { Print(p, line); },
                         keepTimings_ ? &timings_ : nullptr, options_.Repeat});
        running.push_back(&loops.back());
    }
    for (TRowLoop* loop : running)
        loop->Attach();
    const auto over = [](TRowLoop* loop) { return loop->TheRun().Over(); };
    while (!interrupted_ && !std::all_of(running.begin(), running.end(), over)) {
        bool sent = false;
        for (TRowLoop* loop : running)
            if (const Run::TRow* due = over(loop) ? nullptr : loop->TheRun().Due()) {
                loop->Send(*due);
                sent = true;
            }
        if (!sent) {
            // Taken before the queue is emptied: a block that began before it is seen.
            // In slices, so that a device that streams cannot hold off an interrupt.
            const Run::TTime now = TClock::now();
            platform::DispatchPendingMessages(platform::DISPATCH_SLICE_MS);
            bool moved = false;
            std::optional<Run::TTime> deadline;
            for (TRowLoop* loop : running) {
                Run::TRun& run = loop->TheRun();
                const bool wasOver = run.Over();
                if (!wasOver) {
                    if (loop->Port.Lost)
                        run.Lost(SendRefusal(TSendResult::PortLost), now);
                    run.TimePassed(now);
                }
                moved = loop->Settled() || moved;
                if (wasOver)
                    continue;
                if (run.Due() || run.Over())
                    moved = true;
                else if (const auto next = run.Deadline(); next && (!deadline || *next < *deadline))
                    deadline = next;
            }
            if (!moved)
                WaitForPorts(deadline, interruptFd_);
        }
        for (TRowLoop* loop : running)
            loop->Settled();
    }
    for (TRowLoop* loop : running) {
        if (!loop->TheRun().Over())
            loop->TheRun().Stop();
        loop->Port.Comm.ClosePort();
    }
    // What the readers had delivered before the close is still logged.
    platform::DispatchPendingMessages();
    for (TRowLoop* loop : running) {
        loop->Settled();
        loop->Port.Log.EndReply();
        loop->PrintFinal();
        loop->Port.Reads.reset();
    }
}

bool TCommandRunner::WriteReports() {
    bool written = true;
    const auto write = [&](const std::string& path, const auto& report) {
        try {
            WriteFile(path, report);
        } catch (const platform::Exception& e) {
            err_ << "keldora-run: the report was not written: " << e.Message() << '\n';
            written = false;
        }
    };
    std::vector<RunReport::TReportInfo> infos;
    for (auto& port : ports_) {
        const Run::TRun& run = *port->TheRun;
        const Run::TResult* bad = run.FirstFailure();
        std::string ended;
        if (run.Stopped())
            ended = "interrupted after " + std::to_string(run.SettledCount()) + " rows";
        else if (bad && bad->Verdict == Run::TVerdict::Error)
            ended = "the port failed: " + bad->Reason;
        else if (bad && options_.StopOnFailure)
            ended = "stopped at the first failure";
        infos.push_back(ReportInfo(*port, ended));
    }
    if (!options_.Tsv.empty())
        write(options_.Tsv, [&](const RunReport::TReportFeed::TWrite& to) {
            to(RunReport::TsvHeading(ports_.size() > 1) + "\r\n");
            for (std::size_t i = 0; i < ports_.size(); ++i)
                ports_[i]->Reports->WriteTsvLines(*ports_[i]->TheRun, infos[i], to);
        });
    if (!options_.JUnit.empty())
        write(options_.JUnit, [&](const RunReport::TReportFeed::TWrite& to) {
            to(RunReport::JUnitHead());
            for (std::size_t i = 0; i < ports_.size(); ++i)
                ports_[i]->Reports->WriteJUnitSuite(*ports_[i]->TheRun, infos[i], i, to);
            to(RunReport::JUnitTail());
        });
    return written;
}

TExitStatus TCommandRunner::Conclude() {
    const bool several = ports_.size() > 1;
    Run::TSummary all;
    for (auto& port : ports_) {
        const Run::TSummary summary = port->TheRun->Summary();
        all.Passed += summary.Passed;
        all.Failed += summary.Failed;
        all.Errors += summary.Errors;
        all.WithoutExpectation += summary.WithoutExpectation;
        if (port->Error.empty())
            Print(*port, summary.Text());
        else if (several)
            PrintOut(port->Name + '\t' + port->Error);
    }
    if (several)
        PrintOut("all ports\t" + all.Text());
    const bool reported = WriteReports();

    // The failing rows are named whatever the status ends up being.
    if (all.Failed > 0) {
        std::string why =
            std::to_string(all.Failed) + (all.Failed == 1 ? " row failed:" : " rows failed:");
        for (auto& port : ports_)
            for (const std::string& line : port->Failed)
                why += "\n  " + Named(*port, line);
        Fail(SOME_FAILED, why);
    }
    if (outputError_ != 0)
        Fail(USAGE_ERROR, std::string("the output was not written: ") +
                              std::strerror(outputError_) + "; the run went on");
    bool stopped = false;
    bool portFailed = false;
    for (auto& port : ports_) {
        const Run::TRun& run = *port->TheRun;
        if (!port->Error.empty()) {
            Fail(PORT_ERROR, port->Error);
            portFailed = true;
        } else if (run.Stopped()) {
            Fail(INTERRUPTED,
                 Named(*port, "interrupted after " + std::to_string(run.SettledCount()) +
                                  " rows; " + run.Summary().Text()));
            stopped = true;
        } else if (const Run::TResult* bad = run.FirstFailure();
                   bad && bad->Verdict == Run::TVerdict::Error) {
            Fail(PORT_ERROR,
                 port->Name + ": " + bad->Reason + " (" +
                     RunReport::CaseName(run.Rows()[bad->Index], bad->Round, options_.Repeat) +
                     ")");
            portFailed = true;
        }
    }
    if (stopped)
        return INTERRUPTED;
    if (portFailed)
        return PORT_ERROR;
    if (all.Failed > 0)
        return SOME_FAILED;
    if (!reported || outputError_ != 0)
        return USAGE_ERROR;
    return ALL_PASSED;
}

} // namespace cli
