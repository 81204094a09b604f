// Events and the wait functions: list order, auto-reset consumption, time-outs, waking
// from other threads, stale handles; the per-thread error and thread ids; LocalAlloc.
#include "platform/FaultInjection.h"
#include "platform/Memory.h"
#include "platform/Sync.h"
#include "tests/platform/PortFixture.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <set>
#include <thread>
#include <vector>

using namespace platform;
using namespace platformtest;
using namespace std::chrono_literals;

namespace {

// Owns a group of events for one test. Each pair gives manual-reset and then the initial state,
// and the order of the pairs is the order in handles, so a wait result of WAIT_OBJECT_0 + i speaks
// of e[i].
struct Events {
    std::vector<HANDLE> handles;
    Events(std::initializer_list<std::pair<bool, bool>> manualAndInitial) {
        for (const auto& [manual, initial] : manualAndInitial)
            handles.push_back(CreateEventA(nullptr, manual, initial, nullptr));
    }
    ~Events() {
        for (HANDLE h : handles)
            CloseHandle(h);
    }
    HANDLE operator[](std::size_t i) const { return handles[i]; }
    // FALSE asks for any one of the events rather than all of them. A time-out of 0 only looks at
    // the states and does not sleep.
    DWORD Wait(DWORD ms) const {
        return WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                      ms);
    }
};

} // namespace

TEST(Events, WaitAnswersTheFirstSignalledInListOrder) {
    Events e{{true, false}, {true, true}, {true, true}};
    // Both e[1] and e[2] are signalled, and the lower index wins.
    EXPECT_EQ(e.Wait(0), WAIT_OBJECT_0 + 1);
    // All three are manual-reset, so the earlier wait used nothing up: e[0] now comes first
    // although the other two are still set.
    SetEvent(e[0]);
    EXPECT_EQ(e.Wait(0), WAIT_OBJECT_0);
    ResetEvent(e[0]);
    ResetEvent(e[1]);
    EXPECT_EQ(e.Wait(0), WAIT_OBJECT_0 + 2);
    ResetEvent(e[2]);
    EXPECT_EQ(e.Wait(0), WAIT_TIMEOUT);
}

TEST(Events, ManualStaysSignalledAutoIsConsumedByTheWaitThatSeesIt) {
    Events e{{true, true}, {false, true}};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(WaitForSingleObject(e[0], 0), WAIT_OBJECT_0);
    // The first wait takes the signal of the auto-reset event, so the same call right after it
    // times out.
    EXPECT_EQ(WaitForSingleObject(e[1], 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e[1], 0), WAIT_TIMEOUT);
    // Setting an auto-reset event twice still releases one wait.
    SetEvent(e[1]);
    SetEvent(e[1]);
    EXPECT_EQ(WaitForSingleObject(e[1], 0), WAIT_OBJECT_0);
    // The event holds a state and not a count: the second set found it already signalled and added
    // nothing.
    EXPECT_EQ(WaitForSingleObject(e[1], 0), WAIT_TIMEOUT);
    // An auto-reset event behind a signalled one in the list is left alone.
    SetEvent(e[1]);
    EXPECT_EQ(e.Wait(0), WAIT_OBJECT_0);
    // This succeeds only if the list wait, which was answered by e[0], did not consume e[1] on its
    // way.
    EXPECT_EQ(WaitForSingleObject(e[1], 0), WAIT_OBJECT_0);
}

TEST(Events, OneSetOfAnAutoResetEventReleasesExactlyOneOfTwoWaiters) {
    Events e{{false, false}};
    std::atomic<int> released{0};
    auto waiter = [&] {
        // The waiter that loses is never signalled; the limit of 1500 ms lets it time out
        // uncounted, so that the joins below return.
        if (WaitForSingleObject(e[0], 1500) == WAIT_OBJECT_0)
            ++released;
    };
    std::thread a(waiter);
    std::thread b(waiter);
    // Gives both threads time to be asleep before the set. A late thread does not change the
    // count, because the event stays signalled until one wait consumes it.
    std::this_thread::sleep_for(100ms);
    SetEvent(e[0]);
    a.join();
    b.join();
    EXPECT_EQ(released.load(), 1);
}

