// A host process that has done its own things with signals before it used a port: a
// handler of its own (restarting calls) on a real-time signal, and every real-time signal
// blocked in the mask that its threads inherit. Linux only.
#pragma once

#include <atomic>
#include <csignal>
#include <pthread.h>

namespace testsupport {

class HostSignals {
public:
    HostSignals() {
        Calls() = 0;
        struct sigaction action {};
        action.sa_handler = [](int) { ++Calls(); };
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        installed_ = ::sigaction(Signal(), &action, &before_) == 0;
        sigset_t realtime;
        sigemptyset(&realtime);
        for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
            sigaddset(&realtime, signal);
        blocked_ = ::pthread_sigmask(SIG_BLOCK, &realtime, &mask_) == 0;
    }
    ~HostSignals() {
        if (blocked_)
            ::pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
        if (installed_)
            ::sigaction(Signal(), &before_, nullptr);
    }
    HostSignals(const HostSignals&) = delete;
    HostSignals& operator=(const HostSignals&) = delete;

    bool Ready() const { return installed_ && blocked_; }
    // The host's handler runs when its signal arrives: sent while blocked, it is taken
    // when the mask is given back.
    bool HandlerRuns() {
        const int before = Calls();
        ::pthread_kill(::pthread_self(), Signal());
        ::pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
        blocked_ = false;
        return Calls() == before + 1;
    }
    static int Signal() { return SIGRTMIN + 4; }

private:
    static std::atomic<int>& Calls() {
        static std::atomic<int> calls{0};
        return calls;
    }

    struct sigaction before_ {};
    sigset_t mask_{};
    bool installed_ = false;
    bool blocked_ = false;
};

} // namespace testsupport
