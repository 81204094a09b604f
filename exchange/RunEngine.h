// Running a command list against a device, without any I/O: its owner sends, receives and
// keeps the time, tells the engine what happened and when, and the engine decides when a
// row is done, how it fared and what comes next. The window and keldora-run share it.
#pragma once

#include "exchange/CrcPreset.h"
#include "exchange/Expectation.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace Run {

using TClock = std::chrono::steady_clock;
using TTime = TClock::time_point;

// The time a row waits for its reply when nothing else is said.
inline constexpr std::chrono::milliseconds DEFAULT_TIMEOUT{1000};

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

// One row from its send to its verdict.
class TRowCheck {
public:
    TRowCheck(const TRow& row, const CrcPresets::TCrcPreset& preset,
              std::chrono::milliseconds timeout);

    void Sent(TTime at);
    void Received(std::string_view block, TTime at);
    // No byte has come for the read interval since the last block.
    void ReplyEnded(TTime at);
    // Call at the latest by Deadline(); settles the row once its time-out has passed.
    void TimePassed(TTime at);
    // The port failed for this row (the send was refused, the device went away).
    void Fault(std::string reason, TTime at);

    bool Done() const { return verdict_.has_value(); }
    TTime Deadline() const { return sentAt_ + timeout_; }
    const std::string& Reply() const { return reply_; }
    TVerdict Verdict() const { return verdict_.value_or(TVerdict::Error); }
    TFailure Failure() const { return failure_; }
    const std::string& Reason() const { return reason_; }
    // From the send to the moment the row was settled.
    std::chrono::microseconds Elapsed() const;

private:
    void Settle(TVerdict verdict, TFailure failure, std::string reason, TTime at);
    void Judge(const Expect::TMatch& match, TTime at);

    const TRow& row_;
    const CrcPresets::TCrcPreset& preset_;
    std::chrono::milliseconds timeout_;
    TTime sentAt_{};
    TTime doneAt_{};
    std::string reply_;
    std::optional<TVerdict> verdict_;
    TFailure failure_ = TFailure::None;
    std::string reason_;
};

struct TOptions {
    std::chrono::milliseconds Timeout = DEFAULT_TIMEOUT;
    bool StopOnFailure = false;
    std::size_t Repeat = 1; // rounds of the whole list
};

struct TResult {
    std::size_t Round = 1; // from 1
    std::size_t Index = 0; // into the run's rows
    std::string Reply;
    TVerdict Verdict = TVerdict::NoExpectation;
    TFailure Failure = TFailure::None;
    std::string Reason;
    std::chrono::microseconds Elapsed{};
};

struct TSummary {
    std::size_t Passed = 0, Failed = 0, Errors = 0, WithoutExpectation = 0;
    // "12 passed, 1 failed, 3 without expectation", errors named only when there are some.
    std::string Text() const;
};

// The rows in order, round after round, until all are done, the first failure when asked,
// a port fault, or a stop.
class TRun {
public:
    TRun(std::vector<TRow> rows, const CrcPresets::TCrcPreset& preset, TOptions options);

    bool Over() const;
    const TRow& Current() const { return rows_[index_]; }
    std::size_t Round() const { return round_; }
    // Begins the current row: its check, told that the row went out at `at`.
    TRowCheck& Start(TTime at);
    // The check under way, if any.
    TRowCheck* Check() { return check_ ? &*check_ : nullptr; }
    // Records the settled check and moves on.
    void Finish();
    // Ends the run where it stands; the row under way is not recorded.
    void Stop();
    bool Stopped() const { return stopped_; }

    const std::vector<TRow>& Rows() const { return rows_; }
    const CrcPresets::TCrcPreset& Preset() const { return preset_; }
    const std::vector<TResult>& Results() const { return results_; }
    TSummary Summary() const;
    // The first result that failed or met a port fault.
    std::optional<std::size_t> FirstFailure() const;

private:
    std::vector<TRow> rows_;
    const CrcPresets::TCrcPreset& preset_;
    TOptions options_;
    std::size_t index_ = 0;
    std::size_t round_ = 1;
    bool stopped_ = false;
    bool halted_ = false; // by a failure with StopOnFailure, or a fault
    std::optional<TRowCheck> check_;
    std::vector<TResult> results_;
};

} // namespace Run
