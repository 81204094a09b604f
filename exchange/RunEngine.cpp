/*
 * Makes command lines into rows ready to send, judges each reply as it arrives and walks the rows
 * round by round, gathering results. The caller drives it: TRun::Start opens a check on the
 * current row, the caller feeds that check blocks, silences, the time and faults until it is done,
 * and TRun::Finish then stores the result and steps on. No clock is read here, since each moment
 * comes in as an argument. A check holds references to its row and preset, so the preset must
 * outlive the run.
 */
#include "exchange/RunEngine.h"

#include "exchange/CommandText.h"
#include "exchange/Staging.h"

namespace Run {

const char* VerdictText(TVerdict verdict) {
    switch (verdict) {
    case TVerdict::Pass:
        return "pass";
    case TVerdict::Fail:
        return "fail";
    case TVerdict::NoExpectation:
        return "no expectation";
    case TVerdict::Error:
        return "error";
    }
    return "";
}

const char* FailureText(TFailure failure) {
    switch (failure) {
    case TFailure::None:
        return "";
    case TFailure::Mismatch:
        return "mismatch";
    case TFailure::Crc:
        return "crc";
    case TFailure::Timeout:
        return "timeout";
    }
    return "";
}

bool IsBlank(const std::string& line) {
    return Staging::TrimControls(line).empty();
}

TRow PrepareRow(std::size_t number, const std::string& line, bool addCrc,
                const CrcPresets::TCrcPreset& preset) {
    const CommandText::TLine parts = CommandText::SplitLine(line);
    TRow row;
    row.Number = number;
    row.Line = line;
    row.Command = parts.Command;
    row.Bytes = Staging::BytesToSend(Staging::StagedText(line, addCrc, preset));
    if (parts.Expectation) {
        row.Expected = Staging::TrimControls(*parts.Expectation);
        // The parser gets the trimmed text but a column counted in the whole line: an expectation
        // starting at column 10 with two blanks trimmed off its front is parsed as starting at 12.
        const auto [first, last] = Staging::TrimmedBounds(*parts.Expectation);
        row.Expectation = Expect::TExpectation::Parse(
            std::string_view(*parts.Expectation).substr(first, last - first),
            parts.ExpectationColumn + first);
    }
    return row;
}

TRowCheck::TRowCheck(const TRow& row, const CrcPresets::TCrcPreset& preset,
                     std::chrono::milliseconds timeout)
    : row_(row), preset_(preset), timeout_(timeout) {}

void TRowCheck::Sent(TTime at) {
    sentAt_ = at;
}

// Judges the whole reply so far after each block, so a match or a mismatch can settle the row
// before the device falls silent. Blocks after the verdict are dropped, which keeps the stored
// reply the one that was judged.
void TRowCheck::Received(std::string_view block, TTime at) {
    if (Done())
        return;
    reply_.append(block);
    if (row_.Expectation)
        Judge(Expect::Check(*row_.Expectation, reply_, preset_, false), at);
}

// Silence before the first byte is not the end of a reply; such a row goes on waiting for its
// deadline.
void TRowCheck::ReplyEnded(TTime at) {
    if (Done() || reply_.empty())
        return;
    if (row_.Expectation)
        Judge(Expect::Check(*row_.Expectation, reply_, preset_, true), at);
    else
        Settle(TVerdict::NoExpectation, TFailure::None, {}, at);
}

// A call at exactly the deadline settles the row; an earlier one changes nothing.
void TRowCheck::TimePassed(TTime at) {
    if (Done() || at < Deadline())
        return;
    if (!row_.Expectation) {
        Settle(TVerdict::NoExpectation, TFailure::None, {}, at);
        return;
    }
    if (reply_.empty()) {
        // A reply of nothing may be just what was expected.
        const Expect::TMatch match = Expect::Check(*row_.Expectation, reply_, preset_, true);
        if (match.Outcome == Expect::TOutcome::Match)
            Settle(TVerdict::Pass, TFailure::None, {}, at);
        else
            Settle(TVerdict::Fail, TFailure::Timeout,
                   "no reply within " + std::to_string(timeout_.count()) + " ms", at);
        return;
    }
    // Bytes came but not all of them, or not the end that a * waits for.
    const Expect::TMatch final = Expect::Check(*row_.Expectation, reply_, preset_, true);
    Settle(TVerdict::Fail, TFailure::Timeout,
           "no complete reply within " + std::to_string(timeout_.count()) + " ms: " + final.Reason,
           at);
}

// A fault that comes after the verdict leaves the verdict as it is.
void TRowCheck::Fault(std::string reason, TTime at) {
    if (!Done())
        Settle(TVerdict::Error, TFailure::None, std::move(reason), at);
}

std::chrono::microseconds TRowCheck::Elapsed() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(doneAt_ - sentAt_);
}

