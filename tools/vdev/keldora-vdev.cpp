// keldora-vdev: a virtual serial device on a pseudo-terminal, so that the console can be
// tried, tested and measured without hardware. See docs/virtual-device.md.
#include "tools/vdev/VdevError.h"
#include "tools/vdev/VdevOptions.h"
#include "tools/vdev/VirtualDevice.h"

#include <iostream>
#include <signal.h>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    vdev::VdevOptions options;
    try {
        options = vdev::ParseVdevOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const vdev::UsageError& error) {
        std::cerr << "keldora-vdev: " << error.what() << "\nTry 'keldora-vdev --help'.\n";
        return 2;
    }
    if (options.help) {
        std::cout << vdev::VdevUsage() << std::flush;
        return std::cout ? 0 : 1;
    }

    // Blocked before anything is made, so that a stop that comes early still finds the
    // loop that cleans up, not the default action.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    try {
        vdev::VirtualDevice device(options, std::cerr);
        std::cout << device.DevicePath() << std::endl;
        if (!std::cout)
            throw vdev::VdevError("cannot write the device path to standard output");
        std::cerr << "keldora-vdev: serving " << device.DevicePath();
        if (!options.link.empty())
            std::cerr << " as " << options.link;
        std::cerr << "; stop with Ctrl+C" << std::endl;
        device.Run();
    } catch (const platform::Exception& error) {
        std::cerr << "keldora-vdev: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
