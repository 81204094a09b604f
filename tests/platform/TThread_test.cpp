// What only the Linux backend's threads do: a priority that reaches the scheduler as a
// nice level. The portable cases are in tests/backend/TThread_test.cpp.
#include "platform/Sync.h"
#include "platform/TThread.h"
#include "tests/backend/BackendTestSupport.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace platform;
using backendtest::LambdaThread;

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
