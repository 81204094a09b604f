#include "platform/TThread.h"

#include "platform/Exception.h"
#include "platform/Seam.h"
#include "platform/Sync.h"
#include "platform/posix/Internal.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

enum class Gate { Held, Run, Discard };

// One Windows priority step is five nice levels (about three times the CPU share), counted
// from the nice level the thread was created with, as Windows counts from the process's
// priority class.
void ApplyPriority(pid_t tid, int baseNice, int priority) {
    if (tid <= 0)
        return;
    const int nice = std::clamp(baseNice - 5 * priority, -20, 19);
    // Raising a priority needs privileges we may not have; the thread runs anyway.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

} // namespace

struct TThread::State {
    std::mutex mutex;
    std::condition_variable changed;
    Gate gate = Gate::Held;
    bool running = false; // the thread has recorded its tid and waits at the gate
    pid_t tid = 0;
    int baseNice = 0; // inherited from the creating thread
    int priority = THREAD_PRIORITY_NORMAL;
    DWORD id = 0;
    HANDLE handle = nullptr;
    std::shared_ptr<posix::Event> ended;
    std::shared_ptr<posix::ThreadQueue> queue;
    std::thread thread;
};

TThread::TThread(bool createSuspended) : state_(std::make_unique<State>()) {
    using namespace posix;
    // Execute cannot run before the derived object is built, so a thread always waits
    // for Start(); a caller that meant it to run at once would silently hang instead.
    if (!createSuspended)
        throw Exception("A thread must be created suspended and started with Start()");
    if (seam::Refused(seam::Refusal::NewThread))
        throw Exception("Cannot create thread: injected fault");
    State& s = *state_;
    s.id = NewThreadId();
    s.queue = ThreadQueue::Create(s.id);
    if (!s.queue)
        throw Exception(std::string("Cannot create thread queue: ") + std::strerror(errno));
    s.handle = CreateInternalEvent(true, false, &s.ended);
    if (!s.handle)
        throw Exception(std::string("Cannot create thread handle: ") + std::strerror(errno));
    RegisterQueue(s.queue);
    try {
        s.thread = std::thread([this, &s] {
            AdoptThreadIdentity(s.id, s.queue);
            Gate gate;
            {
                std::unique_lock lock(s.mutex);
                s.tid = static_cast<pid_t>(::syscall(SYS_gettid));
                errno = 0;
                const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(s.tid));
                s.baseNice = nice == -1 && errno != 0 ? 0 : nice;
                s.running = true;
                s.changed.notify_all();
                s.changed.wait(lock, [&] { return s.gate != Gate::Held; });
                gate = s.gate;
            }
            if (gate == Gate::Run) {
                try {
                    Execute();
                } catch (...) {
                    // A worker that throws has simply ended; nothing may cross threads.
                }
                DoTerminate();
            }
            ReleaseCurrentThreadQueue();
            s.ended->Set();
        });
    } catch (const std::system_error& e) {
        UnregisterQueue(s.id);
        s.queue->Kill();
        CloseHandle(s.handle);
        throw Exception(std::string("Cannot create thread: ") + e.what());
    }
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&] { return s.running; });
}

TThread::~TThread() {
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        if (s.gate == Gate::Held)
            s.gate = Gate::Discard;
    }
    s.changed.notify_all();
    if (s.thread.joinable())
        s.thread.join();
    CloseHandle(s.handle);
}

void TThread::Start() {
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        if (s.gate != Gate::Held)
            return;
        s.gate = Gate::Run;
    }
    s.changed.notify_all();
}

void TThread::SetPriority(int priority) {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    s.priority = priority;
    ApplyPriority(s.tid, s.baseNice, priority);
}

int TThread::Priority() const {
    std::lock_guard lock(state_->mutex);
    return state_->priority;
}

DWORD TThread::ThreadID() const {
    return state_->id;
}

HANDLE TThread::Handle() const {
    return state_->handle;
}

} // namespace platform
