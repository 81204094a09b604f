/*
 * Drives prepared rows one at a time through four phases: due, waiting for a first byte, replying
 * and settled. Sent, Listening and Refused start a row through Begin; blocks, passing time or a
 * lost port lead to Settle, which fixes the verdict. Publish then records it and makes the next
 * row due, normally once the write's end is known. Received compares a block's own stamp with the
 * deadlines, so a block handled late is still judged by when it began.
 */
#include "exchange/Run.h"

#include "exchange/CommandText.h"
#include "exchange/Staging.h"

#include <algorithm>

namespace Run {
namespace {

std::string Ms(std::chrono::milliseconds time) {
    return std::to_string(time.count()) + " ms";
}

// Stamps may come out of order, such as a reply's first byte before the write's end; that counts
// as zero, not as a negative time.
std::chrono::microseconds Since(TTime from, TTime to) {
    return std::max(std::chrono::microseconds(0),
                    std::chrono::duration_cast<std::chrono::microseconds>(to - from));
}

} // namespace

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
    return CommandText::TrimControls(line).empty();
}

TRow PrepareRow(std::size_t number, const std::string& line, bool addCrc,
                const CrcPresets::TCrcPreset& preset) {
    const CommandText::TLine parts = CommandText::SplitLine(line);
    TRow row;
    row.Number = number;
    row.Line = line;
    row.Command = parts.Command;
    row.Bytes = Staging::TStaged(parts.Command, addCrc, preset).Bytes();
    if (parts.Expectation) {
        row.Expected = CommandText::TrimControls(*parts.Expectation);
        // Parsing starts at the first character kept, so the column moves by what was trimmed: an
        // expectation at column 10 with one leading blank is parsed as starting at 11, and
        // messages still point into the original line.
        const auto [first, last] = CommandText::TrimmedBounds(*parts.Expectation);
        row.Expectation = Expect::TExpectation::Parse(
            std::string_view(*parts.Expectation).substr(first, last - first),
            parts.ExpectationColumn + first);
    }
    return row;
}

std::string NotWrittenReason(std::chrono::milliseconds waited) {
    return "the port had not written the command after " + Ms(waited) +
           " (the line may be held by flow control)";
}

std::string TSummary::Text() const {
    std::string text = std::to_string(Passed) + " passed, " + std::to_string(Failed) + " failed, " +
                       std::to_string(WithoutExpectation) + " without expectation";
    if (Errors > 0)
        text += ", " + std::to_string(Errors) + (Errors == 1 ? " port error" : " port errors");
    return text;
}

// The preset is held by reference and must outlive the run.
TRun::TRun(std::vector<TRow> rows, const CrcPresets::TCrcPreset& preset, TOptions options)
    : rows_(std::move(rows)), preset_(preset), options_(options) {}

// The round number passes Repeat when the last row of the last round is published; a Repeat of 0
// is over at once.
bool TRun::Over() const {
    return stopped_ || halted_ || rows_.empty() || round_ > options_.Repeat;
}

const TRow* TRun::Due() const {
    return !Over() && phase_ == TPhase::Due ? &rows_[index_] : nullptr;
}

// Clears what the previous row left. It also clears the write's end, so callers that know that
// time must set it afterwards. A row without an expectation gets no matcher, which is how later
// steps recognise it.
void TRun::Begin(TTime from) {
    phase_ = TPhase::Waiting;
    from_ = from;
    writtenAt_.reset();
    firstByte_.reset();
    reply_.clear();
    matcher_.reset();
    if (rows_[index_].Expectation)
        matcher_.emplace(*rows_[index_].Expectation, preset_);
}

void TRun::Sent(std::uint64_t number, TTime queuedAt) {
    if (!Due())
        return;
    ledger_.Sent(number, -1, queuedAt);
    number_ = number;
    listening_ = false;
    Begin(queuedAt);
}

void TRun::Listening(TTime at) {
    if (!Due())
        return;
    listening_ = true;
    Begin(at);
    // Nothing is written, so the start stands in for the write's end: the time-out runs from here
    // and the result can be published as soon as it settles.
    writtenAt_ = at;
}

void TRun::Refused(std::string reason, TTime at) {
    if (!Due())
        return;
    listening_ = true; // nothing went out, so no block is its reply
    Begin(at);
    writtenAt_ = at;
    Settle(TVerdict::Error, TFailure::None, std::move(reason), at);
}

