// Thread queues and hidden windows: post order, the thread-message limit, deallocated
// windows, re-entrant dispatch, the queue descriptor and MsgWaitForMultipleObjects.
#include "platform/Messages.h"
#include "platform/Sync.h"
#include "tests/platform/PortFixture.h"

#include <future>
#include <gtest/gtest.h>
#include <poll.h>
#include <thread>
#include <vector>

using namespace platform;
using namespace platformtest;
using namespace std::chrono_literals;

namespace {

bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// Runs `body` on a thread of its own, which owns its own queue, and waits for it.
template <class Body>
void OnFreshThread(Body body) {
    std::thread(body).join();
}

void DrainQueue() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

} // namespace

TEST(Messages, WindowAndThreadMessagesComeOutInPostOrder) {
    OnFreshThread([] {
        std::vector<UINT> seen;
        HWND window = AllocateHWnd([&](TMessage& m) { seen.push_back(m.Msg); });
        ASSERT_NE(window, nullptr);
        const DWORD me = GetCurrentThreadId();
        ASSERT_TRUE(PostMessageA(window, WM_USER + 1, 10, 100));
        ASSERT_TRUE(PostThreadMessageA(me, WM_USER + 2, 20, 200));
        ASSERT_TRUE(PostMessageA(window, WM_USER + 3, 30, 300));

        MSG msg;
        ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
        EXPECT_EQ(msg.message, WM_USER + 1u) << "a peek without removal leaves it in place";
        const UINT expected[] = {WM_USER + 1, WM_USER + 2, WM_USER + 3};
        for (UINT number : expected) {
            ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
            EXPECT_EQ(msg.message, number);
            EXPECT_EQ(msg.hwnd, number == WM_USER + 2 ? nullptr : window);
            EXPECT_EQ(msg.wParam, (number - WM_USER) * 10);
            EXPECT_FALSE(TranslateMessage(&msg));
            DispatchMessageA(&msg);
        }
        EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(seen, (std::vector<UINT>{WM_USER + 1, WM_USER + 3}));
        DeallocateHWnd(window);
    });
}

TEST(Messages, PostsFromOtherThreadsAreDispatchedOnTheOwnerInOrder) {
    OnFreshThread([] {
        std::vector<WPARAM> seen;
        const DWORD owner = GetCurrentThreadId();
        HWND window = AllocateHWnd([&](TMessage& m) {
            EXPECT_EQ(GetCurrentThreadId(), owner);
            seen.push_back(m.WParam);
            m.Result = 7;
        });
        std::thread poster([&] {
            for (WPARAM i = 0; i < 1000; ++i)
                ASSERT_TRUE(PostMessageA(window, WM_USER, i, 0));
        });
        poster.join();
        ASSERT_TRUE(Readable(ThreadQueueDescriptor()));
        DispatchPendingMessages();
        EXPECT_FALSE(Readable(ThreadQueueDescriptor()));
        ASSERT_EQ(seen.size(), 1000u);
        for (WPARAM i = 0; i < 1000; ++i)
            ASSERT_EQ(seen[i], i);
        MSG msg{window, WM_USER, 0, 0, 0};
        EXPECT_EQ(DispatchMessageA(&msg), 7);
        DeallocateHWnd(window);
    });
}

TEST(Messages, ThreadQueueHoldsAtMostTheLimitOfThreadMessages) {
    OnFreshThread([] {
        const DWORD me = GetCurrentThreadId();
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE); // the queue exists from here
        for (DWORD i = 0; i < THREAD_QUEUE_LIMIT; ++i)
            ASSERT_TRUE(PostThreadMessageA(me, WM_USER, i, 0)) << i;
        EXPECT_FALSE(PostThreadMessageA(me, WM_USER, 0, 0));
        EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);

        // A window's notifications are never refused, whatever the queue holds.
        HWND window = AllocateHWnd([](TMessage&) {});
        for (int i = 0; i < 100; ++i)
            ASSERT_TRUE(PostMessageA(window, WM_USER, 0, 0));

        ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_TRUE(PostThreadMessageA(me, WM_USER, 0, 0)) << "room again after one is taken";
        DeallocateHWnd(window);
        DrainQueue();
    });
}

