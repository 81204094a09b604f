// Events and waits, the per-thread last error, and blocks released by another thread,
// as either backend gives them.
#include "platform/FaultInjection.h"
#include "platform/Memory.h"
#include "platform/Sync.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Owns a list of events for one test, each made from a pair of manual-reset and initially
// signalled, and closes them at the end. The position in the braces is the index that Wait
// reports, counted from WAIT_OBJECT_0.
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
    // FALSE asks for any one event, not all of them, so a successful wait uses up at most one
    // auto-reset event.
    DWORD Wait(DWORD ms) const {
        return WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                      ms);
    }
};

} // namespace

TEST(BackendEvents, TheFirstSignalledInListOrderWinsAndOnlyAnAutoEventIsConsumed) {
    Events e{{true, false}, {false, false}, {true, false}};
    for (HANDLE h : e.handles)
        ASSERT_NE(h, nullptr);
    EXPECT_EQ(e.Wait(0), WAIT_TIMEOUT);
    // The later event in the list is set first, so the result shows that list position decides and
    // not the order of setting.
    SetEvent(e[2]);
    SetEvent(e[1]);
    EXPECT_EQ(e.Wait(0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(e.Wait(0), WAIT_OBJECT_0 + 2) << "the auto-reset event was consumed";
    EXPECT_EQ(e.Wait(0), WAIT_OBJECT_0 + 2) << "the manual-reset event stays signalled";
    SetEvent(e[0]);
    EXPECT_EQ(e.Wait(0), WAIT_OBJECT_0);
    ResetEvent(e[0]);
    ResetEvent(e[2]);
    EXPECT_EQ(e.Wait(0), WAIT_TIMEOUT);
}

// Lists of every length up to the limit, the signalled event anywhere in them, waited for
// at once and from another thread.
TEST(BackendEvents, AnyPlaceInAListOfAnyLengthIsFound) {
    for (const std::size_t length :
         {std::size_t{1}, std::size_t{4}, std::size_t{5}, std::size_t{MAXIMUM_WAIT_OBJECTS}}) {
        std::vector<HANDLE> handles;
        // Auto-reset events, so each successful wait clears the one it found and the next round
        // starts with none signalled.
        for (std::size_t i = 0; i < length; ++i)
            handles.push_back(CreateEventA(nullptr, FALSE, FALSE, nullptr));
        // First, middle and last: 0, 2 and 3 for a length of 4, and 0, 2 and 4 for 5. For a length
        // of 1 all three are place 0.
        for (const std::size_t place : {std::size_t{0}, length / 2, length - 1}) {
            SCOPED_TRACE(std::to_string(place) + " of " + std::to_string(length));
            const auto count = static_cast<DWORD>(length);
            EXPECT_EQ(WaitForMultipleObjects(count, handles.data(), FALSE, 0), WAIT_TIMEOUT);
            SetEvent(handles[place]);
            EXPECT_EQ(WaitForMultipleObjects(count, handles.data(), FALSE, 0),
                      WAIT_OBJECT_0 + place);
            // The pause gives the endless wait time to begin. Should the set come first, the event
            // stays signalled until the wait takes it, so the result is the same.
            std::thread setter([&] {
                std::this_thread::sleep_for(20ms);
                SetEvent(handles[place]);
            });
            EXPECT_EQ(WaitForMultipleObjects(count, handles.data(), FALSE, INFINITE),
                      WAIT_OBJECT_0 + place);
            setter.join();
        }
        for (HANDLE h : handles)
            CloseHandle(h);
    }
}

TEST(BackendEvents, InitialStatesAndRepeatedSetsAndAnAutoEventBehindAnotherIsLeftAlone) {
    Events e{{true, true}, {false, true}, {true, true}};
    EXPECT_EQ(e.Wait(0), WAIT_OBJECT_0) << "created signalled";
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(WaitForSingleObject(e[0], 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e[1], 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e[1], 0), WAIT_TIMEOUT);
    // Setting an auto-reset event twice still releases one wait.
    SetEvent(e[1]);
    SetEvent(e[1]);
    EXPECT_EQ(WaitForSingleObject(e[1], 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e[1], 0), WAIT_TIMEOUT);
    // An auto-reset event behind a signalled one in the list is left alone.
    SetEvent(e[1]);
    EXPECT_EQ(e.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e[1], 0), WAIT_OBJECT_0);
    // The auto-reset event was used up just above and the first is now reset, which leaves index
    // 2, still signalled since its creation.
    ResetEvent(e[0]);
    EXPECT_EQ(e.Wait(0), WAIT_OBJECT_0 + 2);
}

TEST(BackendEvents, OneSetOfAnAutoResetEventReleasesExactlyOneOfTwoWaiters) {
    Events e{{false, false}};
    std::atomic<int> released{0};
    auto waiter = [&] {
        // The waiter that is not released gives up after 1.5 s, so both joins return. Two releases
        // from one set would bring the count to 2.
        if (WaitForSingleObject(e[0], 1500) == WAIT_OBJECT_0)
            ++released;
    };
    std::thread a(waiter);
    std::thread b(waiter);
    std::this_thread::sleep_for(100ms);
    SetEvent(e[0]);
    a.join();
    b.join();
    EXPECT_EQ(released.load(), 1);
}

TEST(BackendEvents, ATimedWaitEndsAndASetFromAnotherThreadWakesAnEndlessOne) {
    // Windows may end a wait up to a clock tick early; Linux never does.
#ifdef _WIN32
    constexpr auto kEarly = 10ms;
#else
    constexpr auto kEarly = 0ms;
#endif
    Events e{{true, false}};
    // The clock starts before the wait, so any delay in getting there makes the measured time
    // longer, not shorter.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(e[0], 150), WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms - kEarly);
    std::thread setter([&] {
        std::this_thread::sleep_for(100ms);
        SetEvent(e[0]);
    });
    EXPECT_EQ(WaitForSingleObject(e[0], INFINITE), WAIT_OBJECT_0);
    setter.join();
}

TEST(BackendEvents, ClosedHandlesAndBadListsFailTheWait) {
    // Checked at once: Windows may hand a closed handle's value out again.
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    ASSERT_TRUE(CloseHandle(event));
    // Cleared first, so the error read below comes from the call under test and not from an
    // earlier one.
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(SetEvent(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    Events e{{true, true}};

    struct Case {
        const char* name;
        std::vector<HANDLE> list;
        DWORD error;
    };
    // The oversized list repeats one open, signalled event: its length is at fault, not a bad
    // handle. The empty list fails at once too, instead of waiting for nothing.
    const Case cases[] = {
        {"null handle", {nullptr}, ERROR_INVALID_HANDLE},
        {"no handles", {}, ERROR_INVALID_PARAMETER},
        {"too many", std::vector<HANDLE>(MAXIMUM_WAIT_OBJECTS + 1, e[0]), ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        EXPECT_EQ(
            WaitForMultipleObjects(static_cast<DWORD>(c.list.size()), c.list.data(), FALSE, 0),
            WAIT_FAILED);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST(BackendEvents, InjectedCreationFaultFailsOnlyTheNextEvent) {
    platform::testing::FailNextCreateEvent();
    SetLastError(0);
    EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, nullptr), nullptr);
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);
    // The fault was used up by the failed call, so the next creation works without any clearing.
    const HANDLE ok = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_NE(ok, nullptr);
    CloseHandle(ok);

    // Here the fault is armed but cleared before any creation meets it.
    platform::testing::FailNextCreateEvent();
    platform::testing::ClearInjectedFaults();
    const HANDLE again = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_NE(again, nullptr);
    CloseHandle(again);
}

TEST(BackendThreads, LastErrorAndThreadIdBelongToEachThread) {
    // Each thread sets its own error, then checks it once all have set theirs.
    constexpr int kThreads = 4;
    std::atomic<int> set{0};
    // Starts with this thread's own id; the four threads add theirs, which makes the five expected
    // at the end.
    std::set<DWORD> ids{GetCurrentThreadId()};
    std::mutex m;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "a new thread starts with no error";
            const DWORD mine = 5000 + static_cast<DWORD>(i);
            SetLastError(mine);
            ++set;
            // Waits for the four threads and the main one. Without this meeting point the threads
            // could run one after another, and a single shared error value would pass unnoticed.
            // It also keeps them all alive together, so no id can be handed out twice.
            while (set.load() < kThreads + 1)
                std::this_thread::yield();
            EXPECT_EQ(GetLastError(), mine);
            const DWORD id = GetCurrentThreadId();
            EXPECT_NE(id, 0u);
            EXPECT_EQ(GetCurrentThreadId(), id);
            std::lock_guard lock(m);
            ids.insert(id);
        });
    // The main thread takes part with a value outside 5000 to 5003, so an error leaking in either
    // direction would show.
    SetLastError(1234);
    ++set;
    while (set.load() < kThreads + 1)
        std::this_thread::yield();
    EXPECT_EQ(GetLastError(), 1234u);
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ids.size(), 5u);
}

