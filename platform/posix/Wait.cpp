#include "platform/Seam.h"
#include "platform/Sync.h"
#include "platform/posix/Internal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <poll.h>
#include <thread>

namespace platform {
namespace posix {

namespace {

struct BoundOp {
    std::shared_ptr<Port> port;
    OpKind kind;
    short revents = 0; // what the last poll saw on its descriptor
    int pollIndex = -1;
    std::optional<Clock::time_point> deadline{}; // when it asked to be looked at again
};

struct Lists {
    std::vector<BoundOp> ops;
    std::vector<BoundOp> previous; // the last round's, with what its poll saw
    std::vector<std::pair<std::size_t, PollRequest>> requests;
    std::vector<pollfd> fds;
    std::vector<Binding> bindings;
    void Clear() {
        ops.clear();
        previous.clear();
        requests.clear();
        fds.clear();
        bindings.clear();
    }
};

int MillisecondsUntil(Clock::time_point when, Clock::time_point now) {
    if (when <= now)
        return 0;
    // Round up: waking a little early would only spin round again.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
    return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

} // namespace

// Operations make progress only here, on the waiting thread: an operation whose event
// nobody waits on is picked up by the next wait on that event.
DWORD WaitForEvents(std::span<const std::shared_ptr<Event>> events, DWORD milliseconds,
                    ThreadQueue* queue) {
    // A look without waiting at events no operation is bound to, such as a thread's stop
    // event between two blocks: nothing to advance, so no lists to build.
    if (milliseconds == 0 && !queue &&
        std::none_of(events.begin(), events.end(),
                     [](const auto& e) { return e->HasBindings(); })) {
        for (std::size_t i = 0; i < events.size(); ++i)
            if (events[i]->TryAcquire())
                return WAIT_OBJECT_0 + static_cast<DWORD>(i);
        return WAIT_TIMEOUT;
    }
    const bool forever = milliseconds == INFINITE;
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(forever ? 0 : milliseconds);
    // The lists live with the thread, so that a wait allocates nothing once it has run:
    // a writer waits once for every block it writes. Emptied again on the way out, so
    // that no port is kept alive by them.
    thread_local Lists lists;
    struct Empty {
        Lists& lists;
        ~Empty() { lists.Clear(); }
    } const empty{lists};
    auto& [ops, previous, requests, fds, bindings] = lists;
    for (;;) {
        const auto now = Clock::now();
        ops.clear();
        bindings.clear();
        for (const auto& event : events)
            event->AppendBindings(bindings);
        for (const auto& binding : bindings) {
            auto port = binding.port.lock();
            if (!port)
                continue;
            const bool seen = std::any_of(ops.begin(), ops.end(), [&](const BoundOp& op) {
                return op.port == port && op.kind == binding.kind;
            });
            if (seen)
                continue;
            BoundOp op{std::move(port), binding.kind};
            for (const auto& old : previous)
                if (old.port == op.port && old.kind == op.kind)
                    op.revents = old.revents;
            ops.push_back(std::move(op));
        }

        std::optional<Clock::time_point> wake;
        if (!forever)
            wake = deadline;
        requests.clear();
        for (std::size_t i = 0; i < ops.size(); ++i) {
            const PollRequest request = ops[i].port->Advance(ops[i].kind, now, ops[i].revents);
            ops[i].deadline = request.deadline;
            if (request.deadline && (!wake || *request.deadline < *wake))
                wake = request.deadline;
            if (request.fd >= 0)
                requests.emplace_back(i, request);
        }

        for (std::size_t i = 0; i < events.size(); ++i)
            if (events[i]->TryAcquire())
                return WAIT_OBJECT_0 + static_cast<DWORD>(i);
        if (queue)
            queue->ClearDoorbell();
        if (queue && queue->HasMessages())
            return WAIT_OBJECT_0 + static_cast<DWORD>(events.size());
        if (!forever && now >= deadline)
            return WAIT_TIMEOUT;

        fds.clear();
        for (const auto& event : events)
            fds.push_back(pollfd{event->BeginSleep(), POLLIN, 0});
        if (queue)
            fds.push_back(pollfd{queue->Descriptor(), POLLIN, 0});
        for (const auto& [index, request] : requests) {
            ops[index].pollIndex = static_cast<int>(fds.size());
            fds.push_back(pollfd{request.fd, request.events, 0});
        }
        const int timeout = wake ? MillisecondsUntil(*wake, now) : -1;
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        for (const auto& event : events)
            event->EndSleep();
        if (ready < 0 && errno != EINTR) {
            SetLastError(ErrorFromErrno(errno));
            return WAIT_FAILED;
        }
        const auto woke = Clock::now();
        for (auto& op : ops) {
            op.revents = (ready > 0 && op.pollIndex >= 0) ? fds[op.pollIndex].revents : 0;
            if (op.revents != 0 || (op.deadline && woke >= *op.deadline))
                seam::PortWoke(op.port.get());
        }
        std::swap(previous, ops);
    }
}

namespace {

// Room for up to Capacity events. The small size serves the usual waits (a thread's stop
// check before every block, a write's wait): making and dropping 64 empty pointers each
// time cost more than the rest of such a wait.
template <std::size_t Capacity>
DWORD LookUpAndWait(DWORD count, const HANDLE* handles, DWORD milliseconds, ThreadQueue* queue) {
    std::array<std::shared_ptr<Event>, Capacity> events;
    for (DWORD i = 0; i < count; ++i) {
        events[i] = Lookup<Event>(handles[i]);
        if (!events[i]) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    }
    return WaitForEvents(std::span(events.data(), count), milliseconds, queue);
}

// The most events the component's own waits name at once.
constexpr DWORD kUsualWaitSize = 4;

DWORD WaitOnHandles(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                    ThreadQueue* queue) {
    if (waitAll) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return WAIT_FAILED;
    }
    if (count > MAXIMUM_WAIT_OBJECTS || (count > 0 && !handles) || (count == 0 && !queue)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    if (count <= kUsualWaitSize)
        return LookUpAndWait<kUsualWaitSize>(count, handles, milliseconds, queue);
    return LookUpAndWait<MAXIMUM_WAIT_OBJECTS>(count, handles, milliseconds, queue);
}

} // namespace
} // namespace posix

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    return posix::WaitOnHandles(1, &object, FALSE, milliseconds, nullptr);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    if (count == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    return posix::WaitOnHandles(count, handles, waitAll, milliseconds, nullptr);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                DWORD milliseconds, DWORD wakeMask) {
    const auto queue = posix::CurrentQueue(true);
    if (!queue) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return WAIT_FAILED;
    }
    if (wakeMask == 0) {
        if (count == 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
        return posix::WaitOnHandles(count, handles, waitAll, milliseconds, nullptr);
    }
    return posix::WaitOnHandles(count, handles, waitAll, milliseconds, queue.get());
}

void Sleep(DWORD milliseconds) {
    if (milliseconds == INFINITE) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace platform
