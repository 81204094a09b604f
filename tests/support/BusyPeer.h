// The far end of a line kept busy both ways: writes filler and discards whatever comes,
// across the port closing and opening again, until it is destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace serialtest {

class BusyPeer {
public:
    explicit BusyPeer(int fd) : thread_([this, fd] { Run(fd); }) {}
    ~BusyPeer() {
        stop_ = true;
        thread_.join();
    }
    BusyPeer(const BusyPeer&) = delete;
    BusyPeer& operator=(const BusyPeer&) = delete;

private:
    void Run(int fd) {
        const std::string filler(4096, '\x55');
        std::vector<char> sink(65536);
        while (!stop_) {
            pollfd peer{fd, POLLIN | POLLOUT, 0};
            if (::poll(&peer, 1, 10) <= 0)
                continue;
            if (peer.revents & POLLIN) [[maybe_unused]]
                auto n = ::read(fd, sink.data(), sink.size());
            if (peer.revents & POLLOUT) [[maybe_unused]]
                auto n = ::write(fd, filler.data(), filler.size());
            // With the port closed the peer reports a hang-up until it is opened again.
            if (peer.revents & (POLLHUP | POLLERR))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::atomic<bool> stop_{false};
    std::thread thread_; // last: starts once the fields above exist
};

} // namespace serialtest
