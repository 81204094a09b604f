/*
 * Gives each thread a message queue and each window a handler, in the manner of Windows messages.
 * A post finds its queue through the shared registry, appends the message and rings an eventfd if
 * the queue was empty, so that the owner can wait on a descriptor. The owner takes messages off
 * with Peek and runs window handlers on its own thread. Peek takes the registry lock while holding
 * the queue's lock, so a queue's method must never be called with the registry lock held.
 */
#include "platform/Messages.h"

#include "platform/Sync.h"
#include "platform/posix/Internal.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <sys/eventfd.h>
#include <unistd.h>
#include <unordered_map>

namespace platform {
namespace posix {

namespace {

struct Window {
    TWndMethod method;
    // Weak, so a window that outlives its thread doesn't keep the queue alive; posting to it then
    // fails as an invalid window.
    std::weak_ptr<ThreadQueue> queue;
    DWORD ownerThread;
};

struct Registry {
    // Lookups, made for every posted and dispatched message, share the lock.
    std::shared_mutex mutex;
    std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> queues;
    std::unordered_map<std::uintptr_t, std::shared_ptr<Window>> windows;
    std::uintptr_t nextWindow = 0x10000;
};

Registry& TheRegistry() {
    // Never deleted, so a thread that ends during process exit can still unregister its queue.
    static auto* registry = new Registry;
    return *registry;
}

// Starts at 1 because an id of 0 in CurrentThread means none has been given yet.
std::atomic<DWORD> nextThreadId{1};

// The calling thread's identity; its queue goes away with the thread.
struct CurrentThread {
    DWORD id = 0;
    std::shared_ptr<ThreadQueue> queue;
    ~CurrentThread() { ReleaseCurrentThreadQueue(); }
};
thread_local CurrentThread current;

std::shared_ptr<Window> FindWindow(HWND window) {
    auto& registry = TheRegistry();
    std::shared_lock lock(registry.mutex);
    const auto it = registry.windows.find(reinterpret_cast<std::uintptr_t>(window));
    return it == registry.windows.end() ? nullptr : it->second;
}

// A window of -1 selects thread messages only, and null selects everything. The filter range
// includes both ends, and 0 with 0 turns it off.
bool Matches(const MSG& message, HWND window, UINT filterMin, UINT filterMax) {
    if (window == reinterpret_cast<HWND>(-1)) {
        if (message.hwnd)
            return false;
    } else if (window && message.hwnd != window) {
        return false;
    }
    return (filterMin == 0 && filterMax == 0) ||
           (message.message >= filterMin && message.message <= filterMax);
}

} // namespace

std::shared_ptr<ThreadQueue> ThreadQueue::Create(DWORD threadId) {
    // Non-blocking, so ClearDoorbell returns at once when nobody has rung.
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        return nullptr;
    return std::make_shared<ThreadQueue>(fd, threadId);
}

ThreadQueue::~ThreadQueue() {
    ::close(fd_);
}

DWORD ThreadQueue::Post(const MSG& message) {
    std::unique_lock lock(mutex_);
    if (dead_)
        return message.hwnd ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_THREAD_ID;
    // Only thread messages count against the limit: a window's notifications are never
    // refused, so a slow owner cannot make a reader lose data.
    if (!message.hwnd) {
        if (threadMessages_ >= THREAD_QUEUE_LIMIT)
            return ERROR_NOT_ENOUGH_QUOTA;
        ++threadMessages_;
    }
    messages_.push_back(message);
    // With more than one message waiting, the post that found the queue empty has already rung.
    // Three posts to an empty queue ring once, for the first.
    if (messages_.size() > 1)
        return ERROR_SUCCESS;
    lock.unlock();
    // Rung outside the lock: the woken owner's first look at the queue must not have to
    // wait for this thread to leave it.
    Ring();
    return ERROR_SUCCESS;
}

void ThreadQueue::Ring() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}

void ThreadQueue::ClearDoorbell() {
    std::uint64_t value = 0;
    // One read sets the eventfd's counter back to zero, however many rings had added up.
    [[maybe_unused]] const ssize_t n = ::read(fd_, &value, sizeof value);
}

// Takes the oldest message that matches; those the filter passes over keep their place. Dropping a
// message for a vanished window leaves threadMessages_ alone, since only messages without a window
// are counted.
bool ThreadQueue::Peek(MSG* message, HWND window, UINT filterMin, UINT filterMax, bool remove) {
    std::lock_guard lock(mutex_);
    for (auto it = messages_.begin(); it != messages_.end();) {
        // A message for a window that has gone is dropped, never delivered.
        if (it->hwnd && !FindWindow(it->hwnd)) {
            it = messages_.erase(it);
            continue;
        }
        if (!Matches(*it, window, filterMin, filterMax)) {
            ++it;
            continue;
        }
        *message = *it;
        if (remove) {
            if (!it->hwnd)
                --threadMessages_;
            // Nearly always the first: popping it skips the general erase's position
            // arithmetic, which the writer's per-block profile showed.
            if (it == messages_.begin())
                messages_.pop_front();
            else
                messages_.erase(it);
        }
        return true;
    }
    return false;
}

bool ThreadQueue::HasMessages() const {
    std::lock_guard lock(mutex_);
    return !messages_.empty();
}

// A poster that found the window before it was deallocated may still add a message after this
// runs. Peek's own window check catches that one.
void ThreadQueue::DropWindow(HWND window) {
    std::lock_guard lock(mutex_);
    std::erase_if(messages_, [&](const MSG& m) { return m.hwnd == window; });
}

void ThreadQueue::Kill() {
    std::lock_guard lock(mutex_);
    // Set under the lock that Post takes, so a poster still holding the queue gets an error
    // instead of leaving a message nobody will read.
    dead_ = true;
    messages_.clear();
    threadMessages_ = 0;
}

DWORD NewThreadId() {
    return nextThreadId.fetch_add(1);
}

void RegisterQueue(const std::shared_ptr<ThreadQueue>& queue) {
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.queues[queue->ThreadId()] = queue;
}

void UnregisterQueue(DWORD threadId) {
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.queues.erase(threadId);
}

// Sets only the calling thread's own record. Other threads can't post to the queue by thread id
// until RegisterQueue has listed it.
void AdoptThreadIdentity(DWORD threadId, std::shared_ptr<ThreadQueue> queue) {
    current.id = threadId;
    current.queue = std::move(queue);
}

void ReleaseCurrentThreadQueue() {
    if (!current.queue)
        return;
    // Unregistered first, so new posters stop finding the queue; Kill then turns away those that
    // already hold it.
    UnregisterQueue(current.queue->ThreadId());
    current.queue->Kill();
    current.queue.reset();
}

// Without create, a thread that has no queue gets null. A failed creation also gives null and
// leaves nothing behind, so the next call tries again.
std::shared_ptr<ThreadQueue> CurrentQueue(bool create) {
    if (!current.queue && create) {
        current.queue = ThreadQueue::Create(GetCurrentThreadId());
        if (current.queue)
            RegisterQueue(current.queue);
    }
    return current.queue;
}

} // namespace posix

