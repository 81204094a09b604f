// Running a command list against a device, without any I/O. The window's Run all and
// keldora-run both drive it; every rule of a run is here, once.
//
// How an owner drives a run:
//   - Send: while Due() names a row, hand its Bytes to the port. Queued: Sent(the port's
//     number for the send, when it was queued). No bytes (`=> ...`, `""`, a lone digit):
//     Listening(now); such a row sends nothing and waits for its reply from that moment.
//     Refused by the port: Refused(the port's reason, now), a port error.
//   - Tell it what arrived and when: each write's end as the port stamps it,
//     Written(number, at); each received block with its first byte's stamp,
//     Received(bytes, firstByte), whose answer says which row it was judged for (none for
//     bytes that belong to no row: show them, never judge them) and the device's time since
//     the send it follows; a lost port, Lost(reason, now).
//   - Wait for the port's messages until Deadline(), if there is one, then TimePassed(now).
//     Handle every message already queued before TimePassed, so that a block that began
//     before the deadline is seen before the deadline is judged.
//   - Read its verdicts: Results() grows by one as each row settles, final when it appears.
//     An owner that has handed them on (printed, written into its reports) may
//     ForgetResults(), so that a long run keeps only its totals and its first failure.
//   - Stop() ends the run where it stands; Over() says when there is nothing more to do.
// Times are the device's: a row's time-out runs from its write's end to its reply's first
// byte, a reply's gap from one block's first byte to the next's, the result's time from the
// write's end to the reply's first byte.
#pragma once

#include "exchange/CrcPresets.h"
#include "exchange/Expect.h"
#include "exchange/SendLedger.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Run {

using TClock = std::chrono::steady_clock;
using TTime = TClock::time_point;

// The time a row waits for its reply when nothing else is said.
inline constexpr std::chrono::milliseconds DEFAULT_TIMEOUT{1000};
// How long a reply may pause before it counts as ended, when nothing else is said.
inline constexpr std::chrono::milliseconds DEFAULT_GAP{100};

enum class TVerdict { Pass, Fail, NoExpectation, Error };
enum class TFailure { None, Mismatch, Crc, Timeout };

// "pass", "fail", "no expectation", "error"; and "mismatch", "crc", "timeout".
const char* VerdictText(TVerdict verdict);
const char* FailureText(TFailure failure);

// A command list row made ready to send.
struct TRow {
    std::size_t Number = 0; // the line of the file, the row of the grid
    std::string Line;       // as written
    std::string Command;    // the command part, as written
    std::string Expected;   // the expectation's text, trimmed; empty without one
    std::string Bytes;      // what goes to the port, the CRC included when asked for
    std::optional<Expect::TExpectation> Expectation;
};

// A line with nothing but blanks and control characters is no command: it is not run.
bool IsBlank(const std::string& line);

// Stages the line as the window does (its command part, with the preset's CRC pairs when
// addCrc) and reads its expectation. Raises platform::EConvertError and
// Staging::ECommandTooLong.
TRow PrepareRow(std::size_t number, const std::string& line, bool addCrc,
                const CrcPresets::TCrcPreset& preset);

struct TOptions {
    std::chrono::milliseconds Timeout = DEFAULT_TIMEOUT;
    bool StopOnFailure = false;
    std::size_t Repeat = 1; // rounds of the whole list
    std::chrono::milliseconds Gap = DEFAULT_GAP;
    // The line's time for one byte, so that a long command's write is waited for before its
    // time-out begins; zero when not known.
    std::chrono::microseconds ByteTime{0};
};

struct TResult {
    std::size_t Round = 1; // from 1
    std::size_t Index = 0; // into the run's rows
    std::string Reply;     // the bytes judged
    TVerdict Verdict = TVerdict::NoExpectation;
    TFailure Failure = TFailure::None;
    std::string Reason;
    // From the write's end to the reply's first byte; without a reply, to the settling.
    std::chrono::microseconds Elapsed{};
    // Whether any byte of a reply came (Elapsed is then the device's answer time).
    bool Replied = false;
};

