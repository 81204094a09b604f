#include "platform/Sync.h"
#include "platform/posix/Internal.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {
namespace posix {

std::shared_ptr<Event> Event::Create(bool manualReset, bool initialState) {
    const int fd = ::eventfd(initialState ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        return nullptr;
    return std::make_shared<Event>(fd, manualReset);
}

Event::~Event() {
    ::close(fd_);
}

void Event::Set() {
    sets_.fetch_add(1, std::memory_order_release);
    const std::uint64_t one = 1;
    // Only fails when the counter is already near its top: it is signalled then anyway.
    [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}

void Event::Reset() {
    std::uint64_t value = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd_, &value, sizeof value);
}

void Event::Acquired() {
    (void)sets_.load(std::memory_order_acquire);
}

bool Event::TryAcquire() {
    if (manualReset_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
            Acquired();
            return true;
        }
        return false;
    }
    // Reading an eventfd takes its whole count at once: one waiter wins.
    std::uint64_t value = 0;
    if (::read(fd_, &value, sizeof value) == sizeof value) {
        Acquired();
        return true;
    }
    return false;
}

void Event::Bind(const std::shared_ptr<Port>& port, OpKind kind) {
    std::lock_guard lock(bindMutex_);
    bindings_.push_back(Binding{port, kind});
}

void Event::Unbind(const Port* port, OpKind kind) {
    std::lock_guard lock(bindMutex_);
    std::erase_if(bindings_, [&](const Binding& b) {
        const auto bound = b.port.lock();
        return b.kind == kind && (!bound || bound.get() == port);
    });
}

std::vector<Binding> Event::Bindings() const {
    std::lock_guard lock(bindMutex_);
    return bindings_;
}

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
    if (TakeInjectedEventFault()) {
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
