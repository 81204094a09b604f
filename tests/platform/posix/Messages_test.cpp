// What only the Linux backend's queues do: the descriptor that tells an event loop a
// message waits, a thread-message limit that leaves window posts alone, and a
// MsgWaitForMultipleObjects that counts what is still queued. The portable cases are in
// tests/platform/Messages_test.cpp.
#include "platform/Messages.h"
#include "platform/Sync.h"
#include "tests/support/ThreadMessages.h"

#include <atomic>
#include <gtest/gtest.h>
#include <poll.h>
#include <thread>
#include <vector>

using namespace platform;
using namespace backendtest;
using namespace std::chrono_literals;

namespace {

bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

} // namespace

TEST(Messages, TheQueueDescriptorIsReadableOnlyWhileSomethingWaitsForDispatch) {
    OnFreshThread([] {
        std::vector<WPARAM> seen;
        int others = 0;
        HWND window = AllocateHWnd([&](TMessage& m) { seen.push_back(m.WParam); });
        HWND gone = AllocateHWnd([&](TMessage&) { ++others; });
        std::thread poster([&] {
            for (WPARAM i = 0; i < 1000; ++i)
                ASSERT_TRUE(PostMessageA(window, WM_USER, i, 0));
        });
        poster.join();
        ASSERT_TRUE(Readable(ThreadQueueDescriptor()));
        DispatchPendingMessages();
        EXPECT_FALSE(Readable(ThreadQueueDescriptor()));
        EXPECT_EQ(seen.size(), 1000u);

        // What was queued for a window that has gone rings nothing once the rest is taken.
        ASSERT_TRUE(PostMessageA(gone, WM_USER, 0, 0));
        ASSERT_TRUE(PostMessageA(window, WM_USER, 0, 0));
        DeallocateHWnd(gone);
        DispatchPendingMessages();
        EXPECT_EQ(others, 0);
        EXPECT_FALSE(Readable(ThreadQueueDescriptor()));
        DeallocateHWnd(window);
    });
}

// A round with a slice stops at the first message after the slice has passed and leaves
// the descriptor readable, so an event loop gets its turn and then comes back for the rest,
// which comes out in order.
TEST(Messages, ADispatchSliceGivesTheLoopBackAndLeavesTheRestRung) {
    OnFreshThread([] {
        std::vector<WPARAM> seen;
        HWND window = AllocateHWnd([&](TMessage& m) {
            seen.push_back(m.WParam);
            std::this_thread::sleep_for(5ms);
        });
        for (WPARAM i = 0; i < 40; ++i)
            ASSERT_TRUE(PostMessageA(window, WM_USER, i, 0));
        int rounds = 0;
        while (Readable(ThreadQueueDescriptor())) {
            const std::size_t before = seen.size();
            DispatchPendingMessages(12);
            ++rounds;
            // At least one message a round; at most those that start within the slice.
            EXPECT_GE(seen.size() - before, 1u);
            EXPECT_LE(seen.size() - before, 3u);
            ASSERT_LT(rounds, 100);
        }
        ASSERT_EQ(seen.size(), 40u);
        for (WPARAM i = 0; i < 40; ++i)
            EXPECT_EQ(seen[i], i);
        EXPECT_GE(rounds, 14);
        DeallocateHWnd(window);
    });
}

// Windows counts window posts against its queue's limit too; here a window's
// notifications are never refused, whatever the thread messages fill.
TEST(Messages, AThreadQueueAtItsLimitStillTakesWindowPosts) {
    OnFreshThread([] {
        ASSERT_NO_FATAL_FAILURE(FillThreadQueue());
        EXPECT_FALSE(PostThreadMessageA(GetCurrentThreadId(), WM_USER, 0, 0));
        HWND window = AllocateHWnd([](TMessage&) {});
        for (int i = 0; i < 100; ++i)
            ASSERT_TRUE(PostMessageA(window, WM_USER, 0, 0));
        DeallocateHWnd(window);
        DrainQueue();
    });
}

// Windows wakes MsgWaitForMultipleObjects only for input that came since the last look;
// here a message still queued counts, and the stop event ranks before it.
TEST(Messages, MsgWaitCountsAMessageThatIsStillQueued) {
    OnFreshThread([] {
        const HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        const DWORD me = GetCurrentThreadId();
        std::thread poster([&] {
            std::this_thread::sleep_for(100ms);
            PostThreadMessageA(me, WM_USER, 0, 0);
        });
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &stop, FALSE, 5000, 0xFF), WAIT_OBJECT_0 + 1);
        poster.join();
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &stop, FALSE, 0, 0xFF), WAIT_OBJECT_0 + 1);
        SetEvent(stop);
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &stop, FALSE, 0, 0xFF), WAIT_OBJECT_0);
        DrainQueue();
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
            std::atomic<bool> stop{false}; // set when the owner gives up, so posters end
            std::vector<std::thread> posters;
            for (int p = 0; p < kPosters; ++p)
                posters.emplace_back([&, p] {
                    for (int i = 0; i < kEach && !stop; ++i) {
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
            while (received < kPosters * kEach && !stop) {
                if (dispatcher) {
                    pollfd p{fd, POLLIN, 0};
                    if (::poll(&p, 1, 5000) != 1) {
                        ADD_FAILURE() << "a wake-up was lost at " << received;
                        stop = true;
                    }
                    DispatchPendingMessages();
                } else {
                    // A lost ring shows as a wait that sleeps its whole time and then
                    // finds the messages that were there all along.
                    const auto start = std::chrono::steady_clock::now();
                    const DWORD woken =
                        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5000, QS_ALLINPUT);
                    if (woken != WAIT_OBJECT_0 || std::chrono::steady_clock::now() - start > 4s) {
                        ADD_FAILURE() << "a wake-up was lost at " << received;
                        stop = true;
                    }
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