void TRun::Written(std::uint64_t number, TTime at) {
    // The ledger hears of every write, even one that is not the current row's, because it also
    // times blocks that belong to no row.
    ledger_.Written(number, at);
    if (phase_ == TPhase::Due || listening_ || number != number_ || writtenAt_)
        return;
    writtenAt_ = at;
    // A row can settle before its write's end is reported; that report is then what releases the
    // result and the next row.
    if (phase_ == TPhase::Settled)
        Publish();
}

TPlacement TRun::Received(std::string_view block, TTime firstByte) {
    const std::optional<SendLedger::TOwner> owner = ledger_.Received(firstByte);
    TPlacement placement;
    if (owner)
        placement.SinceSend = owner->SinceWrite;
    const bool underWay = phase_ == TPhase::Waiting || phase_ == TPhase::Replying;
    // A block belongs to the latest send (or listening row) begun before its first byte.
    const bool ours =
        underWay &&
        (listening_ ? firstByte >= from_ : owner && owner->Number == number_ && firstByte >= from_);
    if (!ours || block.empty())
        return placement;
    if (phase_ == TPhase::Waiting) {
        // A first byte exactly at the deadline still counts, whereas TimePassed settles the row at
        // that same instant, so waiting blocks must be handled first.
        if (firstByte > WaitEnd()) {
            // Began after the time-out: the row had timed out by then.
            TimeOut(WaitEnd());
            return placement;
        }
        phase_ = TPhase::Replying;
        firstByte_ = firstByte;
    } else if (firstByte > QuietEnd() || firstByte > LongestEnd()) {
        // The reply had ended before this block began.
        TimePassed(firstByte);
        return placement;
    }
    // Set before judging, since Judge may publish the result and move index_ on to the next row.
    placement.Row = index_;
    lastBlock_ = firstByte;
    reply_.append(block);
    if (matcher_)
        matcher_->Add(block);
    // A verdict that more bytes cannot change settles the row now, without waiting for the pause;
    // blocks after that join no reply of this row.
    Judge(false, firstByte);
    return placement;
}

void TRun::Lost(std::string reason, TTime at) {
    if (phase_ == TPhase::Waiting || phase_ == TPhase::Replying)
        Settle(TVerdict::Error, TFailure::None, std::move(reason), at);
    // Still settled means the write's end was never reported. It will not be waited for any
    // longer, and a verdict reached earlier is kept.
    if (phase_ == TPhase::Settled)
        Publish();
}

void TRun::TimePassed(TTime now) {
    if (phase_ == TPhase::Waiting && now >= WaitEnd()) {
        TimeOut(WaitEnd());
    } else if (phase_ == TPhase::Replying) {
        // With a time-out of 1000 ms, a gap of 100 ms and a first byte at 0, a last block at 850
        // ends the reply at 950. One at 950 would end it at 1050, past the limit, so the limit at
        // 1000 decides instead. The deadline is passed on as the settling time, not the later
        // moment of this call.
        if (QuietEnd() <= LongestEnd() && now >= QuietEnd()) {
            Judge(true, QuietEnd());
        } else if (now >= LongestEnd()) {
            if (matcher_)
                Settle(TVerdict::Fail, TFailure::Timeout,
                       "the reply went on for " + Ms(options_.Timeout) + " with no pause of " +
                           Ms(options_.Gap),
                       LongestEnd());
            else
                Settle(TVerdict::NoExpectation, TFailure::None, {}, LongestEnd());
        }
    }
}

std::optional<TTime> TRun::Deadline() const {
    switch (phase_) {
    case TPhase::Waiting:
        return WaitEnd();
    case TPhase::Replying:
        return std::min(QuietEnd(), LongestEnd());
    case TPhase::Due:
    case TPhase::Settled:
        break;
    }
    // A due row waits for its owner and a settled one for its write's end, so no clock can move
    // either.
    return std::nullopt;
}

TTime TRun::WaitEnd() const {
    if (writtenAt_)
        return *writtenAt_ + options_.Timeout;
    // The write's end is not known yet: give it the line's time for the bytes.
    const auto bytes = static_cast<std::chrono::microseconds::rep>(rows_[index_].Bytes.size());
    // For 200 bytes at 1000 microseconds each and a time-out of 1000 ms, the wait ends 1200 ms
    // after queueing.
    return from_ + options_.ByteTime * bytes + options_.Timeout;
}

TTime TRun::QuietEnd() const {
    return lastBlock_ + options_.Gap;
}

