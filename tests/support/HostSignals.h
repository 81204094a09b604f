// A host process that has done its own things with signals before it used a port: a
// handler of its own (restarting calls) on the first real-time signal a library would
// find free, and every real-time signal blocked in the mask that its threads inherit.
// Linux only.
#pragma once

#include <atomic>
#include <csignal>
#include <pthread.h>

namespace testsupport {

class HostSignals {
public:
    HostSignals() {
        Calls() = 0;
        for (int signal = SIGRTMIN + 4; signal <= SIGRTMAX && signal_ < 0; ++signal) {
            struct sigaction current {};
            if (::sigaction(signal, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
                current.sa_handler == SIG_DFL)
                signal_ = signal;
        }
        struct sigaction action {};
        action.sa_handler = [](int) { ++Calls(); };
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        installed_ = signal_ >= 0 && ::sigaction(signal_, &action, &before_) == 0;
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
            ::sigaction(signal_, &before_, nullptr);
    }
    HostSignals(const HostSignals&) = delete;
    HostSignals& operator=(const HostSignals&) = delete;

    bool Ready() const { return installed_ && blocked_; }
    // The host's handler runs when its signal arrives: sent while blocked, it is taken
    // when the mask is given back.
    bool HandlerRuns() {
        const int before = Calls();
        ::pthread_kill(::pthread_self(), signal_);
        ::pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
        blocked_ = false;
        return Calls() == before + 1;
    }

private:
    static std::atomic<int>& Calls() {
        static std::atomic<int> calls{0};
        return calls;
    }

    int signal_ = -1;
    struct sigaction before_ {};
    sigset_t mask_{};
    bool installed_ = false;
    bool blocked_ = false;
};

} // namespace testsupport
