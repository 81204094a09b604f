// What only the Linux backend's threads do: a priority that reaches the scheduler as a
// nice level. The portable cases are in tests/platform/TThread_test.cpp.
#include "platform/Sync.h"
#include "platform/TThread.h"
#include "tests/support/ThreadMessages.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace platform;
using backendtest::LambdaThread;

TEST(TThread, PriorityReachesTheSchedulerWhereAllowedCountedFromTheCreatorsLevel) {
    // Created by a thread at the process's nice level, and by one three levels below it:
    // a step above normal is five levels above the creator's, where raising is allowed.
    for (const int lowered : {0, 3}) {
        SCOPED_TRACE(lowered);
        int allowed = 0;
        int seen = 1000;
        std::thread([&] {
            const auto self = static_cast<id_t>(::syscall(SYS_gettid));
            ASSERT_EQ(
                ::setpriority(PRIO_PROCESS, self, ::getpriority(PRIO_PROCESS, self) + lowered), 0)
                << "lowering is always allowed";
            // Read back: the kernel stops at 19 when the process already runs near it.
            const int base = ::getpriority(PRIO_PROCESS, self);
            std::thread([&] {
                const auto probe = static_cast<id_t>(::syscall(SYS_gettid));
                allowed = ::setpriority(PRIO_PROCESS, probe, base - 5) == 0 ? base - 5 : base;
            }).join();

            LambdaThread thread([&] {
                seen = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
            });
            thread.SetPriority(THREAD_PRIORITY_ABOVE_NORMAL);
            thread.Start();
            ASSERT_EQ(WaitForSingleObject(thread.Handle(), 5000), WAIT_OBJECT_0);
        }).join();
        EXPECT_EQ(seen, allowed);
    }
}