DWORD GetCurrentThreadId() {
    // Ids are handed out on first use and are not the kernel's thread ids.
    if (posix::current.id == 0)
        posix::current.id = posix::NewThreadId();
    return posix::current.id;
}

HWND AllocateHWnd(TWndMethod method) {
    using namespace posix;
    const auto queue = CurrentQueue(true);
    if (!queue) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto window = std::make_shared<Window>(Window{std::move(method), queue, GetCurrentThreadId()});
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    // Counts up and doesn't reuse a freed handle, so a stale one isn't taken for a newer window.
    // The first handle is 0x10002.
    registry.nextWindow += 2;
    registry.windows.emplace(registry.nextWindow, std::move(window));
    return reinterpret_cast<HWND>(registry.nextWindow);
}

void DeallocateHWnd(HWND window) {
    using namespace posix;
    // Declared outside the block so that the handler, and whatever it captured, is destroyed after
    // the registry lock is released.
    std::shared_ptr<Window> gone;
    {
        auto& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        const auto it = registry.windows.find(reinterpret_cast<std::uintptr_t>(window));
        if (it == registry.windows.end())
            return;
        gone = std::move(it->second);
        registry.windows.erase(it);
    }
    if (const auto queue = gone->queue.lock())
        queue->DropWindow(window);
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    using namespace posix;
    const auto target = FindWindow(window);
    const auto queue = target ? target->queue.lock() : nullptr;
    if (!queue)
        return Fail(ERROR_INVALID_WINDOW_HANDLE);
    const DWORD error = queue->Post(MSG{window, message, wParam, lParam, 0});
    return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    using namespace posix;
    // The shared pointer is copied out under the lock, which keeps the queue alive for Post even
    // if its thread ends meanwhile.
    std::shared_ptr<ThreadQueue> queue;
    {
        auto& registry = TheRegistry();
        std::shared_lock lock(registry.mutex);
        const auto it = registry.queues.find(threadId);
        if (it != registry.queues.end())
            queue = it->second;
    }
    if (!queue)
        return Fail(ERROR_INVALID_THREAD_ID);
    const DWORD error = queue->Post(MSG{nullptr, message, wParam, lParam, 0});
    return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

BOOL PeekMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeMessage) {
    using namespace posix;
    if (!msg)
        return Fail(ERROR_INVALID_PARAMETER);
    const auto queue = CurrentQueue(true);
    if (!queue)
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    return queue->Peek(msg, window, filterMin, filterMax, (removeMessage & PM_REMOVE) != 0) ? TRUE
                                                                                            : FALSE;
}

// There are no keyboard messages to turn into characters.
BOOL TranslateMessage(const MSG* /*msg*/) {
    return FALSE;
}

LRESULT DispatchMessageA(const MSG* msg) {
    using namespace posix;
    if (!msg || !msg->hwnd)
        return 0;
    // Held for the call: the handler may deallocate its own window.
    const auto window = FindWindow(msg->hwnd);
    // Handlers run only on the thread that allocated the window; a call from another thread
    // returns 0 without running it.
    if (!window || window->ownerThread != GetCurrentThreadId() || !window->method)
        return 0;
    TMessage message{msg->message, msg->wParam, msg->lParam, 0};
    window->method(message);
    return message.Result;
}

int ThreadQueueDescriptor() {
    const auto queue = posix::CurrentQueue(true);
    return queue ? queue->Descriptor() : -1;
}

// The time is checked after each handler, so a slice of 0 still dispatches one message. INFINITE
// runs until the queue is empty. Thread messages are taken off too, but DispatchMessageA does
// nothing with them.
void DispatchPendingMessages(DWORD sliceMilliseconds) {
    const auto queue = posix::CurrentQueue(true);
    if (!queue)
        return;
    const auto end = posix::Clock::now() + std::chrono::milliseconds(sliceMilliseconds);
    // One message at a time, taken off before its handler runs: a handler may post,
    // close ports or dispatch again without upsetting this loop.
    queue->ClearDoorbell();
    MSG msg;
    while (queue->Peek(&msg, nullptr, 0, 0, true)) {
        DispatchMessageA(&msg);
        if (sliceMilliseconds != INFINITE && posix::Clock::now() >= end) {
            // A poster rings only an empty queue: the rest needs its own ring.
            if (queue->HasMessages())
                queue->Ring();
            return;
        }
    }
}

} // namespace platform
