// keldora-run on many boards at once: a list of ROWS echo checks run on 1, 8 and 32
// echoing keldora-vdev devices by one runner, in process, turn about for ROUNDS rounds so
// that the machine's drifts hit every size alike. Prints the median wall time of each size,
// its ratio to one port's, the CPU time (user and system) per row checked, and the
// descriptors the runner held at the most.
// Each device echoes every request after DELAY_MS, as a board that takes that long to answer.
// Usage: multiport_bench [ROWS] [ROUNDS] [DELAY_MS]   (100 rows, 5 rounds, 10 ms)
#include "cli/CommandRunner.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// RUSAGE_SELF sums the threads of this process, so a run's figure includes the sampler thread but
// not the devices, which are child processes of their own.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// Counts the entries of /proc/self/fd. Callers use only the difference between two counts, so the
// fixed 3 cancels out there.
int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr)
            ++count;
        closedir(dir);
    }
    return count - 3; // ".", ".." and the listing's own
}

struct TDevice {
    pid_t Pid = -1;
    std::string Link;
};

// Forks, puts the child's standard output on a pipe and executes the device there, then blocks
// until the first output arrives. What was read is not used; its arrival alone says that the
// device is up, so the caller can go on to the next one.
TDevice StartDevice(const std::filesystem::path& folder, int number, int delayMs) {
    TDevice device;
    device.Link = (folder / ("ttyV" + std::to_string(number))).string();
    int fromDevice[2];
    if (pipe(fromDevice) != 0)
        std::exit(1);
    device.Pid = fork();
    if (device.Pid == 0) {
        dup2(fromDevice[1], 1);
        close(fromDevice[0]);
        freopen("/dev/null", "w", stderr);
        const std::string delay = std::to_string(delayMs);
        execl(KELDORA_VDEV_PATH, "keldora-vdev", "--link", device.Link.c_str(), "--echo",
              "--delay-ms", delay.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit leaves without running the exit handlers or
        // flushing the stdio buffers copied from the parent, and the parent then reads end of
        // file.
        _exit(127);
    }
    // The parent has to give up its own copy of the write end: while it is open, the read below
    // would wait forever on a child that died without output.
    close(fromDevice[1]);
    char path[256] = {};
    if (read(fromDevice[0], path, sizeof path - 1) <= 0) {
        std::cerr << "keldora-vdev did not start\n";
        std::exit(1);
    }
    close(fromDevice[0]);
    return device;
}

} // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const int delayMs = argc > 3 ? std::atoi(argv[3]) : 10;
    // Ascending, starting at 1: the last entry sets how many devices are started, and the first is
    // the base of the printed ratios.
    const std::vector<std::size_t> sizes = {1, 8, 32};
    const auto folder = std::filesystem::temp_directory_path() /
                        ("keldora-multiport-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::vector<TDevice> devices;
    for (std::size_t i = 0; i < sizes.back(); ++i)
        devices.push_back(StartDevice(folder, static_cast<int>(i), delayMs));

    const std::string list = (folder / "list.txt").string();
    {
        std::ofstream file(list, std::ios::binary);
        for (int i = 0; i < rows; ++i) {
            char line[64];
            // The doubled backslash puts \r into the file as two characters, while the line itself
            // ends in a real CR LF. Row 7 reads "R0007AB\r" => "R0007AB\r", so each row expects
            // back exactly what it sends.
            std::snprintf(line, sizeof line, "\"R%04dAB\\r\" => \"R%04dAB\\r\"\r\n", i, i);
            file << line;
        }
    }

    std::vector<std::vector<double>> wall(sizes.size());
    std::vector<double> cpu(sizes.size(), 0);
    int mostDescriptors = 0;
    // Taken once the devices are up and their pipes closed, so that only what a run adds is
    // counted.
    const int before = OpenDescriptors();
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t s = 0; s < sizes.size(); ++s) {
            cli::TRunOptions options;
            // Each size takes the first devices of the same list, so device 0 serves in every run.
            for (std::size_t i = 0; i < sizes[s]; ++i)
                options.Ports.push_back(devices[i].Link);
            options.File = list;
            options.Tsv = (folder / "report.tsv").string();
            options.JUnit = (folder / "report.xml").string();
            std::ostringstream traffic;
            std::ostringstream errors;
            const std::atomic<bool> interrupted{false};
            cli::TCommandRunner runner(options, traffic, errors, interrupted);
            std::atomic<bool> done{false};
            // The descriptors while the run is under way, sampled beside it.
            std::thread sampler([&] {
                // A peak shorter than the 20 ms between samples can be missed. Only this thread
                // writes mostDescriptors during a run; main reads it after the last join.
                while (!done) {
                    mostDescriptors = std::max(mostDescriptors, OpenDescriptors() - before);
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
            // CPU is read outside the two clock readings, which keeps its cost out of the wall
            // time.
            const double cpuStart = CpuSeconds();
            const auto start = Clock::now();
            const cli::TExitStatus status = runner.Execute();
            const auto end = Clock::now();
            cpu[s] += CpuSeconds() - cpuStart;
            // Must come before the join, which would otherwise never return.
            done = true;
            sampler.join();
            if (status != cli::ALL_PASSED) {
                std::cerr << sizes[s] << " ports did not pass (" << status << "): " << errors.str();
                return 1;
            }
            wall[s].push_back(std::chrono::duration<double, std::milli>(end - start).count());
        }
    }
    for (const TDevice& device : devices) {
        kill(device.Pid, SIGTERM);
        // Waiting reaps each device and makes sure it has ended before the folder holding its link
        // is removed.
        waitpid(device.Pid, nullptr, 0);
    }
    std::filesystem::remove_all(folder);

    std::printf("%d echo rows on each port, %d rounds turn about, each device answering after "
                "%d ms, JUnit and TSV reports\n",
                rows, rounds, delayMs);
    std::printf("%-6s %16s %14s %18s\n", "ports", "wall (median)", "over 1 port",
                "CPU per row checked");
    double one = 0;
    for (std::size_t s = 0; s < sizes.size(); ++s) {
        std::sort(wall[s].begin(), wall[s].end());
        // With 5 rounds this is the third of the sorted times; with an even count it is the upper
        // of the middle two.
        const double median = wall[s][wall[s].size() / 2];
        if (s == 0)
            one = median;
        // The CPU time was summed over all rounds, so the rows are too: 100 rows on 8 ports in 5
        // rounds make 4,000, and 2 s of CPU would print as 0.500 ms.
        const double checked =
            static_cast<double>(rows) * static_cast<double>(sizes[s]) * static_cast<double>(rounds);
        std::printf("%-6zu %13.1f ms %13.2fx %15.3f ms\n", sizes[s], median, median / one,
                    cpu[s] * 1000 / checked);
    }
    std::printf("descriptors held beyond the bench's own, at the most: %d (RLIMIT_NOFILE soft "
                "limit %ld)\n",
                mostDescriptors, static_cast<long>(sysconf(_SC_OPEN_MAX)));
    return 0;
}