// Setting the verdict is what makes Done() true. There is no guard here against settling twice, so
// callers test Done() first.
void TRowCheck::Settle(TVerdict verdict, TFailure failure, std::string reason, TTime at) {
    verdict_ = verdict;
    failure_ = failure;
    reason_ = std::move(reason);
    doneAt_ = at;
}

void TRowCheck::Judge(const Expect::TMatch& match, TTime at) {
    switch (match.Outcome) {
    case Expect::TOutcome::Match:
        Settle(TVerdict::Pass, TFailure::None, {}, at);
        break;
    case Expect::TOutcome::Mismatch:
        Settle(TVerdict::Fail, TFailure::Mismatch, match.Reason, at);
        break;
    case Expect::TOutcome::BadCrc:
        Settle(TVerdict::Fail, TFailure::Crc, match.Reason, at);
        break;
    case Expect::TOutcome::Short:
        Settle(TVerdict::Fail, TFailure::Mismatch, match.Reason, at);
        break;
    // The verdict stays unset, so the row waits for more bytes, the end of the reply or its
    // deadline.
    case Expect::TOutcome::Incomplete:
        break;
    }
}

std::string TSummary::Text() const {
    std::string text = std::to_string(Passed) + " passed, " + std::to_string(Failed) + " failed, " +
                       std::to_string(WithoutExpectation) + " without expectation";
    if (Errors > 0)
        text += ", " + std::to_string(Errors) + (Errors == 1 ? " port error" : " port errors");
    return text;
}

TRun::TRun(std::vector<TRow> rows, const CrcPresets::TCrcPreset& preset, TOptions options)
    : rows_(std::move(rows)), preset_(preset), options_(options) {}

// Rounds count from 1, so a Repeat of 2 is over when the round reaches 3, and a Repeat of 0 is
// over before the first row.
bool TRun::Over() const {
    return stopped_ || halted_ || rows_.empty() || round_ > options_.Repeat;
}

// Call only while the run is not over. The returned reference dies when Finish records the check,
// when Stop drops it or at the next Start.
TRowCheck& TRun::Start(TTime at) {
    check_.emplace(rows_[index_], preset_, options_.Timeout);
    check_->Sent(at);
    return *check_;
}

void TRun::Finish() {
    if (!check_ || !check_->Done())
        return;
    results_.push_back({round_, index_, check_->Reply(), check_->Verdict(), check_->Failure(),
                        check_->Reason(), check_->Elapsed()});
    // Copied out because the reset destroys the check, while the halt test below still needs the
    // verdict.
    const TVerdict verdict = check_->Verdict();
    check_.reset();
    // A port fault halts the run whatever StopOnFailure says.
    if (verdict == TVerdict::Error || (verdict == TVerdict::Fail && options_.StopOnFailure))
        halted_ = true;
    // With three rows, finishing index 2 goes back to index 0 and opens the next round. The index
    // wraps after the last round too, so it stays within the rows.
    if (++index_ == rows_.size()) {
        index_ = 0;
        ++round_;
    }
}

void TRun::Stop() {
    stopped_ = true;
    check_.reset();
}

TSummary TRun::Summary() const {
    TSummary summary;
    for (const TResult& result : results_) {
        switch (result.Verdict) {
        case TVerdict::Pass:
            ++summary.Passed;
            break;
        case TVerdict::Fail:
            ++summary.Failed;
            break;
        case TVerdict::NoExpectation:
            ++summary.WithoutExpectation;
            break;
        case TVerdict::Error:
            ++summary.Errors;
            break;
        }
    }
    return summary;
}

// The position is among the results, not the rows: with three rows, a failure of the second row in
// round 2 gives 4.
std::optional<std::size_t> TRun::FirstFailure() const {
    for (std::size_t i = 0; i < results_.size(); ++i)
        if (results_[i].Verdict == TVerdict::Fail || results_[i].Verdict == TVerdict::Error)
            return i;
    return std::nullopt;
}

} // namespace Run
