// keldora-run's own cost per row: a command list of ROWS register reads with expectations
// run against keldora-vdev, in process, through the runner the program uses. What the
// device and the line take (from a row's send to its last reply block reaching the runner:
// the device's frame gap and its answer) is taken away from the wall time; what is left is
// the runner's own work per row: sending, judging, printing the traffic and the verdict,
// and the reports at the end.
// With REPEAT the list runs that many times, and the peak memory shows whether a long soak
// stays flat; "none" as REPORTS runs it without --junit and --tsv, and without the bench's
// own timing of each row.
// Usage: runner_bench [ROWS] [GAP_MS] [REPEAT] [REPORTS]   (1000 rows, 10 ms, 1, both)
#include "cli/CommandRunner.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

} // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int gapMs = argc > 2 ? std::atoi(argv[2]) : 10;
    const int repeat = argc > 3 ? std::atoi(argv[3]) : 1;
    const bool reports = argc <= 4 || std::string(argv[4]) != "none";
    const auto folder = std::filesystem::temp_directory_path() /
                        ("keldora-runner-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string link = (folder / "ttyV").string();

    int fromDevice[2];
    if (pipe(fromDevice) != 0)
        return 1;
    const pid_t device = fork();
    if (device == 0) {
        dup2(fromDevice[1], 1);
        close(fromDevice[0]);
        const std::string gap = std::to_string(gapMs);
        execl(KELDORA_VDEV_PATH, "keldora-vdev", "--link", link.c_str(), "--frame-gap-ms",
              gap.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fromDevice[1]);
    char path[256] = {};
    if (read(fromDevice[0], path, sizeof path - 1) <= 0) {
        std::cerr << "keldora-vdev did not start\n";
        return 1;
    }

    const std::string list = (folder / "list.txt").string();
    {
        std::ofstream file(list, std::ios::binary);
        for (int i = 0; i < rows; ++i) {
            char line[96];
            // Registers 0 to 99 in turn, each answer checked in full but its value.
            std::snprintf(line, sizeof line, "01 03 00 %02X 00 01 => 01 03 02 10 %02X CRC\r\n",
                          i % 100, i % 100);
            file << line;
        }
    }
    cli::TRunOptions options;
    options.Ports = {link};
    options.File = list;
    options.AddCrc = true;
    options.Gap = std::chrono::milliseconds(gapMs);
    options.Repeat = static_cast<std::size_t>(repeat);
    if (reports) {
        options.Tsv = (folder / "report.tsv").string();
        options.JUnit = (folder / "report.xml").string();
    }
    std::ofstream traffic(folder / "traffic.txt");
    std::ostringstream errors;
    const std::atomic<bool> interrupted{false};
    cli::TCommandRunner runner(options, traffic, errors, interrupted);
    // Without reports the bench measures memory over a soak: no record of its own per row.
    if (reports)
        runner.KeepTimings();

    const auto start = Clock::now();
    const cli::TExitStatus status = runner.Execute();
    const auto end = Clock::now();

    kill(device, SIGTERM);
    waitpid(device, nullptr, 0);
    std::filesystem::remove_all(folder);
    if (status != cli::ALL_PASSED ||
        (reports && runner.Timings().size() !=
                        static_cast<std::size_t>(rows) * static_cast<std::size_t>(repeat))) {
        std::cerr << "the run did not pass (" << status << "): " << errors.str();
        return 1;
    }

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    if (!reports) {
        std::printf("rows                         %d x %d rounds, no reports\n", rows, repeat);
        std::printf("peak resident memory         %ld KiB\n", usage.ru_maxrss);
        std::printf("wall time                    %.1f ms\n", Ms(end - start));
        return 0;
    }
    const auto& timings = runner.Timings();
    double deviceMs = 0;
    std::vector<double> between; // from a row's last block to the next row's send
    for (std::size_t i = 0; i < timings.size(); ++i) {
        deviceMs += Ms(timings[i].LastBlock - timings[i].Sent);
        if (i + 1 < timings.size())
            between.push_back(Ms(timings[i + 1].Sent - timings[i].LastBlock));
    }
    const double wallMs = Ms(end - start);
    std::printf("rows                         %d x %d rounds (device frame gap and run gap %d "
                "ms), reports %s\n",
                rows, repeat, gapMs, reports ? "JUnit and TSV" : "none");
    std::printf("peak resident memory         %ld KiB\n", usage.ru_maxrss);
    std::printf("wall time                    %.1f ms\n", wallMs);
    std::printf("device and line, per row     %.3f ms (send to last reply block, mean)\n",
                deviceMs / static_cast<double>(timings.size()));
    std::printf("runner's own cost, per row   %.3f ms (wall time less device and line, mean)\n",
                (wallMs - deviceMs) / static_cast<double>(timings.size()));
    std::printf("last block to next send      median %.3f ms, 99th percentile %.3f ms\n",
                Percentile(between, 0.5), Percentile(between, 0.99));
    return 0;
}
