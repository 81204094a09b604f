/*
 * Keeps one process-wide table of port reads and writes in flight, and of line-event waits that no
 * driver is serving. TrackPending enters a read or write, Untrack or ForgetPort takes it out, and
 * CancelPending works on copies and leaves the entries where they are. Quiet waits are ended by
 * hand, by filling in the caller's record and setting its event. One mutex guards both lists and
 * is released before anything is waited for or signalled.
 */
#include "platform/win32/Internal.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace platform::win32 {

namespace {

constexpr ULONG_PTR kStatusSuccess = 0;
constexpr ULONG_PTR kStatusPending = 0x103;
constexpr ULONG_PTR kStatusCancelled = 0xC0000120;

struct Pending {
    platform::HANDLE port;
    platform::OVERLAPPED* overlapped;
    PendingKind kind;
};

struct QuietWait {
    platform::HANDLE port;
    platform::DWORD* mask;
    platform::OVERLAPPED* overlapped;
};

struct Table {
    std::mutex mutex;
    std::vector<Pending> pending;
    std::vector<QuietWait> quiet;
};

// Allocated once and never freed, so a thread still running at process exit finds a live mutex.
Table& TheTable() {
    static auto* table = new Table;
    return *table;
}

// The table's bookkeeping must not disturb the error the caller is about to read.
class KeepLastError {
public:
    KeepLastError() : error_(::GetLastError()) {}
    ~KeepLastError() { ::SetLastError(error_); }

private:
    ::DWORD error_;
};

// The system writes the record's status when the operation ends, from another thread.
bool Still(const platform::OVERLAPPED* overlapped) {
    // Volatile forces a fresh read on each call; otherwise the loop in CancelPending could spin on
    // an old value.
    const volatile ULONG_PTR& status = overlapped->Internal;
    return status == kStatusPending;
}

// The event is set last, because a woken waiter may read or reuse the mask and the record at once.
void Complete(const QuietWait& wait, bool aborted) {
    *wait.mask = 0;
    wait.overlapped->InternalHigh = 0;
    wait.overlapped->Internal = aborted ? kStatusCancelled : kStatusSuccess;
    ::SetEvent(Native(wait.overlapped->hEvent));
}

// The caller holds the mutex. Entries are removed as they are taken, so two threads ending the
// same port cannot both complete one wait.
std::vector<QuietWait> TakeQuietWaits(Table& table, platform::HANDLE port) {
    std::vector<QuietWait> taken;
    std::erase_if(table.quiet, [&](const QuietWait& w) {
        if (w.port != port)
            return false;
        taken.push_back(w);
        return true;
    });
    return taken;
}

} // namespace

void TrackPending(platform::HANDLE port, platform::OVERLAPPED* overlapped, PendingKind kind) {
    KeepLastError keep;
    auto& table = TheTable();
    std::lock_guard lock(table.mutex);
    // A reused record replaces its old entry: a read followed by a write on the same record leaves
    // only the write.
    std::erase_if(table.pending, [&](const Pending& p) { return p.overlapped == overlapped; });
    table.pending.push_back(Pending{port, overlapped, kind});
}

void Untrack(platform::OVERLAPPED* overlapped) {
    KeepLastError keep;
    auto& table = TheTable();
    std::lock_guard lock(table.mutex);
    std::erase_if(table.pending, [&](const Pending& p) { return p.overlapped == overlapped; });
}

// The records must outlive this call, which reads them after the mutex is released.
void CancelPending(platform::HANDLE port, PendingKind kind) {
    KeepLastError keep;
    std::vector<Pending> cancelled;
    {
        auto& table = TheTable();
        std::lock_guard lock(table.mutex);
        for (const Pending& p : table.pending)
            if (p.port == port && p.kind == kind)
                cancelled.push_back(p);
    }
    // As Windows' purge, return once they have ended. Wine does not find an operation
    // that is moving bytes at that moment (ERROR_NOT_FOUND while it is still pending), so
    // it is asked again until the record shows an end, for a second at most.
    for (const Pending& p : cancelled) {
        const ::HANDLE done = Native(p.overlapped->hEvent);
        for (int attempt = 0; attempt < 200 && Still(p.overlapped); ++attempt) {
            ::CancelIoEx(Native(port), Native(p.overlapped));
            // With no event there is nothing to wait on, so such an operation is asked to cancel
            // just once.
            if (!done || ::WaitForSingleObject(done, 5) == WAIT_OBJECT_0)
                break;
        }
    }
}

void StartQuietEventWait(platform::HANDLE port, platform::DWORD* mask,
                         platform::OVERLAPPED* overlapped) {
    // Filled in before the wait is listed: once listed, another thread may complete it, and a
    // later pending status would overwrite that result.
    overlapped->Internal = kStatusPending;
    overlapped->InternalHigh = 0;
    ::ResetEvent(Native(overlapped->hEvent));
    auto& table = TheTable();
    std::lock_guard lock(table.mutex);
    table.quiet.push_back(QuietWait{port, mask, overlapped});
}

void EndQuietEventWaits(platform::HANDLE port, bool aborted) {
    KeepLastError keep;
    std::vector<QuietWait> ended;
    {
        auto& table = TheTable();
        std::lock_guard lock(table.mutex);
        ended = TakeQuietWaits(table, port);
    }
    for (const QuietWait& wait : ended)
        Complete(wait, aborted);
}

void ForgetPort(platform::HANDLE port) {
    KeepLastError keep;
    std::vector<QuietWait> ended;
    {
        auto& table = TheTable();
        std::lock_guard lock(table.mutex);
        ended = TakeQuietWaits(table, port);
        // Dropped without cancelling. The system may give the same handle value to a port opened
        // later, which would otherwise inherit these entries.
        std::erase_if(table.pending, [&](const Pending& p) { return p.port == port; });
    }
    for (const QuietWait& wait : ended)
        Complete(wait, true);
}

} // namespace platform::win32
