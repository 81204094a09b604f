// Thread queues and hidden windows as either backend gives them: post order, posts from
// other threads, queues that do not or no longer exist, deallocated windows, re-entrant
// dispatch, peek filters, the thread-message limit and MsgWaitForMultipleObjects.
#include "platform/Messages.h"
#include "platform/Sync.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/ThreadMessages.h"

#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace platform;
using namespace backendtest;
using namespace std::chrono_literals;

// Posts numbered messages to windows and threads, takes them back by peeking or pumping, and
// compares order, fields and error codes with what was sent. Window handlers are lambdas that
// record into locals of the test by reference. No lock guards those locals, because a handler runs
// on the thread that made its window, which the post from another thread checks. A queue belongs
// to one thread, so most bodies run inside OnFreshThread, where the posting, peeking and
// dispatching of a test meet in the same queue. GetLastError is read straight after the call that
// failed, before another call can replace the code.
TEST(BackendMessages, WindowAndThreadMessagesComeOutInPostOrder) {
    OnFreshThread([] {
        std::vector<UINT> seen;
        HWND window = AllocateHWnd([&](TMessage& m) {
            seen.push_back(m.Msg);
            m.Result = 7;
        });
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
            // A thread message carries no window, so only the middle one has a null hwnd. The
            // parameters follow from the number: WM_USER + 2 gives 2 * 10 = 20 and 2 * 100 = 200.
            EXPECT_EQ(msg.hwnd, number == WM_USER + 2 ? nullptr : window);
            EXPECT_EQ(msg.wParam, (number - WM_USER) * 10);
            EXPECT_EQ(msg.lParam, static_cast<LPARAM>((number - WM_USER) * 100));
            // Translation concerns key messages only, so a WM_USER number gives FALSE.
            EXPECT_FALSE(TranslateMessage(&msg));
            // The 7 is what the handler put in m.Result, handed back through the dispatch. With a
            // null hwnd there is no handler to call and the result is 0.
            EXPECT_EQ(DispatchMessageA(&msg), msg.hwnd ? 7 : 0);
        }
        EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(seen, (std::vector<UINT>{WM_USER + 1, WM_USER + 3}));
        DeallocateHWnd(window);
    });
}

TEST(BackendMessages, PostsFromOtherThreadsAreDispatchedOnTheOwnerInOrder) {
    OnFreshThread([] {
        std::vector<WPARAM> seen;
        const DWORD owner = GetCurrentThreadId();
        bool elsewhere = false;
        HWND window = AllocateHWnd([&](TMessage& m) {
            // Once true it stays true, so a single call on a wrong thread among the thousand is
            // enough to fail the check after the pump.
            elsewhere = elsewhere || GetCurrentThreadId() != owner;
            seen.push_back(m.WParam);
        });
        ASSERT_NE(window, nullptr);
        std::thread poster([&] {
            for (WPARAM i = 0; i < 1000; ++i)
                ASSERT_TRUE(PostMessageA(window, WM_USER, i, 0));
        });
        // Pumping starts while the poster may still be posting, so posts and dispatches overlap.
        // The predicate can read the vector without a lock, since the handler that fills it runs
        // inside this same pump.
        ASSERT_TRUE(PumpUntil([&] { return seen.size() == 1000; }));
        poster.join();
        EXPECT_FALSE(elsewhere);
        // Value and index must agree, so a lost, doubled or swapped message shows up at the first
        // place where it matters.
        for (WPARAM i = 0; i < 1000; ++i)
            ASSERT_EQ(seen[i], i);
        DeallocateHWnd(window);
    });
}

