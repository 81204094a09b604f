// Thread objects: held until Start, a queue from construction, a waitable handle,
// destruction that waits, and the injected creation fault.
#include "platform/Exception.h"
#include "platform/FaultInjection.h"
#include "platform/Messages.h"
#include "platform/Sync.h"
#include "platform/TThread.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace platform;
using namespace std::chrono_literals;

namespace {

class LambdaThread : public TThread {
public:
    explicit LambdaThread(std::function<void()> body) : TThread(true), body_(std::move(body)) {}

protected:
    void Execute() override { body_(); }

private:
    std::function<void()> body_;
};

} // namespace

TEST(TThread, QueueExistsBeforeStartAndKeepsOrder) {
    std::vector<WPARAM> received;
    DWORD idInside = 0;
    LambdaThread thread([&] {
        idInside = GetCurrentThreadId();
        MSG msg;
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
    // The queue went with the thread.
    EXPECT_FALSE(PostThreadMessageA(thread.ThreadID(), WM_USER + 1, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

TEST(TThread, NeverStartedIsDiscardedWithoutRunning) {
    std::atomic<bool> ran{false};
    DWORD id = 0;
    {
        LambdaThread thread([&] { ran = true; });
        id = thread.ThreadID();
        thread.SetPriority(THREAD_PRIORITY_HIGHEST);
        EXPECT_EQ(thread.Priority(), THREAD_PRIORITY_HIGHEST);
    }
    EXPECT_FALSE(ran);
    EXPECT_FALSE(PostThreadMessageA(id, WM_USER, 0, 0));
}

TEST(TThread, HandleSignalsTheEndAndGoesWithTheObject) {
    const HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE handle = nullptr;
    {
        LambdaThread thread([&] { WaitForSingleObject(release, 5000); });
        handle = thread.Handle();
        thread.SetPriority(THREAD_PRIORITY_ABOVE_NORMAL);
        thread.Start();
        EXPECT_EQ(WaitForSingleObject(handle, 50), WAIT_TIMEOUT) << "still running";
        SetEvent(release);
        EXPECT_EQ(WaitForSingleObject(handle, 5000), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_OBJECT_0) << "stays signalled";
    }
    EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_FAILED) << "the handle went with the object";
    CloseHandle(release);
}

TEST(TThread, PriorityReachesTheSchedulerWhereAllowed) {
    // What this process may do: raise a thread five nice levels above itself, or not.
    int allowed = 0;
    std::thread([&] {
        const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
        const int base = ::getpriority(PRIO_PROCESS, tid);
        allowed = ::setpriority(PRIO_PROCESS, tid, base - 5) == 0 ? base - 5 : base;
    }).join();

    int seen = 1000;
    LambdaThread thread(
        [&] { seen = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))); });
    thread.SetPriority(THREAD_PRIORITY_ABOVE_NORMAL);
    thread.Start();
    ASSERT_EQ(WaitForSingleObject(thread.Handle(), 5000), WAIT_OBJECT_0);
    EXPECT_EQ(seen, allowed);
}

TEST(TThread, ExceptionInExecuteEndsOnlyThatThread) {
    LambdaThread thread([] { throw std::runtime_error("worker fault"); });
    thread.Start();
    EXPECT_EQ(WaitForSingleObject(thread.Handle(), 5000), WAIT_OBJECT_0);
}

TEST(TThread, CreationFaultsAndTheNotSuspendedForm) {
    platform::testing::FailThreadCreation(1);
    LambdaThread first([] {});
    EXPECT_THROW(LambdaThread([] {}), Exception);
    LambdaThread third([] {});
    platform::testing::FailThreadCreation(0);
    platform::testing::ClearInjectedFaults();
    LambdaThread fourth([] {});

    struct Eager : TThread {
        Eager() : TThread(false) {}
        void Execute() override {}
    };
    EXPECT_THROW(Eager{}, Exception);
}
