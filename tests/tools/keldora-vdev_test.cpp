// The built keldora-vdev, met the way the console meets it: a path opened as a port.
#include "exchange/func.h"
#include "tools/vdev/UniqueFd.h"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vdev::UniqueFd;
using Clock = std::chrono::steady_clock;

constexpr auto BOUND = 10s; // generous: only a hang should ever reach it

std::string Bytes(const std::string& hex) {
    return func::HexToBytes(func::StripSpaces(hex));
}

// Rounds up so that the last fraction of a millisecond still waits instead of spinning, and stops
// at 0 because poll takes a negative time as no limit.
int MillisLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads until `count` bytes are in, or `quiet` passes with none, or BOUND in all.
std::string Read(int fd, std::size_t count, std::chrono::milliseconds quiet = BOUND) {
    std::string out;
    const auto deadline = Clock::now() + BOUND;
    while (out.size() < count) {
        pollfd p{fd, POLLIN, 0};
        // The quiet time starts anew with each piece, while the deadline stays fixed, so a line
        // that never falls silent cannot hold the test for ever.
        const int wait = std::min<int>(static_cast<int>(quiet.count()), MillisLeft(deadline));
        if (::poll(&p, 1, wait) <= 0 || !(p.revents & POLLIN))
            break;
        char buffer[4096];
        // Never takes more than was asked for, so surplus bytes stay on the line for a later Read
        // that checks for silence.
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, count - out.size()));
        if (n <= 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// Opened as a port is: plain open, raw line settings.
UniqueFd OpenPort(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    // The caller gets the invalid descriptor and makes the assertion itself.
    if (!fd.Valid())
        return fd;
    // In the default line mode, input would be held until a newline and bytes could be echoed or
    // translated, which breaks binary frames.
    termios tio{};
    ::tcgetattr(fd.Get(), &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd.Get(), TCSANOW, &tio);
    return fd;
}

void WriteAll(int fd, const std::string& bytes) {
    // The bytes must go in a single write. A failed assertion here ends only this function; the
    // calling test runs on, already marked as failed.
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// keldora-vdev as a child process, its output on pipes; killed if a test leaves it running.
class VdevProcess {
public:
    explicit VdevProcess(std::vector<std::string> args, std::optional<uid_t> runAs = {}) {
        int out[2], err[2];
        // The pipe ends close by themselves when the child starts the program; the copies made by
        // dup2 do not carry the flag and stay open.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        args.insert(args.begin(), KELDORA_VDEV_PATH);
        // Built before the fork. The pointers lead into the strings of args, which must therefore
        // not change until the child has called execv.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            // The user id goes last: once it is given up, the process may no longer change its
            // groups.
            if (runAs &&
                (::setgroups(0, nullptr) != 0 || ::setgid(*runAs) != 0 || ::setuid(*runAs) != 0))
                ::_exit(126);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        // The parent has closed its write ends, so reading finds the end of the stream once the
        // child has exited.
        out_.Reset(out[0]);
        err_.Reset(err[0]);
    }
    ~VdevProcess() {
        // After Wait has collected the child, pid_ is -1, and kill would take that as every
        // process it may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // The first line of standard output: the device path.
    std::string DevicePath() {
        std::string line;
        const auto deadline = Clock::now() + BOUND;
        // Read byte by byte so that nothing after the newline is swallowed; it stays in the pipe
        // for Output. A time-out or an early exit of the child gives an empty path.
        while (line.empty() || line.back() != '\n') {
            pollfd p{out_.Get(), POLLIN, 0};
            char c;
            if (::poll(&p, 1, MillisLeft(deadline)) <= 0 || ::read(out_.Get(), &c, 1) != 1)
                return {};
            line += c;
        }
        line.pop_back();
        return line;
    }

    // The exit code, or -1 if it did not exit by itself within BOUND (or died of a signal).
    int Wait() {
        const auto deadline = Clock::now() + BOUND;
        int status = 0;
        // Zero means that the child still runs. When time runs out, pid_ is kept so that the
        // destructor can kill it.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline)
                return -1;
            std::this_thread::sleep_for(10ms);
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // To be called only while the child has not been collected, since pid_ names it until then.
    int Stop(int signal = SIGTERM) {
        ::kill(pid_, signal);
        return Wait();
    }

    // Reads standard error until `text` shows, for at most BOUND.
    bool ErrorsShow(const std::string& text) {
        const auto deadline = Clock::now() + BOUND;
        // The search covers all that has been read so far, so a text split over two reads is
        // found, and one that came earlier matches at once.
        while (errors_.find(text) == std::string::npos) {
            pollfd p{err_.Get(), POLLIN, 0};
            char buffer[1024];
            if (::poll(&p, 1, MillisLeft(deadline)) <= 0)
                return false;
            const ssize_t n = ::read(err_.Get(), buffer, sizeof buffer);
            if (n <= 0)
                return false;
            errors_.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }

    // Everything it wrote to standard error; all of it once it has exited.
    std::string Errors() {
        // The size is out of reach, so this ends at the end of the stream or after 100 ms of
        // silence. The text is added to what ErrorsShow has already taken from the pipe.
        errors_ += Read(err_.Get(), SIZE_MAX, 100ms);
        return errors_;
    }
    // Nothing is kept: the line taken by DevicePath is not in it, and a second call gives only
    // what came since.
    std::string Output() { return Read(out_.Get(), SIZE_MAX, 100ms); }

private:
    pid_t pid_ = -1;
    UniqueFd out_;
    UniqueFd err_;
    std::string errors_;
};

class VdevProcessTest : public ::testing::Test {
protected:
    // Each test gets a directory of its own, so links and traces of tests running side by side do
    // not meet.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vdev-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        link_ = (dir_ / "ttyV0").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    std::string link_;
};

// A read of two registers from 0 and its answer, the values 0x1000 and 0x1001; both end in their
// CRC.
const std::string READ_TWO = Bytes("01 03 00 00 00 02 78 84");
const std::string TWO_REGISTERS = Bytes("01 03 04 10 00 10 01 A8 F0");

TEST_F(VdevProcessTest, AnswersThroughItsLinkAcrossReopensAndCleansUpOnSigterm) {
    VdevProcess vdev({"--link", link_});
    const std::string device = vdev.DevicePath();
    ASSERT_FALSE(device.empty()) << vdev.Errors();
    // The link has to stand by the time the path is printed, as whoever reads that line may open
    // it at once.
    EXPECT_EQ(fs::read_symlink(link_), device);

    for (int session = 0; session < 3; ++session) {
        SCOPED_TRACE(session);
        // The port closes at the end of each pass, so the device has to outlive a close and serve
        // the next open.
        UniqueFd port = OpenPort(link_);
        ASSERT_TRUE(port.Valid()) << std::strerror(errno);
        WriteAll(port.Get(), READ_TWO);
        EXPECT_EQ(func::BytesToHex(Read(port.Get(), TWO_REGISTERS.size())),
                  func::BytesToHex(TWO_REGISTERS));
    }

    EXPECT_EQ(vdev.Stop(SIGTERM), 0);
    // Asks about the link itself, because a leftover would point at a device that has gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link_)));
}

TEST_F(VdevProcessTest, BadCrcIsReportedAndOnlyTheGoodRequestAnswered) {
    VdevProcess vdev({"--link", link_});
    ASSERT_FALSE(vdev.DevicePath().empty());
    UniqueFd port = OpenPort(link_);
    ASSERT_TRUE(port.Valid());

    // The good request with its two CRC bytes swapped, 84 78 for 78 84.
    WriteAll(port.Get(), Bytes("01 03 00 00 00 02 84 78"));
    // Once reported, the bad request is over; the next one cannot join it.
    ASSERT_TRUE(vdev.ErrorsShow("no answer: CRC 8478 should be 7884 in 01 03 00 00 00 02 84 78"))
        << vdev.Errors();
    WriteAll(port.Get(), READ_TWO);
    EXPECT_EQ(func::BytesToHex(Read(port.Get(), TWO_REGISTERS.size())),
              func::BytesToHex(TWO_REGISTERS));
    // 300 ms is well past the default frame gap of 100 ms, so a late answer would show here.
    EXPECT_EQ(Read(port.Get(), 1, 300ms), "") << "the bad request got an answer after all";

    EXPECT_EQ(vdev.Stop(SIGINT), 0);
}

TEST_F(VdevProcessTest, PacedAndEchoedRepliesArriveWhole) {
    struct Case {
        std::vector<std::string> args;
        std::string request;
        std::string reply;
    };
    // Seven bytes that are no register read; with "--echo" they come back unchanged.
    const std::string odd = Bytes("01 02 03 04 05 06 07");
    // The last case has no options: its CRC is good but its function is not a register read, so it
    // is echoed.
    const Case cases[] = {
        {{"--chunk", "2", "--gap-ms", "20"}, READ_TWO, TWO_REGISTERS},
        {{"--delay-ms", "50", "--frame-gap-ms", "20"}, READ_TWO, TWO_REGISTERS},
        {{"--echo", "--chunk", "3"}, odd, odd},
        {{}, Bytes("01 06 00 01 00 03 79 0E"), Bytes("01 06 00 01 00 03 79 0E")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(func::BytesToHex(c.request) + "with " + std::to_string(c.args.size()) +
                     " args");
        VdevProcess vdev(c.args);
        const std::string device = vdev.DevicePath();
        ASSERT_FALSE(device.empty());
        UniqueFd port = OpenPort(device);
        ASSERT_TRUE(port.Valid());
        WriteAll(port.Get(), c.request);
        // Read gathers the pieces until the full length is in, so the pacing does not matter to
        // the comparison.
        EXPECT_EQ(func::BytesToHex(Read(port.Get(), c.reply.size())), func::BytesToHex(c.reply));
        EXPECT_EQ(Read(port.Get(), 1, 300ms), "") << "more than the reply";
        EXPECT_EQ(vdev.Stop(), 0);
    }
}

// The trace is what scripts count bytes from: every request, good or not, and each
// answer piece only once the line has taken it.
TEST_F(VdevProcessTest, TraceLogsRequestsAndTheAnswerPiecesSent) {
    const std::string trace = (dir_ / "trace").string();
    // Chunks of 5 split the 9-byte answer into 5 and 4 bytes, hence the two "<" lines expected
    // below.
    VdevProcess vdev({"--trace", trace, "--chunk", "5"});
    const std::string device = vdev.DevicePath();
    ASSERT_FALSE(device.empty()) << vdev.Errors();
    UniqueFd port = OpenPort(device);
    ASSERT_TRUE(port.Valid());

    WriteAll(port.Get(), Bytes("01 03 00 00 00 02 84 78"));
    // Waiting for the report ends the first frame; sent too soon, the second request could join it
    // and the trace would show one long line.
    ASSERT_TRUE(vdev.ErrorsShow("no answer")) << vdev.Errors();
    WriteAll(port.Get(), READ_TWO);
    EXPECT_EQ(Read(port.Get(), TWO_REGISTERS.size()), TWO_REGISTERS);
    // The process has ended before the trace is read, so nothing more can be added to it.
    EXPECT_EQ(vdev.Stop(), 0);

    std::ifstream in(trace);
    std::stringstream lines;
    lines << in.rdbuf();
    EXPECT_EQ(lines.str(), "> 01 03 00 00 00 02 84 78\n"
                           "> 01 03 00 00 00 02 78 84\n"
                           "< 01 03 04 10 00\n"
                           "< 10 01 A8 F0\n");

    // The directory "no" does not exist, so the file cannot be created. That ends with code 1,
    // where a bad command line gives 2.
    VdevProcess unwritable({"--trace", (dir_ / "no" / "trace").string()});
    EXPECT_EQ(unwritable.Wait(), 1);
    EXPECT_NE(unwritable.Errors().find("cannot open the trace file"), std::string::npos);
}

TEST_F(VdevProcessTest, StreamSendsTheCountingPatternWithoutGaps) {
    VdevProcess vdev({"--stream", "50000"});
    const std::string device = vdev.DevicePath();
    ASSERT_FALSE(device.empty());
    UniqueFd port = OpenPort(device);
    ASSERT_TRUE(port.Valid());
    ::tcflush(port.Get(), TCIFLUSH); // as the console does on opening

    // At 50000 bytes a second this is about 100 ms of stream.
    const std::string got = Read(port.Get(), 5000);
    ASSERT_EQ(got.size(), 5000u);
    // Starts at the second byte: the flush may have dropped some, so the first value is unknown
    // and only the steps of one count, with 00 after FF.
    for (std::size_t i = 1; i < got.size(); ++i)
        ASSERT_EQ(static_cast<unsigned char>(got[i]),
                  (static_cast<unsigned char>(got[i - 1]) + 1) & 0xFF)
            << "at byte " << i;
    EXPECT_EQ(vdev.Stop(), 0);
}

TEST_F(VdevProcessTest, HangupAfterClosesTheLineThenExits) {
    VdevProcess vdev({"--hangup-after", "1500", "--link", link_});
    ASSERT_FALSE(vdev.DevicePath().empty());
    UniqueFd port = OpenPort(link_);
    ASSERT_TRUE(port.Valid());

    pollfd p{port.Get(), POLLIN, 0};
    // poll reports a hang-up even though only POLLIN is asked for, so this wakes without data.
    ASSERT_EQ(::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(BOUND).count())), 1);
    EXPECT_TRUE(p.revents & POLLHUP);
    char c;
    // A read on the closed line brings no byte, be it an end of file or an error.
    EXPECT_LE(::read(port.Get(), &c, 1), 0);

    EXPECT_EQ(vdev.Wait(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link_)));
}

TEST_F(VdevProcessTest, DeviceOpensAgainAfterAnExclusiveSession) {
    // Root ignores exclusive use, so as root both sides run as an unprivileged user.
    std::optional<uid_t> runAs;
    if (::geteuid() == 0)
        runAs = 65534;
    VdevProcess vdev({}, runAs);
    const std::string device = vdev.DevicePath();
    ASSERT_FALSE(device.empty()) << vdev.Errors();

    // The console side is a process of its own, because the change of user could not be undone in
    // the test process. Its exit code says where it failed: 10 for the change of user, 20 to 22
    // for an open, 30 for the exclusive mark.
    const pid_t console = ::fork();
    if (console == 0) {
        if (runAs &&
            (::setgroups(0, nullptr) != 0 || ::setgid(*runAs) != 0 || ::setuid(*runAs) != 0))
            ::_exit(10);
        for (int session = 0; session < 3; ++session) {
            int fd = -1;
            // The device clears the mark as soon as it sees the close; give it a moment.
            for (int attempt = 0; attempt < 500 && fd < 0; ++attempt) {
                // Up to 500 tries 10 ms apart give the device about five seconds for each session.
                fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
                if (fd < 0)
                    ::usleep(10000);
            }
            if (fd < 0)
                ::_exit(20 + session);
            // Makes later opens fail for ordinary users. The descriptor is closed with the mark
            // still set, so the next pass works only if the device clears it.
            if (::ioctl(fd, TIOCEXCL) != 0)
                ::_exit(30);
            ::close(fd);
        }
        ::_exit(0);
    }
    ASSERT_GT(console, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(console, &status, 0), console);
    // A child killed by a signal has no exit code, so this comes before the code is looked at.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 10)
        GTEST_SKIP() << "cannot switch to an unprivileged user here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "20+n: session n could not open the device";
    EXPECT_EQ(vdev.Stop(), 0);
}

TEST_F(VdevProcessTest, BadCommandLinesExitWithTwo) {
    // An unknown option, a missing value, a value that is no number and one out of range.
    const std::vector<std::vector<std::string>> cases = {
        {"--baud", "9600"}, {"--chunk"}, {"--delay-ms", "soon"}, {"--stream", "0"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0]);
        VdevProcess vdev(args);
        EXPECT_EQ(vdev.Wait(), 2);
        const std::string errors = vdev.Errors();
        EXPECT_NE(errors.find("keldora-vdev: "), std::string::npos) << errors;
        EXPECT_NE(errors.find(args[0]), std::string::npos) << errors;
        // Standard output stays empty, so a script that waits for the device path is not given an
        // error text instead.
        EXPECT_EQ(vdev.Output(), "");
    }

    VdevProcess help({"--help"});
    // Help is a success and goes to standard output, unlike the messages above.
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_NE(help.Output().find("Usage: keldora-vdev"), std::string::npos);
}

TEST_F(VdevProcessTest, RefusesToReplaceAFileWithItsLink) {
    std::ofstream(link_) << "keep me";
    VdevProcess vdev({"--link", link_});
    // The command line is valid but cannot be carried out, hence 1 and not 2.
    EXPECT_EQ(vdev.Wait(), 1);
    EXPECT_NE(vdev.Errors().find("it is not a symlink"), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link_)));
    // No path may be printed for a device whose link could not be made.
    EXPECT_EQ(vdev.Output(), "");
}

} // namespace
