/*
 * Implements events as a flag under a mutex, with an eventfd that follows the flag only while
 * someone sleeps, so setting an event nobody sleeps on needs no system call. A waiter tries
 * TryAcquire, gets the descriptor to sleep on from BeginSleep, and calls EndSleep when done. Each
 * event also lists the port operations bound to it, under a mutex of its own.
 */
#include "platform/Seam.h"
#include "platform/Sync.h"
#include "platform/posix/Internal.h"

#include <algorithm>
#include <cerrno>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {
namespace posix {

std::shared_ptr<Event> Event::Create(bool manualReset, bool initialState) {
    const int fd = ::eventfd(initialState ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
    // errno is left as eventfd set it, for CreateInternalEvent to translate.
    if (fd < 0)
        return nullptr;
    return std::make_shared<Event>(fd, manualReset, initialState);
}

Event::~Event() {
    ::close(fd_);
}

// The caller holds stateMutex_. The mirrored_ flag keeps repeated Sets from adding to the
// eventfd's counter.
void Event::Mirror() {
    if (mirrored_)
        return;
    mirrored_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}

// Needs stateMutex_ as well. One read takes the whole counter back to zero, so the descriptor
// stops being readable.
void Event::Unmirror() {
    if (!mirrored_)
        return;
    mirrored_ = false;
    std::uint64_t value = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd_, &value, sizeof value);
}

void Event::Set() {
    std::lock_guard lock(stateMutex_);
    sets_.fetch_add(1, std::memory_order_release);
    // The flag is raised and the sleepers counted under the mutex that BeginSleep also takes.
    // Whichever comes second sees the other's change, so no wake-up is lost between them.
    signalled_ = true;
    if (sleepers_.load(std::memory_order_relaxed) > 0)
        Mirror();
}

void Event::Reset() {
    std::lock_guard lock(stateMutex_);
    signalled_ = false;
    Unmirror();
}

// Pairs with the release increment in Set: once the load sees that count, what the setting thread
// wrote before Set is visible here.
void Event::Acquired() {
    (void)sets_.load(std::memory_order_acquire);
}

// A manual-reset event stays signalled, so every caller succeeds until Reset.
bool Event::TryAcquire() {
    std::lock_guard lock(stateMutex_);
    if (!signalled_)
        return false;
    if (!manualReset_) {
        // One waiter wins; the eventfd goes quiet with the state.
        signalled_ = false;
        Unmirror();
    }
    Acquired();
    return true;
}

int Event::BeginSleep() {
    std::lock_guard lock(stateMutex_);
    sleepers_.fetch_add(1, std::memory_order_relaxed);
    // Set between the caller's last test and now, while nobody slept.
    if (signalled_)
        Mirror();
    return fd_;
}

// Without the lock: a sleeper woken by Set would otherwise queue up behind the setter
// still inside its write(). A Set that still counts this sleeper only mirrors once more.
void Event::EndSleep() {
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
}

void Event::Bind(const std::shared_ptr<Port>& port, OpKind kind) {
    std::lock_guard lock(bindMutex_);
    bindings_.push_back(Binding{port, kind});
}

// Removes all bindings of this kind for the port, and those of the same kind whose port no longer
// exists.
void Event::Unbind(const Port* port, OpKind kind) {
    std::lock_guard lock(bindMutex_);
    std::erase_if(bindings_, [&](const Binding& b) {
        const auto bound = b.port.lock();
        return b.kind == kind && (!bound || bound.get() == port);
    });
}

bool Event::HasBindings() const {
    std::lock_guard lock(bindMutex_);
    return !bindings_.empty();
}

void Event::AppendBindings(std::vector<Binding>& out) const {
    std::lock_guard lock(bindMutex_);
    out.insert(out.end(), bindings_.begin(), bindings_.end());
}

// The handle is the result; event, if given, also receives the object itself, which spares the
// caller a lookup.
HANDLE CreateInternalEvent(bool manualReset, bool initialState, std::shared_ptr<Event>* event) {
    auto created = Event::Create(manualReset, initialState);
    if (!created) {
        SetLastError(ErrorFromErrno(errno));
        return nullptr;
    }
    if (event)
        *event = created;
    return InsertHandle(std::move(created));
}

} // namespace posix

HANDLE CreateEventA(void* /*securityAttributes*/, BOOL manualReset, BOOL initialState,
                    const char* name) {
    using namespace posix;
    if (name && *name) {
        // Named events are shared between processes on Windows; nothing here needs that.
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (seam::Refused(seam::Refusal::NewEvent)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return CreateInternalEvent(manualReset != FALSE, initialState != FALSE, nullptr);
}

BOOL SetEvent(HANDLE handle) {
    const auto event = posix::Lookup<posix::Event>(handle);
    if (!event)
        return posix::Fail(ERROR_INVALID_HANDLE);
    event->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
    const auto event = posix::Lookup<posix::Event>(handle);
    if (!event)
        return posix::Fail(ERROR_INVALID_HANDLE);
    event->Reset();
    return TRUE;
}

} // namespace platform
