// Helpers for the backend's tests: a pseudo-terminal port opened through CreateFileA,
// OVERLAPPED records with their own events, and the calling thread's CPU time.
#pragma once

#include "platform/Comm.h"
#include "platform/Sync.h"
#include "platform/posix/Internal.h"
#include "tests/support/NullModemPair.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <sys/resource.h>

namespace platformtest {

using namespace platform;

inline HANDLE OpenPortNamed(const std::string& name) {
    return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
}

// A null-modem pair whose port end is open as a comm handle.
struct OpenedPort {
    testsupport::NullModemPair pair;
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

    // The port's own descriptor, to read back what the backend set on the line.
    int Fd() const { return posix::Lookup<posix::Port>(port)->Descriptor(); }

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

inline std::chrono::microseconds ThreadCpuTime() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

inline std::chrono::milliseconds Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

} // namespace platformtest
