#include "cli/CommandRunner.h"

#include "exchange/FrameLog.h"
#include "exchange/RunReport.h"
#include "exchange/Staging.h"
#include "platform/Messages.h"
#include "platform/Sync.h"
#include "serial/PortMessages.h"
#include "serial/TComm.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace cli {
namespace {

using Run::TClock;
using namespace std::chrono_literals;

// A wait is cut into slices this long at most, so that an interrupt is seen soon.
constexpr auto WAIT_SLICE = 50ms;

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

std::int64_t MonoMs(Run::TTime at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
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
                               const std::atomic<bool>& interrupted)
    : options_(std::move(options)), out_(out), err_(err), interrupted_(interrupted) {}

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
    comm.SetReadIntervalTimeout(options_.ReadInterval);

    struct TBlock {
        std::string Bytes;
        Run::TTime At;
    };
    std::deque<TBlock> blocks;
    bool lost = false;
    comm.OnReceiveData = [&](platform::TObject*, void* buffer, std::uint16_t length) {
        blocks.push_back({std::string(static_cast<const char*>(buffer), length), TClock::now()});
    };
    comm.OnRequestHangup = [&](platform::TObject*) { lost = true; };
    try {
        comm.OpenPort();
    } catch (const ECommsError& e) {
        return Fail(PORT_ERROR, options_.Port + ": " + e.Message() +
                                    (e.Reason().empty() ? "" : ": " + e.Reason()));
    } catch (const platform::Exception& e) {
        return Fail(PORT_ERROR, options_.Port + ": " + e.Message());
    }

    Run::TRun run(std::move(rows), *options_.Crc,
                  {options_.Timeout, options_.StopOnFailure, options_.Repeat});
    Frames::TFrameLog log(1 << 20, READ_BUFFER_SIZE);
    std::vector<std::string> printed;
    const auto print = [&](const std::string& line) {
        // Line by line, so that a pipe or a CI log follows the run as it goes.
        out_ << line << '\n' << std::flush;
        printed.push_back(line);
    };
    // Lines are printed once final: a block whose reply may go on waits for its mark.
    const auto printFinal = [&] {
        const std::size_t final = log.Size() - log.Pending();
        for (std::size_t i = 0; i < final; ++i)
            print(Frames::TsvLine(log.At(i)));
        log.DropOldest(final);
    };
    const auto logReceived = [&](const TBlock& block) {
        log.AddReceived(block.Bytes, TimeOfDayMs(), MonoMs(block.At), *options_.Crc);
        printFinal();
    };
    print(Frames::TsvHeading());
    const auto runStart = TClock::now();
    const std::string started = Timestamp();

    while (!run.Over()) {
        if (interrupted_) {
            run.Stop();
            break;
        }
        // What came before this row (late replies, a device that talks by itself) is
        // logged but is not this row's reply.
        platform::DispatchPendingMessages();
        for (const TBlock& block : blocks)
            logReceived(block);
        blocks.clear();
        const Run::TRow& row = run.Current();
        TRowTiming timing;
        timing.Sent = TClock::now();
        Run::TRowCheck& check = run.Start(timing.Sent);
        timing.LastBlock = timing.Sent;
        const TSendResult sent =
            comm.Send(row.Bytes.data(), static_cast<std::uint16_t>(row.Bytes.size()));
        if (sent == TSendResult::Queued) {
            log.AddSent(row.Bytes, TimeOfDayMs(), MonoMs(timing.Sent), *options_.Crc);
            printFinal();
        } else if (sent != TSendResult::NothingToSend)
            check.Fault(SendRefusal(sent), TClock::now());
        while (!check.Done()) {
            if (interrupted_)
                break;
            const auto left = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             check.Deadline() - TClock::now()),
                                         0ms, std::chrono::milliseconds(WAIT_SLICE));
            if (blocks.empty())
                platform::MsgWaitForMultipleObjects(0, nullptr, platform::FALSE,
                                                    static_cast<platform::DWORD>(left.count()),
                                                    platform::QS_ALLINPUT);
            platform::DispatchPendingMessages();
            while (!blocks.empty() && !check.Done()) {
                const TBlock block = std::move(blocks.front());
                blocks.pop_front();
                logReceived(block);
                timing.LastBlock = block.At;
                check.Received(block.Bytes, block.At);
                // The reader gives a block short of its buffer only once the line has been
                // quiet for the read interval: the reply has ended.
                if (Frames::EndsReply(block.Bytes.size(), READ_BUFFER_SIZE))
                    check.ReplyEnded(block.At);
            }
            if (lost)
                check.Fault("the port has been lost (the device may have gone away)",
                            TClock::now());
            check.TimePassed(TClock::now());
        }
        if (!check.Done()) {
            run.Stop();
            break;
        }
        timing.Settled = TClock::now();
        timings_.push_back(timing);
        run.Finish();
        print(VerdictLine(run, run.Results().back()));
    }
    comm.ClosePort();
    platform::DispatchPendingMessages();
    for (const TBlock& block : blocks)
        logReceived(block);
    log.EndReply();
    printFinal();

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
