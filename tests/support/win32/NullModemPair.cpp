#include "tests/support/NullModemPair.h"

#include "platform/Comm.h"
#include "platform/Sync.h"
#include "tests/support/RawLine.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace testsupport {

using namespace platform;

namespace {

// Nothing a test does should take this long; past it the relay is taken to be stuck.
constexpr DWORD kWriteBound = 30000;

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": error " + std::to_string(GetLastError()));
}

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value)
        throw std::runtime_error(std::string(name) +
                                 " is not set: run the Windows tests through tests/win32/run.sh");
    return value;
}

// One overlapped operation on the peer, with an event of its own.
class Operation {
public:
    Operation() : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
        if (!event_)
            Fail("CreateEventA");
        record_.hEvent = event_;
    }
    ~Operation() { CloseHandle(event_); }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // The count once the operation has ended, or a throw after `bound` ms.
    DWORD Finish(HANDLE port, BOOL started, DWORD count, DWORD bound, const char* what) {
        if (started)
            return count;
        if (GetLastError() != ERROR_IO_PENDING)
            Fail(what);
        if (WaitForSingleObject(event_, bound) != WAIT_OBJECT_0) {
            PurgeComm(port, PURGE_TXABORT | PURGE_RXABORT);
            GetOverlappedResult(port, &record_, &count, TRUE);
            throw std::runtime_error(std::string(what) + " did not end in time");
        }
        if (!GetOverlappedResult(port, &record_, &count, FALSE))
            Fail(what);
        return count;
    }
    OVERLAPPED* Record() { return &record_; }

private:
    HANDLE event_;
    OVERLAPPED record_{};
};

} // namespace

NullModemPair::NullModemPair() {
    portName_ = Variable("KELDORA_TEST_PORT");
    const std::string peerName = Variable("KELDORA_TEST_PEER");
    // After a test has closed a peer as a device that went away, the relay takes a moment
    // to stand up again.
    HANDLE peer = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && peer == INVALID_HANDLE_VALUE; ++attempt) {
        if (attempt > 0)
            Sleep(50);
        peer = CreateFileA(peerName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    }
    if (peer == INVALID_HANDLE_VALUE)
        Fail("CreateFileA " + peerName);
    peerHandle_ = peer;
    if (!SetRawLine(peer))
        Fail("setting the raw line of " + peerName);
    // Writes without a time-out; ReadPeer sets only the read side, so that one thread may
    // write while another reads.
    COMMTIMEOUTS timeouts{0, 0, 5000, 0, 0};
    SetCommTimeouts(peer, &timeouts);
}

NullModemPair::~NullModemPair() {
    if (peerHandle_)
        CloseHandle(peerHandle_);
}

void NullModemPair::WritePeer(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        Operation write;
        DWORD count = 0;
        const BOOL started =
            WriteFile(peerHandle_, bytes.data() + done, static_cast<DWORD>(bytes.size() - done),
                      &count, write.Record());
        done += write.Finish(peerHandle_, started, count, kWriteBound, "WriteFile to peer");
    }
}

std::string NullModemPair::ReadPeer(std::size_t count, std::chrono::milliseconds timeout) {
    // Each read ends when its buffer is full or `timeout` has passed; one that brings
    // nothing ends the reading. (Windows' "first byte or time-out" setting would be
    // closer, but Wine waits for ever on it.)
    const DWORD wait = static_cast<DWORD>(std::clamp<long long>(timeout.count(), 1, MAXDWORD - 1));
    COMMTIMEOUTS timeouts{0, 0, wait, 0, 0};
    SetCommTimeouts(peerHandle_, &timeouts);
    std::string out;
    char buffer[65536];
    while (out.size() < count) {
        Operation read;
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min(sizeof buffer, count - out.size()));
        const BOOL started = ReadFile(peerHandle_, buffer, want, &got, read.Record());
        got = read.Finish(peerHandle_, started, got, wait + kWriteBound, "ReadFile from peer");
        if (got == 0)
            break;
        out.append(buffer, got);
    }
    return out;
}

std::string NullModemPair::DrainPeer(std::chrono::milliseconds quiet) {
    return ReadPeer(static_cast<std::size_t>(-1), quiet);
}

// Closing a COM port is no hang-up for the other end; the relay between the two is the
// cable. The runner ends it on request and waits until the port's end has been hung up.
void NullModemPair::ClosePeer() {
    if (!peerHandle_)
        return;
    CloseHandle(peerHandle_);
    peerHandle_ = nullptr;
    const char* request = std::getenv("KELDORA_TEST_HANGUP");
    if (!request || !*request)
        throw std::runtime_error("KELDORA_TEST_HANGUP is not set: run the Windows tests through "
                                 "tests/win32/run.sh");
    if (!std::ofstream(request))
        throw std::runtime_error(std::string("cannot ask for a hang-up at ") + request);
    for (int waited = 0; std::filesystem::exists(request); waited += 20) {
        if (waited > 10000)
            throw std::runtime_error("the relay did not end on the hang-up request");
        Sleep(20);
    }
}

} // namespace testsupport
