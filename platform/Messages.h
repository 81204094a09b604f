// Per-thread message queues, the hidden notification window and the messages that
// travel through them. Posting never blocks and keeps order per queue.
#pragma once

#include "platform/Types.h"

#include <functional>

namespace platform {

inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
// A thread's queue holds at most this many thread messages; a post beyond fails.
// Messages for a window are never refused.
inline constexpr DWORD THREAD_QUEUE_LIMIT = 10000;

struct MSG {
    HWND hwnd = nullptr; // 0 for a thread message
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    DWORD time = 0;
};

// What a hidden window's procedure receives; it sets Result.
struct TMessage {
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
};
using TWndMethod = std::function<void(TMessage&)>;

// Creates a hidden window owned by the calling thread whose messages are handed to
// method on that thread. Gives 0 on failure.
HWND AllocateHWnd(TWndMethod method);
// After this, posts to the window fail; messages still queued for it are dropped.
void DeallocateHWnd(HWND window);

// Queues a message for a window's owner thread. Fails (FALSE) for a window that does
// not exist (any more).
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Queues a thread message (hwnd 0). Fails when the thread has no queue or its queue
// holds THREAD_QUEUE_LIMIT messages.
BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// Looks at the calling thread's queue; hwnd 0 and filters 0, 0 mean any message.
BOOL PeekMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeMessage);
BOOL TranslateMessage(const MSG* msg);
// Hands a window message to its window's method on the calling thread; gives its result.
LRESULT DispatchMessageA(const MSG* msg);

// How long one dispatch round of an owner with an event loop of its own may run before
// it gives the loop back: short enough that input and painting wait at most a few tens
// of milliseconds behind a stream of notifications, long enough for a few of them.
inline constexpr DWORD DISPATCH_SLICE_MS = 25;

// For an owner thread whose event loop is not the platform's own (the window's Qt
// loop on Linux): a descriptor that is readable whenever the calling thread's queue holds
// messages, and one call that dispatches what is pending, in order. The call runs at least
// one message and stops at the first message boundary after sliceMilliseconds; what it
// leaves keeps the descriptor readable, so the loop comes back for it after its own
// work. After a dispatch the descriptor may stay readable for one more, empty, round.
int ThreadQueueDescriptor();
void DispatchPendingMessages(DWORD sliceMilliseconds = INFINITE);

} // namespace platform
