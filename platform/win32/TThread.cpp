#include "platform/Exception.h"
#include "platform/win32/Internal.h"

#include <atomic>
#include <process.h>
#include <string>

namespace platform {

namespace {

enum Gate : int { Held, Run, Discard };

} // namespace

struct TThread::State {
    TThread* self = nullptr;
    ::HANDLE thread = nullptr;
    ::HANDLE ready = nullptr; // the thread has its message queue
    ::HANDLE go = nullptr;    // Start() or the destructor has decided the gate
    std::atomic<int> gate{Held};
    std::atomic<int> priority{THREAD_PRIORITY_NORMAL};
    unsigned id = 0;

    static unsigned __stdcall Main(void* argument) {
        auto& s = *static_cast<State*>(argument);
        // A thread has no message queue until it first asks for one; making it here,
        // before the creator is released, lets posts reach the thread before Start().
        ::MSG msg;
        ::PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        ::SetEvent(s.ready);
        ::WaitForSingleObject(s.go, INFINITE);
        if (s.gate.load() == Run) {
            try {
                s.self->Execute();
            } catch (...) {
                // A worker that throws has simply ended; nothing may cross threads.
            }
            s.self->DoTerminate();
        }
        return 0;
    }

    ~State() {
        for (::HANDLE h : {thread, ready, go})
            if (h)
                ::CloseHandle(h);
    }
};

TThread::TThread(bool createSuspended) : state_(std::make_unique<State>()) {
    // Execute cannot run before the derived object is built, so a thread always waits
    // for Start(); a caller that meant it to run at once would silently hang instead.
    if (!createSuspended)
        throw Exception("A thread must be created suspended and started with Start()");
    if (seam::Refused(seam::Refusal::NewThread))
        throw Exception("Cannot create thread: injected fault");
    State& s = *state_;
    s.self = this;
    s.ready = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    s.go = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!s.ready || !s.go)
        throw Exception("Cannot create thread: error " + std::to_string(::GetLastError()));
    // _beginthreadex rather than CreateThread, so that the C run-time knows the thread.
    const auto handle = ::_beginthreadex(nullptr, 0, &State::Main, &s, 0, &s.id);
    if (handle == 0)
        throw Exception("Cannot create thread: error " + std::to_string(::GetLastError()));
    s.thread = reinterpret_cast<::HANDLE>(handle);
    ::WaitForSingleObject(s.ready, INFINITE);
}

TThread::~TThread() {
    State& s = *state_;
    int held = Held;
    s.gate.compare_exchange_strong(held, Discard);
    ::SetEvent(s.go);
    ::WaitForSingleObject(s.thread, INFINITE);
}

void TThread::Start() {
    State& s = *state_;
    int held = Held;
    if (s.gate.compare_exchange_strong(held, Run))
        ::SetEvent(s.go);
}

void TThread::SetPriority(int priority) {
    state_->priority = priority;
    ::SetThreadPriority(state_->thread, priority);
}

int TThread::Priority() const {
    return state_->priority;
}

DWORD TThread::ThreadID() const {
    return state_->id;
}

HANDLE TThread::Handle() const {
    return state_->thread;
}

} // namespace platform
