// The port end of a null-modem pair open as a comm handle through the platform layer, an
// OVERLAPPED record with its own event, and the overlapped read and write steps the port
// tests share on either backend.
#pragma once

#include "platform/Comm.h"
#include "platform/Sync.h"
#include "tests/support/NullModemPair.h"

#include <chrono>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

using namespace platform;

// The bound for anything that should happen "soon".
inline constexpr DWORD kWait = 5000;

inline HANDLE OpenPortNamed(const std::string& name) {
    return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
}

// The pair's port end, as CreateFileA leaves it.
struct OpenedPort {
    NullModemPair pair;
    HANDLE port = OpenPortNamed(pair.PortName());

    OpenedPort() {
        if (port == INVALID_HANDLE_VALUE)
            throw std::runtime_error("CreateFileA failed: " + std::to_string(GetLastError()));
    }
    ~OpenedPort() {
        if (port != INVALID_HANDLE_VALUE)
            CloseHandle(port);
    }
    OpenedPort(const OpenedPort&) = delete;
    OpenedPort& operator=(const OpenedPort&) = delete;

    void SetTimeouts(DWORD interval, DWORD multiplier, DWORD constant, DWORD writeMultiplier = 0,
                     DWORD writeConstant = 0) {
        COMMTIMEOUTS t{interval, multiplier, constant, writeMultiplier, writeConstant};
        if (!SetCommTimeouts(port, &t))
            throw std::runtime_error("SetCommTimeouts failed");
    }
};

// An OVERLAPPED record with its manual-reset event, created signalled as the
// component's are.
struct Record {
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    OVERLAPPED ov{};
    Record() { ov.hEvent = event; }
    ~Record() { CloseHandle(event); }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
};

// Starts an overlapped read; gives the count if it completed at once, -1 if it is pending.
inline long StartRead(OpenedPort& p, Record& r, char* buffer, DWORD size) {
    DWORD got = 0;
    if (ReadFile(p.port, buffer, size, &got, &r.ov))
        return got;
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    return -1;
}

// Starts an overlapped write of more than the line holds while the peer reads nothing,
// so that it stays pending.
inline void StartStuckWrite(OpenedPort& p, Record& r, const std::string& block) {
    DWORD written = 0;
    ASSERT_FALSE(
        WriteFile(p.port, block.data(), static_cast<DWORD>(block.size()), &written, &r.ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
}

// Waits for a pending read and collects its bytes.
inline std::string FinishRead(OpenedPort& p, Record& r, const char* buffer) {
    EXPECT_EQ(WaitForSingleObject(r.event, kWait), WAIT_OBJECT_0);
    DWORD got = 0;
    EXPECT_TRUE(GetOverlappedResult(p.port, &r.ov, &got, FALSE)) << GetLastError();
    return std::string(buffer, got);
}

// A read and a wait for line events (carrier, errors, ring) kept pending on a port, as the
// component's reader keeps them.
struct PendingReader {
    Record read;
    Record line;
    char buffer[2048];
    DWORD mask = 0;

    // Use under ASSERT_NO_FATAL_FAILURE.
    void Start(OpenedPort& p) {
        ASSERT_TRUE(SetCommMask(p.port, EV_RLSD | EV_ERR | EV_RING));
        ASSERT_EQ(StartRead(p, read, buffer, sizeof buffer), -1);
        ASSERT_FALSE(WaitCommEvent(p.port, &mask, &line.ov));
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    }
};

// Closes the port from another thread a moment from now, as an owner closes it under its
// reader; the fixture no longer holds it. Join the thread before looking at the results.
inline std::thread CloseFromAnotherThread(OpenedPort& p) {
    const HANDLE port = std::exchange(p.port, INVALID_HANDLE_VALUE);
    return std::thread([port] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(CloseHandle(port));
    });
}

inline std::string ReadOnce(OpenedPort& p, DWORD size) {
    Record r;
    std::vector<char> buffer(size);
    const long now = StartRead(p, r, buffer.data(), size);
    if (now >= 0)
        return std::string(buffer.data(), static_cast<std::size_t>(now));
    return FinishRead(p, r, buffer.data());
}

inline void WriteAll(OpenedPort& p, const std::string& bytes) {
    Record w;
    DWORD written = 0;
    if (!WriteFile(p.port, bytes.data(), static_cast<DWORD>(bytes.size()), &written, &w.ov)) {
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        ASSERT_EQ(WaitForSingleObject(w.event, kWait), WAIT_OBJECT_0);
        ASSERT_TRUE(GetOverlappedResult(p.port, &w.ov, &written, TRUE));
    }
    EXPECT_EQ(written, bytes.size());
}

} // namespace testsupport
