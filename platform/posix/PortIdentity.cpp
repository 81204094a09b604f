#include "platform/Ports.h"
#include "platform/posix/Internal.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace platform {
namespace posix {

namespace {

// Unix98 pty slaves, and the old BSD ones.
bool IsPseudoTerminalNumber(dev_t device) {
    const unsigned m = major(device);
    return (m >= 136 && m <= 143) || m == 3;
}

// "64" or "0-1048575".
bool InRange(const std::string& range, unsigned value) {
    char* end = nullptr;
    const unsigned long first = std::strtoul(range.c_str(), &end, 10);
    unsigned long last = first;
    if (*end == '-')
        last = std::strtoul(end + 1, &end, 10);
    return *end == 0 && value >= first && value <= last;
}

std::string Resolved(const std::filesystem::path& path) {
    std::error_code error;
    const auto resolved = std::filesystem::canonical(path, error);
    return error ? std::string() : resolved.string();
}

std::string SysfsName(const std::string& sysRoot, dev_t device) {
    return sysRoot + "/dev/char/" + std::to_string(major(device)) + ":" +
           std::to_string(minor(device));
}

} // namespace

bool IsTerminalDevice(dev_t device) {
    // The kernel's own list of terminal drivers with their device numbers. The "system"
    // ones are no lines (/dev/tty, /dev/console, /dev/ptmx, which makes a new terminal),
    // nor is the master side of a pseudo-terminal.
    std::ifstream drivers("/proc/tty/drivers");
    if (!drivers) {
        const std::string subsystem = Resolved(SysfsName(SysfsRoot(), device) + "/subsystem");
        return IsPseudoTerminalNumber(device) ||
               (subsystem.size() >= 4 && subsystem.compare(subsystem.size() - 4, 4, "/tty") == 0);
    }
    std::string line;
    while (std::getline(drivers, line)) {
        std::istringstream fields(line);
        std::string name, path, range, type;
        unsigned number = 0;
        if (!(fields >> name >> path >> number >> range >> type))
            continue;
        if (type.rfind("system", 0) == 0 || type == "pty:master")
            continue;
        if (major(device) == number && InRange(range, minor(device)))
            return true;
    }
    return false;
}

std::string PortIdentityIn(const std::string& name, const std::string& sysRoot,
                           const std::string& devRoot) {
    const std::string path = DevicePath(name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode) || !IsTerminalDevice(st.st_rdev))
        return {};
    // A USB adapter by the name udev makes from its maker, model and serial number.
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(devRoot + "/serial/by-id", error)) {
        struct stat alias {};
        if (::stat(entry.path().c_str(), &alias) == 0 && S_ISCHR(alias.st_mode) &&
            alias.st_rdev == st.st_rdev)
            return "by-id:" + entry.path().filename().string();
    }
    // A device the kernel places on a bus: where it sits is what it is.
    if (const std::string placed = Resolved(SysfsName(sysRoot, st.st_rdev) + "/device");
        !placed.empty())
        return "device:" + placed;
    // A pseudo-terminal's number goes to the next terminal made on the machine once its
    // own has gone: the number with the time the kernel made its device (its inode's
    // change time, which the terminal's traffic never moves) tells one from the next.
    if (IsPseudoTerminalNumber(st.st_rdev))
        return "pty:" + std::to_string(major(st.st_rdev)) + ":" +
               std::to_string(minor(st.st_rdev)) + "@" + std::to_string(st.st_ctim.tv_sec) + "." +
               std::to_string(st.st_ctim.tv_nsec);
    return {};
}

} // namespace posix

std::string PortIdentity(const std::string& name) {
    // A server's address is the same server whenever it is typed again.
    if (ParseRemoteName(name))
        return "remote:" + name;
    return posix::PortIdentityIn(name, posix::SysfsRoot(), "/dev");
}

bool IdentityCanReturn(const std::string& identity) {
    return identity.rfind("pty:", 0) != 0;
}

} // namespace platform
