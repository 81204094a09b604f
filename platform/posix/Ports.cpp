/*
 * Finds the serial ports by walking class/tty in sysfs and dropping the entries that have no
 * hardware behind them or serve as a console. What is left is sorted by NaturalLess and only then
 * turned into /dev paths, which EnumerateSerialPorts hands to its callback one by one.
 */
#include "platform/Ports.h"

#include "platform/posix/Internal.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/sysmacros.h>

namespace platform {
namespace posix {

namespace {

std::string ReadWord(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string word;
    in >> word;
    return word;
}

} // namespace

// Runs of digits compare as numbers and other characters one by one, so "ttyS2" comes before
// "ttyS10". Digits are compared as text, so a long run cannot overflow.
bool NaturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = std::isdigit(static_cast<unsigned char>(a[i]));
        const bool db = std::isdigit(static_cast<unsigned char>(b[j]));
        if (da && db) {
            std::size_t ei = i;
            std::size_t ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei])))
                ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej])))
                ++ej;
            // Compare the numbers by value: strip leading zeros, then length, then digits.
            std::string na = a.substr(i, ei - i);
            std::string nb = b.substr(j, ej - j);
            // A run of zeros only gives npos here; the minimum then keeps its last digit, so "000"
            // becomes "0" and not an empty string.
            na.erase(0, std::min(na.find_first_not_of('0'), na.size() - 1));
            nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size() - 1));
            if (na.size() != nb.size())
                return na.size() < nb.size();
            if (na != nb)
                return na < nb;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j])
                return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // At least one name is used up here, and the one with nothing left comes first. "tty01" and
    // "tty1" both end together and count as equal.
    return a.size() - i < b.size() - j;
}

std::vector<std::string> EnumerateSerialPortsIn(const std::string& root) {
    namespace fs = std::filesystem;
    const auto consoles = ConsoleDevices(root);
    std::vector<std::string> consoleNames;
    {
        std::ifstream active(root + "/class/tty/console/active");
        std::string name;
        while (active >> name)
            consoleNames.push_back(name);
    }
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(root + "/class/tty", error)) {
        const std::string name = entry.path().filename().string();
        // Only ttys backed by hardware have a device link; virtual terminals and ptys do not.
        if (!fs::exists(entry.path() / "device", error))
            continue;
        // serial_core ports report their UART type; 0 is a placeholder with no chip.
        const std::string type = ReadWord(entry.path() / "type");
        // A port without a type file, as USB adapters have none, passes this test; an empty or
        // unreadable type counts as no chip.
        if (fs::exists(entry.path() / "type", error) && (type.empty() || type == "0"))
            continue;
        if (std::find(consoleNames.begin(), consoleNames.end(), name) != consoleNames.end())
            continue;
        const std::string dev = ReadWord(entry.path() / "dev");
        unsigned major = 0;
        unsigned minor = 0;
        // Consoles are matched by device number as well as by name: "4:64" is read as major 4,
        // minor 64. A port whose dev cannot be parsed stays in the list.
        if (std::sscanf(dev.c_str(), "%u:%u", &major, &minor) == 2 &&
            std::find(consoles.begin(), consoles.end(), makedev(major, minor)) != consoles.end())
            continue;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end(), NaturalLess);
    for (auto& name : names)
        name = "/dev/" + name;
    return names;
}

} // namespace posix

void EnumerateSerialPorts(const std::function<void(const std::string& name)>& add) {
    for (const std::string& name : posix::EnumerateSerialPortsIn(posix::SysfsRoot()))
        add(name);
}

} // namespace platform
