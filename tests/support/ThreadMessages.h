// Small helpers for the tests that run against either backend.
#pragma once

#include "platform/Messages.h"
#include "platform/Sync.h"
#include "platform/TThread.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace backendtest {

using namespace platform;

// A TThread whose Execute runs a function.
class LambdaThread : public TThread {
public:
    explicit LambdaThread(std::function<void()> body) : TThread(true), body_(std::move(body)) {}

protected:
    void Execute() override { body_(); }

private:
    std::function<void()> body_;
};

// Runs `body` on a thread of its own, so that it starts with an empty queue of its own.
template <class Body>
void OnFreshThread(Body body) {
    std::thread(body).join();
}

// Takes every message off the calling thread's queue without dispatching it.
inline void DrainQueue() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

// Posts thread messages numbered from 0 to the calling thread until its queue holds the
// limit. Use under ASSERT_NO_FATAL_FAILURE.
inline void FillThreadQueue() {
    const DWORD me = GetCurrentThreadId();
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE); // the queue exists from here
    for (DWORD i = 0; i < THREAD_QUEUE_LIMIT; ++i)
        ASSERT_TRUE(PostThreadMessageA(me, WM_USER, i, 0)) << i;
}

// Dispatches the calling thread's messages until done() holds or `bound` passes, waiting
// for messages the portable way: with no handle and any input as the wake mask.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        DispatchPendingMessages();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

} // namespace backendtest
