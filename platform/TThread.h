// A worker thread object: created suspended, given a priority, started; destroying it
// waits for the thread's end. The thread's message queue exists from construction, so
// messages can be posted to ThreadID() before Start().
#pragma once

#include "platform/Types.h"

#include <memory>

namespace platform {

inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;

class TThread {
public:
    // Raises Exception when the thread cannot be created.
    explicit TThread(bool createSuspended);
    // Waits until the thread has ended; a thread never started is discarded without
    // running Execute. A derived part is destroyed before this runs, so whoever destroys
    // a started thread waits on Handle() first (as the component does).
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void Start();
    void SetPriority(int priority);
    int Priority() const;
    DWORD ThreadID() const;
    // Signalled once the thread has ended; owned by the thread object.
    HANDLE Handle() const;

protected:
    virtual void DoTerminate() {}
    virtual void Execute() = 0;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace platform