TEST(Events, TimeoutsAndWakingFromAnotherThread) {
    Events e{{true, false}};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(e[0], 150), WAIT_TIMEOUT);
    // Only the lower bound is checked, as a busy machine may return from a wait late but a wait
    // must not end early.
    EXPECT_GE(Since(start), 150ms);

    std::thread setter([&] {
        // The delay lets the main thread fall asleep first, so the set has to wake it rather than
        // be found already there.
        std::this_thread::sleep_for(100ms);
        SetEvent(e[0]);
    });
    EXPECT_EQ(WaitForSingleObject(e[0], INFINITE), WAIT_OBJECT_0);
    setter.join();
}

// The state lives beside the eventfd, which mirrors it for poll() while someone sleeps:
// a mirror left readable would make every later wait spin, one left quiet would lose a
// wake-up.
TEST(Events, TheDescriptorMirrorsTheStateThroughConcurrentSetsResetsAndWaits) {
    for (const bool manual : {false, true}) {
        SCOPED_TRACE(manual ? "manual-reset" : "auto-reset");
        Events e{{manual, false}};
        // Fetches the object behind the handle, since the descriptor is reached through BeginSleep
        // and EndSleep and not through the handle functions.
        const auto event = posix::Lookup<posix::Event>(e[0]);
        ASSERT_TRUE(event);
        // Polls the descriptor without blocking. It must happen between BeginSleep and EndSleep,
        // because the mirror is kept only while someone counts as sleeping; the answer is
        // therefore taken before EndSleep.
        auto readable = [&] {
            pollfd p{event->BeginSleep(), POLLIN, 0};
            const bool ready = ::poll(&p, 1, 0) == 1;
            event->EndSleep();
            return ready;
        };
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        // Two threads set the event twice in a row, so sets fall on an already signalled event as
        // well as racing with the waiter's consumption.
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([&] {
                while (!stop) {
                    SetEvent(e[0]);
                    SetEvent(e[0]);
                }
            });
        threads.emplace_back([&] {
            while (!stop) {
                WaitForSingleObject(e[0], 1);
                // A wait leaves a manual-reset event signalled, so it needs the explicit reset to
                // go through both states; an auto-reset event is cleared by the wait itself.
                if (manual)
                    ResetEvent(e[0]);
            }
        });
        std::this_thread::sleep_for(200ms);
        stop = true;
        for (auto& t : threads)
            t.join();

        // All the threads are joined by now, so from here on the state changes only through the
        // calls below.
        ResetEvent(e[0]);
        WaitForSingleObject(e[0], 0); // an auto-reset event may still hold the last set
        EXPECT_EQ(WaitForSingleObject(e[0], 0), WAIT_TIMEOUT);
        // The state was just seen to be clear, so a descriptor still readable would be a leftover
        // of the concurrent phase.
        EXPECT_FALSE(readable());
        std::thread setter([&] {
            std::this_thread::sleep_for(50ms);
            SetEvent(e[0]);
        });
        // The limit of 5000 ms turns a lost wake-up into a failed check instead of a test that
        // hangs.
        EXPECT_EQ(WaitForSingleObject(e[0], 5000), WAIT_OBJECT_0) << "the wake-up was lost";
        setter.join();
        // After the wait a manual-reset event is still set, so its descriptor is readable; the
        // auto-reset one was consumed and must be quiet.
        EXPECT_EQ(readable(), manual);
    }
}

