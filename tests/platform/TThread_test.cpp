// TThread as either backend gives it: the queue before Start, discarding a thread never
// started, the handle, priorities, a throwing Execute and creation faults.
#include "platform/Exception.h"
#include "platform/FaultInjection.h"
#include "platform/Messages.h"
#include "platform/Sync.h"
#include "platform/TThread.h"
#include "tests/support/ThreadMessages.h"

#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

using namespace platform;
using namespace backendtest;

// Drives TThread from outside, mostly through LambdaThread, by its id, its handle and its message
// queue. Construction already gives the id and the handle, Start lets the body run, and the end of
// the scope destroys the object, so whatever a test checks afterwards is copied out first. Waits
// meant to succeed are bounded at 5000 ms, so a hang shows as a failure.
TEST(BackendTThread, QueueExistsBeforeStartAndKeepsOrder) {
    // Declared before the thread, so they outlive it, and read only after the wait has seen it
    // end, so they need no lock.
    std::vector<WPARAM> received;
    DWORD idInside = 0;
    LambdaThread thread([&] {
        idInside = GetCurrentThreadId();
        MSG msg;
        // PeekMessageA does not block: the loop ends at the first empty look. That loses nothing,
        // since all five messages are posted before Start.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            received.push_back(msg.wParam);
    });
    for (WPARAM i = 0; i < 5; ++i)
        ASSERT_TRUE(PostThreadMessageA(thread.ThreadID(), WM_USER + 1, i, 0)) << GetLastError();
    EXPECT_EQ(WaitForSingleObject(thread.Handle(), 100), WAIT_TIMEOUT) << "held until Start";
    thread.Start();
    ASSERT_EQ(WaitForSingleObject(thread.Handle(), 5000), WAIT_OBJECT_0);
    EXPECT_EQ(idInside, thread.ThreadID());
    EXPECT_EQ(received, (std::vector<WPARAM>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(PostThreadMessageA(thread.ThreadID(), WM_USER + 1, 0, 0))
        << "the queue went with the thread";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

TEST(BackendTThread, NeverStartedIsDiscardedWithoutRunning) {
    std::atomic<bool> ran{false};
    DWORD id = 0;
    {
        LambdaThread thread([&] { ran = true; });
        id = thread.ThreadID();
        thread.SetPriority(THREAD_PRIORITY_HIGHEST);
        EXPECT_EQ(thread.Priority(), THREAD_PRIORITY_HIGHEST);
    }
    EXPECT_FALSE(ran);
    EXPECT_FALSE(PostThreadMessageA(id, WM_USER, 0, 0)) << "its queue went with it";
}

TEST(BackendTThread, HandleSignalsTheEndAndGoesWithTheObject) {
    const HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE handle = nullptr;
    {
        // Bounded, so the body ends by itself even if SetEvent is never reached.
        LambdaThread thread([&] { WaitForSingleObject(release, 5000); });
        handle = thread.Handle();
        thread.SetPriority(THREAD_PRIORITY_ABOVE_NORMAL);
        EXPECT_EQ(thread.Priority(), THREAD_PRIORITY_ABOVE_NORMAL);
        thread.Start();
        EXPECT_EQ(WaitForSingleObject(handle, 50), WAIT_TIMEOUT) << "still running";
        SetEvent(release);
        EXPECT_EQ(WaitForSingleObject(handle, 5000), WAIT_OBJECT_0);
        // Asks a second time because a handle that reset itself after one successful wait would
        // give WAIT_TIMEOUT here.
        EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_OBJECT_0) << "stays signalled";
    }
    EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_FAILED) << "the handle went with the object";
    CloseHandle(release);
}

TEST(BackendTThread, ExceptionInExecuteEndsOnlyThatThread) {
    LambdaThread thread([] { throw std::runtime_error("worker fault"); });
    thread.Start();
    EXPECT_EQ(WaitForSingleObject(thread.Handle(), 5000), WAIT_OBJECT_0);
}

TEST(BackendTThread, CreationFaultsAndTheNotSuspendedForm) {
    // The argument counts the creations let through before a single failure: with 1, first
    // succeeds, the next throws and third succeeds again.
    platform::testing::FailThreadCreation(1);
    LambdaThread first([] {});
    EXPECT_THROW(LambdaThread([] {}), Exception);
    LambdaThread third([] {});
    // Armed so that the very next creation would fail, then cleared: fourth can only be built if
    // clearing works.
    platform::testing::FailThreadCreation(0);
    platform::testing::ClearInjectedFaults();
    LambdaThread fourth([] {});

    struct Eager : TThread {
        Eager() : TThread(false) {}
        void Execute() override {}
    };
    EXPECT_THROW(Eager{}, Exception);
}
