/*
 * Lists the serial ports with a description for each, in two passes. The first describes the ports
 * that EnumerateSerialPortsIn finds from the sysfs attributes of their USB adapters. The second
 * reads the links under serial/by-id and adds those whose target is one of these ports, so it has
 * to run after the first.
 */
#include "platform/Ports.h"
#include "platform/posix/Internal.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace platform {
namespace posix {

namespace {

namespace fs = std::filesystem;

std::string ReadLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    // getline has already dropped the line feed. A file that cannot be read gives an empty string.
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t'))
        line.pop_back();
    return line;
}

// What a USB adapter says of itself: the USB device is the nearest folder above the tty's
// device (the adapter's interface) that has a vendor id.
std::string UsbDescription(const fs::path& ttyDevice) {
    std::error_code error;
    fs::path dir = fs::canonical(ttyDevice, error);
    if (error)
        return {};
    // At most four folders are tried, the device's own first; if none has idVendor the description
    // stays empty.
    for (int level = 0; level < 4 && dir.has_relative_path(); ++level, dir = dir.parent_path()) {
        if (!fs::exists(dir / "idVendor", error))
            continue;
        std::string text = ReadLine(dir / "manufacturer");
        const std::string product = ReadLine(dir / "product");
        if (!product.empty())
            text += (text.empty() ? "" : " ") + product;
        const std::string ids = ReadLine(dir / "idVendor") + ":" + ReadLine(dir / "idProduct");
        // Both tests see text as it was before this line: "Maker Cable" becomes "Maker Cable (USB
        // 1234:5678)", an empty text "USB 1234:5678".
        text += (text.empty() ? "USB " : " (USB ") + ids + (text.empty() ? "" : ")");
        if (const std::string serial = ReadLine(dir / "serial"); !serial.empty())
            text += ", serial " + serial;
        return text;
    }
    return {};
}

} // namespace

std::vector<PortEntry> EnumerateSerialPortEntriesIn(const std::string& sysRoot,
                                                    const std::string& devRoot) {
    std::vector<PortEntry> entries;
    std::vector<std::string> names; // the ports' own names, "ttyUSB0"
    for (const std::string& path : EnumerateSerialPortsIn(sysRoot)) {
        const std::string name = fs::path(path).filename().string();
        // names and entries grow in step, so an index found in one fits the other.
        names.push_back(name);
        entries.push_back(
            {path, UsbDescription(fs::path(sysRoot) / "class/tty" / name / "device")});
    }
    // Stable names stand for a listed port only: never for the console, never for a device
    // the list leaves out.
    std::vector<PortEntry> aliases;
    std::error_code error;
    const fs::path byId = fs::path(devRoot) / "serial/by-id";
    for (const auto& link : fs::directory_iterator(byId, error)) {
        // Only the last part of the target counts, so "../../ttyUSB0" matches "ttyUSB0"; an entry
        // that is no link sets error and is skipped.
        const fs::path target = fs::read_symlink(link.path(), error);
        if (error)
            continue;
        const std::string name = target.filename().string();
        const auto found = std::find(names.begin(), names.end(), name);
        if (found == names.end())
            continue;
        // A link carries its port's path where a port carries its USB description.
        aliases.push_back({link.path().string(), entries[found - names.begin()].Name});
    }
    std::sort(aliases.begin(), aliases.end(),
              [](const PortEntry& a, const PortEntry& b) { return NaturalLess(a.Name, b.Name); });
    entries.insert(entries.end(), aliases.begin(), aliases.end());
    return entries;
}

} // namespace posix

std::vector<PortEntry> EnumerateSerialPortEntries() {
    return posix::EnumerateSerialPortEntriesIn(posix::SysfsRoot(), "/dev");
}

} // namespace platform
