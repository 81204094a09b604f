/*
 * Runs a ser2net child process that offers one end of two null-modem pairs on loopback ports, one
 * over RFC 2217 and one over plain TCP. The constructor picks ports and calls Launch, which writes
 * the configuration, spawns the child and polls the kernel's tables until the child itself listens
 * on both. Stop and Start end and renew the child on the same ports, so the names given out stay
 * valid. pid_ ties these together: a positive value means a child that has not been reaped yet.
 */
#include "tests/support/SerialServer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testsupport {

namespace {

constexpr const char* kServer = "/usr/sbin/ser2net";

// The socket inodes of a process's descriptors.
std::vector<std::string> SocketInodes(int pid) {
    std::vector<std::string> inodes;
    std::error_code error;
    // With the error code, a process folder that cannot be opened gives an empty list instead of
    // an exception.
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        const std::string text = target.string();
        // The link text looks like "socket:[12345]", 14 characters: skipping the 8 of the prefix
        // and taking 14 - 9 = 5 leaves "12345", without the closing bracket.
        if (text.rfind("socket:[", 0) == 0)
            inodes.push_back(text.substr(8, text.size() - 9));
    }
    return inodes;
}

// Whether one of `inodes` listens on 127.0.0.1:port.
bool ListensOn(const std::vector<std::string>& inodes, std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    // The first line holds the column titles.
    std::getline(table, line);
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        // State 0A is a listening socket. Matching the inode as well tells our child's socket from
        // one that another process has on the same port.
        if (local == wanted && state == "0A" &&
            std::find(inodes.begin(), inodes.end(), inode) != inodes.end())
            return true;
    }
    return false;
}

} // namespace

bool SerialServer::Available() {
    return ::access(kServer, X_OK) == 0;
}

SerialServer::SerialServer()
    : rfc2217Line_(std::make_unique<NullModemPair>()), tcpLine_(std::make_unique<NullModemPair>()) {
    char folder[] = "/tmp/keldora-ser2net-XXXXXX";
    if (!::mkdtemp(folder))
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    folder_ = folder;
    // Ports are picked free and may be taken by another test before the server binds
    // them; then it is started again on others.
    for (int attempt = 0; attempt < 8; ++attempt) {
        rfc2217Port_ = FreeLoopbackPort();
        tcpPort_ = FreeLoopbackPort();
        // The first port is released before the second is picked, so both calls may give the same
        // number; such a pair is not launched.
        if (rfc2217Port_ != tcpPort_ && Launch())
            return;
        // A launch that ran out of time leaves its child running, so it is ended before the next
        // attempt overwrites pid_.
        Stop();
    }
    // The destructor does not run for a constructor that throws, so the folder is removed here.
    std::filesystem::remove_all(folder_);
    throw std::runtime_error("ser2net did not listen on the loopback");
}

SerialServer::~SerialServer() {
    // The child goes first, so that it no longer uses the folder while it is being deleted.
    Stop();
    std::error_code error;
    std::filesystem::remove_all(folder_, error);
}

std::string SerialServer::Rfc2217Name() const {
    return "rfc2217://127.0.0.1:" + std::to_string(rfc2217Port_);
}

std::string SerialServer::TcpName() const {
    return "tcp://127.0.0.1:" + std::to_string(tcpPort_);
}

// True once the child listens on both ports. After false the child may still be running, and the
// caller has to call Stop.
bool SerialServer::Launch() {
    const std::string config = folder_ + "/ser2net.yaml";
    {
        // The enclosing block closes the stream, so the configuration is written out before the
        // child is spawned.
        std::ofstream out(config);
        out << "%YAML 1.1\n---\n"
            << "connection: &rfc2217pty\n"
            << "    accepter: telnet(rfc2217),tcp,127.0.0.1," << rfc2217Port_ << "\n"
            << "    enable: on\n"
            << "    options:\n"
            << "      kickolduser: true\n"
            << "    connector: serialdev," << rfc2217Line_->PortName() << ",9600n81,local\n"
            << "connection: &rawpty\n"
            << "    accepter: tcp,127.0.0.1," << tcpPort_ << "\n"
            << "    enable: on\n"
            << "    options:\n"
            << "      kickolduser: true\n"
            << "    connector: serialdev," << tcpLine_->PortName() << ",9600n81,local\n";
    }
    const std::string pidFile = folder_ + "/ser2net.pid";
    const std::string log = folder_ + "/ser2net.log";
    // -c names the only configuration read; -n keeps it in the foreground as our child;
    // -u leaves the machine's lock folder alone.
    std::vector<std::string> args = {kServer, "-n", "-u", "-c", config, "-P", pidFile};
    // These pointers lead into the strings of args, which must stay unchanged until the spawn; the
    // list ends with a null pointer.
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // The actions run in the order they were added: stdout is the log by now, and stderr joins it.
    // O_APPEND keeps the output of earlier launches.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, kServer, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    pid_ = pid;
    // Listening is not announced: the kernel's socket table says when both ports are ours.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        // The child has ended early and is reaped by this call. Clearing pid_ keeps Stop from
        // signalling a number the system may have given to another process.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        if (Listening())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Polls the child's descriptors until none leads to either line's device, and throws after 60
// seconds. Without a running child there is no folder to read, which counts as released.
void SerialServer::WaitUntilReleased() const {
    const std::string lines[] = {rfc2217Line_->PortName(), tcpLine_->PortName()};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        bool held = false;
        std::error_code error;
        for (const auto& entry :
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", error)) {
            const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
            held = held || std::find(std::begin(lines), std::end(lines), target) != std::end(lines);
        }
        if (!held)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    throw std::runtime_error("ser2net kept its lines open");
}

bool SerialServer::Listening() const {
    const auto inodes = SocketInodes(pid_);
    return ListensOn(inodes, rfc2217Port_) && ListensOn(inodes, tcpPort_);
}

void SerialServer::Stop() {
    // kill treats zero and negative numbers as process groups or as every process it may reach, so
    // they must not get past this check.
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    // Reaping waits until the child is really gone, and a signal that interrupts the wait only
    // repeats it.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

// Keeps the port numbers, unlike the constructor, and so can only try again if one of them is
// taken for the moment. Does nothing while a child is held.
void SerialServer::Start() {
    if (pid_ > 0)
        return;
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (Launch())
            return;
        Stop();
    }
    throw std::runtime_error("ser2net did not listen again on its ports");
}

} // namespace testsupport