TEST(BackendMemory, ZeroFilledBlocksReleasedByAnotherThread) {
    // One byte more than 4096, so the block does not end on a common page size.
    constexpr std::size_t kSize = 4097;
    auto* block = static_cast<unsigned char*>(LocalAlloc(LMEM_ZEROINIT, kSize));
    ASSERT_NE(block, nullptr);
    for (std::size_t i = 0; i < kSize; ++i)
        ASSERT_EQ(block[i], 0) << i;
    // Dirties the block before it is freed, so that memory handed out again without being cleared
    // is noticed below.
    std::memset(block, 0xAB, kSize);
    // Starts out non-null, so the null checked afterwards must come from LocalFree, which returns
    // null on success.
    HLOCAL result = block;
    std::thread([&] { result = LocalFree(block); }).join();
    EXPECT_EQ(result, nullptr);

    // A block of that size handed out again, perhaps the same one, is zero-filled too.
    for (int round = 0; round < 3; ++round) {
        auto* again = static_cast<unsigned char*>(LocalAlloc(LMEM_ZEROINIT, kSize));
        ASSERT_NE(again, nullptr);
        for (std::size_t i = 0; i < kSize; ++i)
            ASSERT_EQ(again[i], 0) << "round " << round << ", byte " << i;
        std::memset(again, 0xCD, kSize);
        LocalFree(again);
    }

    // A size of zero still gives a block with an address of its own, which has to be freed like
    // any other.
    HLOCAL empty = LocalAlloc(LPTR, 0);
    EXPECT_NE(empty, nullptr);
    LocalFree(empty);
    EXPECT_EQ(LocalFree(nullptr), nullptr);
}
