#include "platform/posix/Internal.h"

#include <csignal>
#include <mutex>
#include <thread>

namespace platform::posix {

namespace {

void Nothing(int) {}

} // namespace

int WakeSignal() {
    return SIGRTMIN + 4;
}

void InstallWakeHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = Nothing;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(WakeSignal(), &action, nullptr);
    });
}

BlockedCall::BlockedCall() : thread_(::pthread_self()) {
    InstallWakeHandler();
}

bool BlockedCall::Enter() {
    inCall_.store(true);
    if (!stop_.load())
        return true;
    inCall_.store(false);
    return false;
}

void BlockedCall::Leave() {
    inCall_.store(false);
}

void BlockedCall::Interrupt() {
    stop_.store(true);
    if (::pthread_equal(thread_, ::pthread_self()))
        return;
    // A signal sent just before the thread enters the call is lost: sending again until
    // it has left covers that.
    while (inCall_.load()) {
        ::pthread_kill(thread_, WakeSignal());
        for (int i = 0; i < 20 && inCall_.load(); ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

} // namespace platform::posix
