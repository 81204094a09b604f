// A TComm on a scripted device, its events recorded, opened and settled by Open().
#pragma once

#include "platform/FaultInjection.h"
#include "platform/Sync.h"
#include "serial/TComm.h"
#include "tests/support/BlockCounter.h"
#include "tests/support/EventLog.h"
#include "tests/support/OwnerQueue.h"
#include "tests/support/ScriptedPortDevice.h"

#include <gtest/gtest.h>
#include <string>

namespace serialtest {

class FakePortTest : public ::testing::Test {
protected:
    FakePortTest() { comm.SetCommName(registered.Name()); }
    ~FakePortTest() override {
        comm.ClosePort();
        PumpFor(std::chrono::milliseconds(0));
        platform::testing::ClearInjectedFaults();
    }

    // Opens and waits until both threads are armed and the first OnSendDataEmpty is in.
    void Open() {
        comm.OpenPort();
        ASSERT_TRUE(device.WaitUntil(
            [&] { return device.ReadOutstanding() && device.EventWaitOutstanding(); }));
        ASSERT_TRUE(PumpUntil([&] { return log.Count(Event::SendIdle) == 1; }));
    }

    // A port call made by one of the workers rather than by the owner.
    bool WorkerCalled(const std::string& text) const {
        for (const auto& call : device.Calls())
            if (call.Text == text && call.Thread != owner)
                return true;
        return false;
    }

    const platform::DWORD owner = platform::GetCurrentThreadId();
    const long blocksAtStart = OutstandingBlocks();
    RegisteredDevice registered;
    ScriptedPortDevice& device = registered.Device();
    TComm comm{nullptr};
    EventLog log{comm};
};

} // namespace serialtest