struct TSummary {
    std::size_t Passed = 0, Failed = 0, Errors = 0, WithoutExpectation = 0;
    // "12 passed, 1 failed, 3 without expectation", errors named only when there are some.
    std::string Text() const;
};

// Where a received block went.
struct TPlacement {
    // The row (an index into Rows()) whose reply it joined and was judged with; none for
    // bytes that belong to no row under way.
    std::optional<std::size_t> Row;
    // From the end of the write of the send it follows to its first byte; none before any
    // send, or while that write's end is not known.
    std::optional<std::chrono::microseconds> SinceSend;
};

// The reason of a row whose command the port never wrote within its time.
std::string NotWrittenReason(std::chrono::milliseconds waited);

// The rows in order, round after round, until all are done, the first failure when asked,
// a port error, or a stop.
class TRun {
public:
    TRun(std::vector<TRow> rows, const CrcPresets::TCrcPreset& preset, TOptions options);

    bool Over() const;
    // The row to send now: once the last row has settled and its write has ended, until
    // Sent, Listening or Refused. Null while a row is under way and when the run is over.
    const TRow* Due() const;
    // The row due or under way.
    const TRow& Current() const { return rows_[index_]; }
    std::size_t Round() const { return round_; }

    // The due row's bytes were queued as the port's send `number` at `queuedAt`.
    void Sent(std::uint64_t number, TTime queuedAt);
    // The due row has no bytes: it waits for its reply from `at`.
    void Listening(TTime at);
    // The port refused the due row's bytes: a port error with the port's reason.
    void Refused(std::string reason, TTime at);
    // The port finished writing its send `number` at `at`.
    void Written(std::uint64_t number, TTime at);
    // A block from the port whose first byte came at `firstByte`.
    TPlacement Received(std::string_view block, TTime firstByte);
    // The port is gone: the row under way is a port error.
    void Lost(std::string reason, TTime at);
    // Settles what the time at `now` decides.
    void TimePassed(TTime now);
    // When TimePassed must next be called; none while only a port message can move the run.
    std::optional<TTime> Deadline() const;

    // Ends the run where it stands; the row under way is not recorded.
    void Stop();
    bool Stopped() const { return stopped_; }

    const std::vector<TRow>& Rows() const { return rows_; }
    const CrcPresets::TCrcPreset& Preset() const { return preset_; }
    const TOptions& Options() const { return options_; }
    // The results settled since the last ForgetResults(), in order.
    const std::vector<TResult>& Results() const { return results_; }
    void ForgetResults() { results_.clear(); }
    // Every row settled so far, forgotten or not.
    std::size_t SettledCount() const { return settled_; }
    TSummary Summary() const { return summary_; }
    // The first result that failed or met a port fault; null while none has.
    const TResult* FirstFailure() const { return firstFailure_ ? &*firstFailure_ : nullptr; }

private:
    enum class TPhase { Due, Waiting, Replying, Settled };

    void Begin(TTime from);
    void Settle(TVerdict verdict, TFailure failure, std::string reason, TTime at);
    void Judge(bool ended, TTime at);
    void TimeOut(TTime at);
    void Publish();
    TTime WaitEnd() const;
    TTime QuietEnd() const;
    TTime LongestEnd() const;

    std::vector<TRow> rows_;
    const CrcPresets::TCrcPreset& preset_;
    TOptions options_;
    std::size_t index_ = 0;
    std::size_t round_ = 1;
    bool stopped_ = false;
    bool halted_ = false; // by a failure with StopOnFailure, or a port error
    SendLedger::TSendLedger ledger_;

    // The row under way.
    TPhase phase_ = TPhase::Due;
    bool listening_ = false;
    std::uint64_t number_ = 0; // its send's
    TTime from_{};             // queued, or listening since
    std::optional<TTime> writtenAt_;
    std::optional<TTime> firstByte_; // of its reply
    TTime lastBlock_{};              // first byte of its reply's latest block
    std::string reply_;
    std::optional<Expect::TMatcher> matcher_;
    TResult pending_; // settled, published once its write's end is known
    TTime settledAt_{};

    std::vector<TResult> results_;
    std::size_t settled_ = 0;
    TSummary summary_;
    std::optional<TResult> firstFailure_;
};

} // namespace Run