TTime TRun::LongestEnd() const {
    // A reply that never pauses is judged once it has run as long as it had to begin.
    return firstByte_.value_or(from_) + options_.Timeout;
}

void TRun::TimeOut(TTime at) {
    if (!writtenAt_) {
        Settle(TVerdict::Fail, TFailure::Timeout,
               NotWrittenReason(std::chrono::duration_cast<std::chrono::milliseconds>(at - from_)),
               at);
        // Settle holds the result back while the write's end is unknown, so it is published here;
        // otherwise the run would wait for a report that may never come.
        Publish();
        return;
    }
    if (!matcher_) {
        Settle(TVerdict::NoExpectation, TFailure::None, {}, at);
        return;
    }
    // Nothing came: just what an expectation of silence (or of a lone *) asks for.
    if (matcher_->Now(true).Outcome == Expect::TOutcome::Match)
        Settle(TVerdict::Pass, TFailure::None, {}, at);
    else
        Settle(TVerdict::Fail, TFailure::Timeout, "no reply within " + Ms(options_.Timeout), at);
}

void TRun::Judge(bool ended, TTime at) {
    if (!matcher_) {
        // With nothing to compare against, only the reply's end settles the row, so all its bytes
        // are gathered first.
        if (ended)
            Settle(TVerdict::NoExpectation, TFailure::None, {}, at);
        return;
    }
    Expect::TMatch match = matcher_->Now(ended);
    switch (match.Outcome) {
    case Expect::TOutcome::Match:
        Settle(TVerdict::Pass, TFailure::None, {}, at);
        break;
    case Expect::TOutcome::Mismatch:
    case Expect::TOutcome::Short:
        Settle(TVerdict::Fail, TFailure::Mismatch, std::move(match.Reason), at);
        break;
    case Expect::TOutcome::BadCrc:
        Settle(TVerdict::Fail, TFailure::Crc, std::move(match.Reason), at);
        break;
    case Expect::TOutcome::Matching:
    case Expect::TOutcome::Incomplete:
        break;
    }
}

void TRun::Settle(TVerdict verdict, TFailure failure, std::string reason, TTime at) {
    phase_ = TPhase::Settled;
    pending_ = TResult{round_,
                       index_,
                       reply_,
                       verdict,
                       failure,
                       std::move(reason),
                       std::chrono::microseconds(0),
                       firstByte_.has_value()};
    // Until the write's end is known this is the time from the queueing.
    pending_.Elapsed = Since(from_, firstByte_.value_or(at));
    settledAt_ = at;
    if (writtenAt_)
        Publish();
}

void TRun::Publish() {
    if (phase_ != TPhase::Settled)
        return;
    // Replaces the provisional time from queueing. Without a reply the end is at least the write's
    // end, so a row settled before that moment gets zero.
    if (writtenAt_)
        pending_.Elapsed =
            Since(*writtenAt_, firstByte_.value_or(std::max(settledAt_, *writtenAt_)));
    const TVerdict verdict = pending_.Verdict;
    ++settled_;
    switch (verdict) {
    case TVerdict::Pass:
        ++summary_.Passed;
        break;
    case TVerdict::Fail:
        ++summary_.Failed;
        break;
    case TVerdict::NoExpectation:
        ++summary_.WithoutExpectation;
        break;
    case TVerdict::Error:
        ++summary_.Errors;
        break;
    }
    // Copied before the result is moved away, and kept apart from results_, so ForgetResults does
    // not lose it.
    if (!firstFailure_ && (verdict == TVerdict::Fail || verdict == TVerdict::Error))
        firstFailure_ = pending_;
    results_.push_back(std::move(pending_));
    pending_ = {};
    phase_ = TPhase::Due;
    reply_.clear();
    matcher_.reset();
    if (verdict == TVerdict::Error || (verdict == TVerdict::Fail && options_.StopOnFailure))
        halted_ = true;
    // Wrapping to 0 keeps Current() valid even after the last row. With three rows and a Repeat of
    // 1, the third makes index_ 0 and round_ 2, which ends the run.
    if (++index_ == rows_.size()) {
        index_ = 0;
        ++round_;
    }
}

// Going back to the due phase also discards a settled result still waiting for its write's end, as
// Publish acts only on a settled row.
void TRun::Stop() {
    stopped_ = true;
    phase_ = TPhase::Due;
    matcher_.reset();
}

} // namespace Run
