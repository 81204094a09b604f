// The shared port fixture with what only the Linux backend has: the port's descriptor and
// the calling thread's CPU time.
#pragma once

#include "platform/posix/Internal.h"
#include "tests/support/PortFixture.h"

#include <chrono>
#include <sys/resource.h>

namespace platformtest {

using namespace platform;
using testsupport::FinishRead;
using testsupport::kWait;
using testsupport::OpenPortNamed;
using testsupport::PendingReader;
using testsupport::ReadOnce;
using testsupport::Record;
using testsupport::StartRead;

struct OpenedPort : testsupport::OpenedPort {
    // The port's own descriptor, to read back what the backend set on the line.
    int Fd() const { return posix::Lookup<posix::Port>(port)->Descriptor(); }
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