TEST(Events, BadArgumentsAndStaleHandlesFailTheWait) {
    Events e{{true, true}};
    const HANDLE stale = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    ASSERT_TRUE(CloseHandle(stale));
    // Created right after the close, when reuse of the value is likeliest. Were the two equal, the
    // stale handle would name a live event and the checks below would mean nothing.
    const HANDLE fresh = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    EXPECT_NE(fresh, stale) << "handle values are not reused at once";

    struct Case {
        const char* name;
        std::vector<HANDLE> list;
        BOOL waitAll;
        DWORD error;
    };
    // In the first case e[0] is signalled and stands before the closed handle, yet the wait must
    // fail: one bad handle spoils the list even when an earlier event could answer. The last case
    // is one handle over the limit.
    const Case cases[] = {
        {"closed handle", {e[0], stale}, FALSE, ERROR_INVALID_HANDLE},
        {"null handle", {nullptr}, FALSE, ERROR_INVALID_HANDLE},
        {"invalid value", {INVALID_HANDLE_VALUE}, FALSE, ERROR_INVALID_HANDLE},
        {"wait for all", {e[0]}, TRUE, ERROR_NOT_SUPPORTED},
        {"no handles", {}, FALSE, ERROR_INVALID_PARAMETER},
        {"too many", std::vector<HANDLE>(MAXIMUM_WAIT_OBJECTS + 1, e[0]), FALSE,
         ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left, so the error checked below must come from this call.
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
}

TEST(Events, ClosingAnEventWhileAnotherThreadWaitsOnItIsSafe) {
    const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread closer([&] {
        // Lets the wait begin before the handle is closed; a wait begun afterwards would fail on a
        // stale handle instead of timing out.
        std::this_thread::sleep_for(50ms);
        CloseHandle(event);
    });
    // The waiter keeps the object it started with; nothing signals it, so it times out.
    EXPECT_EQ(WaitForSingleObject(event, 300), WAIT_TIMEOUT);
    closer.join();
}

TEST(Events, InjectedCreationFaultFailsOnlyTheNextEvent) {
    platform::testing::FailNextCreateEvent();
    SetLastError(0);
    EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, nullptr), nullptr);
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);
    // The fault was spent by the failed call above, so this creation goes through.
    const HANDLE ok = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_NE(ok, nullptr);
    CloseHandle(ok);

    platform::testing::FailNextCreateEvent();
    // Clearing drops a fault that is armed but not yet spent, which is what keeps one test's fault
    // out of the next.
    platform::testing::ClearInjectedFaults();
    const HANDLE again = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_NE(again, nullptr);
    CloseHandle(again);
}

TEST(Threads, LastErrorAndThreadIdBelongToEachThread) {
    SetLastError(1234);
    const DWORD mine = GetCurrentThreadId();
    EXPECT_EQ(GetCurrentThreadId(), mine);
    std::set<DWORD> ids{mine};
    std::mutex m;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            // A new thread starts without an error: it does not inherit the 1234 its creator has
            // set.
            EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
            SetLastError(ERROR_BUSY);
            const DWORD id = GetCurrentThreadId();
            EXPECT_NE(id, 0u);
            // The set is shared by the four threads, and std::set does not allow inserts at the
            // same time.
            std::lock_guard lock(m);
            ids.insert(id);
        });
    for (auto& t : threads)
        t.join();
    // The main thread's id and four more, all different.
    EXPECT_EQ(ids.size(), 5u);
    // Each of the four threads set ERROR_BUSY, and none of that reached this thread's value.
    EXPECT_EQ(GetLastError(), 1234u);
}

TEST(Memory, ZeroFilledBlocksReleasedByAnotherThread) {
    constexpr std::size_t kSize = 4097;
    auto* block = static_cast<unsigned char*>(LocalAlloc(LMEM_ZEROINIT, kSize));
    ASSERT_NE(block, nullptr);
    for (std::size_t i = 0; i < kSize; ++i)
        ASSERT_EQ(block[i], 0) << i;
    std::memset(block, 0xAB, kSize);
    // Starts as a non-null value, so the null seen after the join can only be LocalFree's answer
    // for success.
    HLOCAL result = block;
    std::thread([&] { result = LocalFree(block); }).join();
    EXPECT_EQ(result, nullptr);

    HLOCAL empty = LocalAlloc(LPTR, 0);
    // A block of zero bytes still has an address of its own and has to be freed like any other.
    EXPECT_NE(empty, nullptr);
    LocalFree(empty);
    EXPECT_EQ(LocalFree(nullptr), nullptr);
}
