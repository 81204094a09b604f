// What only the Linux backend's events do: the eventfd that mirrors an event's state,
// stale handles, and closing an event under a waiter. The portable cases are in
// tests/platform/Sync_test.cpp.
#include "platform/Sync.h"
#include "platform/posix/Internal.h"

#include <atomic>
#include <gtest/gtest.h>
#include <poll.h>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

// The state lives beside the eventfd, which mirrors it for poll() while someone sleeps:
// a mirror left readable would make every later wait spin, one left quiet would lose a
// wake-up.
TEST(Events, TheDescriptorMirrorsTheStateThroughConcurrentSetsResetsAndWaits) {
    for (const bool manual : {false, true}) {
        SCOPED_TRACE(manual ? "manual-reset" : "auto-reset");
        const HANDLE handle = CreateEventA(nullptr, manual, FALSE, nullptr);
        const auto event = posix::Lookup<posix::Event>(handle);
        ASSERT_TRUE(event);
        auto readable = [&] {
            pollfd p{event->BeginSleep(), POLLIN, 0};
            const bool ready = ::poll(&p, 1, 0) == 1;
            event->EndSleep();
            return ready;
        };
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([&] {
                while (!stop) {
                    SetEvent(handle);
                    SetEvent(handle);
                }
            });
        threads.emplace_back([&] {
            while (!stop) {
                WaitForSingleObject(handle, 1);
                if (manual)
                    ResetEvent(handle);
            }
        });
        std::this_thread::sleep_for(200ms);
        stop = true;
        for (auto& t : threads)
            t.join();

        ResetEvent(handle);
        WaitForSingleObject(handle, 0); // an auto-reset event may still hold the last set
        EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_TIMEOUT);
        EXPECT_FALSE(readable());
        std::thread setter([&] {
            std::this_thread::sleep_for(50ms);
            SetEvent(handle);
        });
        EXPECT_EQ(WaitForSingleObject(handle, 5000), WAIT_OBJECT_0) << "the wake-up was lost";
        setter.join();
        EXPECT_EQ(readable(), manual);
        CloseHandle(handle);
    }
}

// Where the Linux backend answers otherwise than Windows would: a closed handle's value is
// not handed out again at once, so a stale one keeps failing even behind a signalled one
// and cannot be closed twice; INVALID_HANDLE_VALUE is no process handle; and waiting for
// all is not offered.
TEST(Events, StaleHandlesStayInvalidAndWaitAllIsRefused) {
    const HANDLE signalled = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    const HANDLE stale = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    ASSERT_TRUE(CloseHandle(stale));
    const HANDLE fresh = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    EXPECT_NE(fresh, stale) << "handle values are not reused at once";

    struct Case {
        const char* name;
        std::vector<HANDLE> list;
        BOOL waitAll;
        DWORD error;
    };
    const Case cases[] = {
        {"closed, behind a signalled one", {signalled, stale}, FALSE, ERROR_INVALID_HANDLE},
        {"invalid value", {INVALID_HANDLE_VALUE}, FALSE, ERROR_INVALID_HANDLE},
        {"wait for all", {signalled}, TRUE, ERROR_NOT_SUPPORTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        EXPECT_EQ(
            WaitForMultipleObjects(static_cast<DWORD>(c.list.size()), c.list.data(), c.waitAll, 0),
            WAIT_FAILED);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_FALSE(SetEvent(stale));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(stale));
    CloseHandle(fresh);
    CloseHandle(signalled);
}

TEST(Events, ClosingAnEventWhileAnotherThreadWaitsOnItIsSafe) {
    const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread closer([&] {
        std::this_thread::sleep_for(50ms);
        CloseHandle(event);
    });
    // The waiter keeps the object it started with; nothing signals it, so it times out.
    EXPECT_EQ(WaitForSingleObject(event, 300), WAIT_TIMEOUT);
    closer.join();
}