TEST(BackendMessages, PostsToAThreadWithoutAQueueFail) {
    std::promise<DWORD> idOfEnded;
    // The join comes before the id is used, so the thread has ended by the time of the post, and
    // it made no window or message call that would have given it a queue.
    std::thread([&] { idOfEnded.set_value(GetCurrentThreadId()); }).join();
    const DWORD never = idOfEnded.get_future().get();
    EXPECT_FALSE(PostThreadMessageA(never, WM_USER, 0, 0));
    // Wine names a thread that has gone an invalid parameter (docs/windows.md).
    const DWORD noThread =
        testsupport::RunningUnderWine() ? ERROR_INVALID_PARAMETER : ERROR_INVALID_THREAD_ID;
    EXPECT_EQ(GetLastError(), noThread);
    EXPECT_FALSE(PostThreadMessageA(0xFFFFFF, WM_USER, 0, 0)) << "no thread has that number";
    EXPECT_EQ(GetLastError(), noThread);

    // A thread that had a queue loses it, and its windows, when it ends.
    DWORD ended = 0;
    HWND orphan = nullptr;
    std::thread([&] {
        ended = GetCurrentThreadId();
        // Making a window gives the thread a queue, which is why the post to itself on the next
        // line succeeds. Nothing pumps it, so the message is still waiting when the thread ends.
        orphan = AllocateHWnd([](TMessage&) {});
        EXPECT_TRUE(PostThreadMessageA(ended, WM_USER, 0, 0));
    }).join();
    EXPECT_FALSE(PostThreadMessageA(ended, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), noThread);
    EXPECT_FALSE(PostMessageA(orphan, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    DeallocateHWnd(orphan); // harmless once its thread has gone
}

TEST(BackendMessages, DeallocatedWindowRefusesPostsAndLosesWhatWasQueued) {
    OnFreshThread([] {
        int calls = 0;
        HWND gone = AllocateHWnd([&](TMessage&) { ++calls; });
        // The two handlers add different amounts, so the total tells who was called: 100 is one
        // message for the window that stays, while 102 would mean both messages for the other one
        // had come through as well.
        HWND stays = AllocateHWnd([&](TMessage&) { calls += 100; });
        ASSERT_TRUE(PostMessageA(gone, WM_USER, 0, 0));
        ASSERT_TRUE(PostMessageA(stays, WM_USER, 0, 0));
        ASSERT_TRUE(PostMessageA(gone, WM_USER, 0, 0));
        DeallocateHWnd(gone);
        EXPECT_FALSE(PostMessageA(gone, WM_USER, 0, 0));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
        DispatchPendingMessages();
        EXPECT_EQ(calls, 100);
        DeallocateHWnd(gone); // twice is harmless
        DeallocateHWnd(stays);
    });
}

TEST(BackendMessages, HandlersMayDeallocateTheirWindowOrDispatchAgain) {
    OnFreshThread([] {
        std::vector<int> order;
        // Declared before the handler so that the lambda can capture it by reference; the handle
        // is filled in when AllocateHWnd returns, before the first post.
        HWND window = nullptr;
        window = AllocateHWnd([&](TMessage& m) {
            // Windows can receive messages other than those posted here, for instance while being
            // destroyed, and these must not enter the recorded order.
            if (m.Msg != WM_USER)
                return;
            order.push_back(static_cast<int>(m.WParam));
            if (m.WParam == 1)
                DispatchPendingMessages(); // nested: takes 2 and 3
            if (m.WParam == 3)
                DeallocateHWnd(window); // its own window, while in its handler
        });
        for (WPARAM i = 1; i <= 4; ++i)
            ASSERT_TRUE(PostMessageA(window, WM_USER, i, 0));
        // This call takes 1, whose handler dispatches again and takes 2 and then 3. Handling 3
        // removes the window and the queued 4 with it, after which control returns into the
        // handler of 1, whose window no longer exists.
        DispatchPendingMessages();
        EXPECT_EQ(order, (std::vector<int>{1, 2, 3})) << "4 was for a window that had gone";
    });
}

TEST(BackendMessages, PeekFiltersByWindowAndRange) {
    OnFreshThread([] {
        HWND a = AllocateHWnd([](TMessage&) {});
        HWND b = AllocateHWnd([](TMessage&) {});
        PostMessageA(a, WM_USER + 5, 0, 0);
        PostMessageA(b, WM_USER + 6, 0, 0);
        PostThreadMessageA(GetCurrentThreadId(), WM_USER + 7, 0, 0);
        MSG msg;
        // The message for b is taken although the one for a is older: the filter skips what does
        // not match and leaves it queued.
        ASSERT_TRUE(PeekMessageA(&msg, b, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.message, WM_USER + 6u);
        ASSERT_TRUE(PeekMessageA(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.message, WM_USER + 7u) << "-1 takes thread messages only";
        // The range has inclusive ends. Numbers 6 and 7 were removed by the two peeks above, and
        // 5, still queued, lies below the range, so nothing matches.
        EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_USER + 6, WM_USER + 9, PM_REMOVE));
        ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_USER + 5, WM_USER + 5, PM_REMOVE));
        EXPECT_EQ(msg.hwnd, a);
        DeallocateHWnd(a);
        DeallocateHWnd(b);
    });
}

TEST(BackendMessages, ThreadQueueHoldsAtMostTheLimitOfThreadMessages) {
    if (testsupport::RunningUnderWine())
        GTEST_SKIP() << "Wine sets no limit on a thread's queue (docs/windows.md)";
    OnFreshThread([] {
        // A fatal failure inside a helper only returns from the helper, so the wrapper is needed
        // to stop the test here if the queue could not be filled.
        ASSERT_NO_FATAL_FAILURE(FillThreadQueue());
        const DWORD me = GetCurrentThreadId();
        MSG msg;
        EXPECT_FALSE(PostThreadMessageA(me, WM_USER, 0, 0));
        EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
        ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.wParam, 0u);
        EXPECT_TRUE(PostThreadMessageA(me, WM_USER, 0, 0)) << "room again after one is taken";
        DrainQueue();
    });
}

TEST(BackendMessages, MsgWaitWakesForAPostFromAnotherThreadAndRanksTheEventsFirst) {
    OnFreshThread([] {
        const HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        const DWORD me = GetCurrentThreadId();
        MSG msg;
        // A peek makes the system create the thread's queue. Without one, the post from the other
        // thread could be refused.
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &stop, FALSE, 50, QS_ALLINPUT), WAIT_TIMEOUT);

        std::thread poster([&] {
            std::this_thread::sleep_for(50ms);
            PostThreadMessageA(me, WM_USER, 0, 0);
        });
        // With one handle in the list, index 0 is the event and index 1, the handle count, stands
        // for a message.
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &stop, FALSE, 5000, 0xFF), WAIT_OBJECT_0 + 1);
        poster.join();
        SetEvent(stop);
        // Waiting does not remove the message, so both sources are ready here and the lower index,
        // the event, is reported.
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &stop, FALSE, 0, 0xFF), WAIT_OBJECT_0);
        DrainQueue();
        // The event is manual-reset and stays set until told otherwise. Both it and the queue have
        // to be emptied before a zero wait can time out.
        ResetEvent(stop);
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &stop, FALSE, 0, 0xFF), WAIT_TIMEOUT);
        CloseHandle(stop);
    });
}
