// A TComm on a fresh null-modem pair (a pseudo-terminal pair on Linux, the relay's two COM
// ports on Windows), and the small helpers that the tests over it share.
#pragma once

#include "platform/FaultInjection.h"
#include "serial/ECommsError.h"
#include "serial/TComm.h"
#include "tests/support/EventLog.h"
#include "tests/support/NullModemPair.h"
#include "tests/support/OwnerQueue.h"

#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>

namespace serialtest {

using namespace std::chrono_literals;
using testsupport::NullModemPair;

inline bool Send(TComm& comm, const std::string& bytes) {
    return comm.SendData(bytes.data(), static_cast<std::uint16_t>(bytes.size()));
}

// Bytes pass untouched: no XON/XOFF characters taken out of the stream.
inline void SetBinary(TComm& comm) {
    comm.SetOutx_XonXoffFlow(false);
    comm.SetInx_XonXoffFlow(false);
}

inline std::string AllByteValues(int times) {
    std::string bytes;
    for (int t = 0; t < times; ++t)
        for (int b = 0; b < 256; ++b)
            bytes.push_back(static_cast<char>(b));
    return bytes;
}

inline std::string OpenFailure(TComm& comm) {
    try {
        comm.OpenPort();
    } catch (const ECommsError& error) {
        return error.Message();
    }
    return "(opened)";
}

class PtyTest : public ::testing::Test {
protected:
    PtyTest() { comm.SetCommName(pair.PortName()); }
    ~PtyTest() override {
        comm.ClosePort();
        PumpFor(0ms);
        platform::testing::ClearInjectedFaults();
    }

    void OpenBinary() {
        SetBinary(comm);
        comm.OpenPort();
        ASSERT_TRUE(PumpUntil([&] { return log.Count(Event::SendIdle) == 1; }));
    }

    // One byte each way: the port works.
    void ExpectRoundTrip(TComm& through) {
        EventLog seen(through);
        ASSERT_TRUE(Send(through, "?"));
        EXPECT_EQ(pair.ReadPeer(1), "?");
        pair.WritePeer("!");
        EXPECT_TRUE(PumpUntil([&] { return seen.Received() == "!"; }));
    }

    NullModemPair pair;
    TComm comm{nullptr};
    EventLog log{comm};
};

} // namespace serialtest