TEST(Messages, PostsToAThreadWithoutAQueueFail) {
    std::promise<DWORD> idOfEnded;
    std::thread([&] { idOfEnded.set_value(GetCurrentThreadId()); }).join();
    const DWORD never = idOfEnded.get_future().get();
    EXPECT_FALSE(PostThreadMessageA(never, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
    EXPECT_FALSE(PostThreadMessageA(0xFFFFFF, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);

    // A thread that had a queue loses it, and its windows, when it ends.
    DWORD ended = 0;
    HWND orphan = nullptr;
    std::thread([&] {
        ended = GetCurrentThreadId();
        orphan = AllocateHWnd([](TMessage&) {});
        EXPECT_TRUE(PostThreadMessageA(ended, WM_USER, 0, 0));
    }).join();
    EXPECT_FALSE(PostThreadMessageA(ended, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
    EXPECT_FALSE(PostMessageA(orphan, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    DeallocateHWnd(orphan);
}

TEST(Messages, DeallocatedWindowRefusesPostsAndLosesWhatWasQueued) {
    OnFreshThread([] {
        int calls = 0;
        HWND gone = AllocateHWnd([&](TMessage&) { ++calls; });
        HWND stays = AllocateHWnd([&](TMessage&) { calls += 100; });
        ASSERT_TRUE(PostMessageA(gone, WM_USER, 0, 0));
        ASSERT_TRUE(PostMessageA(stays, WM_USER, 0, 0));
        ASSERT_TRUE(PostMessageA(gone, WM_USER, 0, 0));
        DeallocateHWnd(gone);
        EXPECT_FALSE(PostMessageA(gone, WM_USER, 0, 0));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
        DispatchPendingMessages();
        EXPECT_EQ(calls, 100);
        EXPECT_FALSE(Readable(ThreadQueueDescriptor()));
        DeallocateHWnd(gone); // twice is harmless
        DeallocateHWnd(stays);
    });
}

TEST(Messages, HandlersMayDeallocateTheirWindowOrDispatchAgain) {
    OnFreshThread([] {
        std::vector<int> order;
        HWND window = nullptr;
        window = AllocateHWnd([&](TMessage& m) {
            order.push_back(static_cast<int>(m.WParam));
            if (m.WParam == 1)
                DispatchPendingMessages(); // nested: takes 2 and 3
            if (m.WParam == 3)
                DeallocateHWnd(window); // its own window, while in its handler
        });
        for (WPARAM i = 1; i <= 4; ++i)
            ASSERT_TRUE(PostMessageA(window, WM_USER, i, 0));
        DispatchPendingMessages();
        EXPECT_EQ(order, (std::vector<int>{1, 2, 3})) << "4 was for a window that had gone";
    });
}

TEST(Messages, PeekFiltersByWindowAndRange) {
    OnFreshThread([] {
        HWND a = AllocateHWnd([](TMessage&) {});
        HWND b = AllocateHWnd([](TMessage&) {});
        PostMessageA(a, WM_USER + 5, 0, 0);
        PostMessageA(b, WM_USER + 6, 0, 0);
        PostThreadMessageA(GetCurrentThreadId(), WM_USER + 7, 0, 0);
        MSG msg;
        ASSERT_TRUE(PeekMessageA(&msg, b, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.message, WM_USER + 6u);
        ASSERT_TRUE(PeekMessageA(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.message, WM_USER + 7u);
        EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_USER + 6, WM_USER + 9, PM_REMOVE));
        ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_USER + 5, WM_USER + 5, PM_REMOVE));
        EXPECT_EQ(msg.hwnd, a);
        DeallocateHWnd(a);
        DeallocateHWnd(b);
    });
}

TEST(Messages, MsgWaitWakesForAMessageOrAnEventInThatOrder) {
    OnFreshThread([] {
        const HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        const DWORD me = GetCurrentThreadId();
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &stop, FALSE, 50, QS_ALLINPUT), WAIT_TIMEOUT);

        std::thread poster([&] {
            std::this_thread::sleep_for(100ms);
            PostThreadMessageA(me, WM_USER, 0, 0);
        });
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &stop, FALSE, 5000, 0xFF), WAIT_OBJECT_0 + 1);
        poster.join();
        // A message still there counts; the stop event ranks before it.
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &stop, FALSE, 0, 0xFF), WAIT_OBJECT_0 + 1);
        SetEvent(stop);
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &stop, FALSE, 0, 0xFF), WAIT_OBJECT_0);
        DrainQueue();
        ResetEvent(stop);
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &stop, FALSE, 0, 0xFF), WAIT_TIMEOUT);
        CloseHandle(stop);
    });
}

// The queue's descriptor is rung outside the queue's lock, so a ring can land just after
// the owner has drained the queue. Neither kind of owner may then lose a wake-up or be
// left with a descriptor that stays readable over an empty queue (an event loop would
// spin on it): one that polls the descriptor and dispatches, like the window, and one
// that sleeps in MsgWaitForMultipleObjects and peeks, like the writer.
TEST(Messages, PostsRacingEachDrainAreNeitherLostNorLeaveTheDescriptorRinging) {
    for (const bool dispatcher : {true, false}) {
        SCOPED_TRACE(dispatcher ? "poll and dispatch" : "MsgWait and peek");
        OnFreshThread([dispatcher] {
            constexpr int kPosters = 2;
            constexpr int kEach = 20000;
            int received = 0;
            HWND window = AllocateHWnd([&](TMessage&) { ++received; });
            const DWORD me = GetCurrentThreadId();
            std::vector<std::thread> posters;
            for (int p = 0; p < kPosters; ++p)
                posters.emplace_back([&, p] {
                    for (int i = 0; i < kEach; ++i) {
                        const bool ok = dispatcher ? PostMessageA(window, WM_USER, 0, 0)
                                                   : PostThreadMessageA(me, WM_USER, 0, 0);
                        if (!ok) // the thread queue's limit: let the owner catch up
                            std::this_thread::yield(), --i;
                        // Mostly one at a time, so that the queue is often empty and
                        // posts meet the owner at every step of its drain.
                        if ((i + p) % 8 != 0)
                            std::this_thread::yield();
                    }
                });
            const int fd = ThreadQueueDescriptor();
            while (received < kPosters * kEach) {
                if (dispatcher) {
                    pollfd p{fd, POLLIN, 0};
                    ASSERT_EQ(::poll(&p, 1, 5000), 1) << "a wake-up was lost at " << received;
                    DispatchPendingMessages();
                } else {
                    // A lost ring shows as a wait that sleeps its whole time and then
                    // finds the messages that were there all along.
                    const auto start = std::chrono::steady_clock::now();
                    ASSERT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 5000, QS_ALLINPUT),
                              WAIT_OBJECT_0);
                    ASSERT_LT(std::chrono::steady_clock::now() - start, 4s)
                        << "a wake-up was lost at " << received;
                    MSG msg;
                    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
                        ++received;
                }
            }
            for (auto& t : posters)
                t.join();
            EXPECT_EQ(received, kPosters * kEach);
            // Whatever rang late is cleared by the owner's next look; then all is quiet.
            if (dispatcher)
                DispatchPendingMessages();
            else
                EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT),
                          WAIT_TIMEOUT);
            EXPECT_FALSE(Readable(fd));
            DeallocateHWnd(window);
        });
    }
}
