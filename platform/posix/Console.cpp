#include "platform/posix/Internal.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace platform::posix {

namespace {

struct Root {
    std::mutex mutex;
    std::string path = "/sys";
};
Root& TheRoot() {
    static auto* root = new Root;
    return *root;
}

std::string ReadWord(const std::string& path) {
    std::ifstream in(path);
    std::string word;
    in >> word;
    return word;
}

// A tty's device number from sysfs ("4:64"), else from its node under /dev.
std::optional<dev_t> DeviceOf(const std::string& root, const std::string& name) {
    const std::string text = ReadWord(root + "/class/tty/" + name + "/dev");
    unsigned major = 0;
    unsigned minor = 0;
    char colon = 0;
    std::istringstream parse(text);
    if (parse >> major >> colon >> minor && colon == ':')
        return makedev(major, minor);
    struct stat st {};
    if (::stat(("/dev/" + name).c_str(), &st) == 0 && S_ISCHR(st.st_mode))
        return st.st_rdev;
    return std::nullopt;
}

} // namespace

std::string SysfsRoot() {
    auto& root = TheRoot();
    std::lock_guard lock(root.mutex);
    return root.path;
}

void SetSysfsRoot(const std::string& path) {
    auto& root = TheRoot();
    std::lock_guard lock(root.mutex);
    root.path = path;
}

std::vector<dev_t> ConsoleDevices(const std::string& root) {
    // /dev/tty, /dev/console and /dev/tty0 stand for the console or the controlling
    // terminal whatever sysfs says.
    std::vector<dev_t> devices{makedev(5, 0), makedev(5, 1), makedev(4, 0)};
    std::ifstream active(root + "/class/tty/console/active");
    std::string name;
    while (active >> name) {
        if (const auto device = DeviceOf(root, name))
            devices.push_back(*device);
        // tty0 is whichever virtual terminal is in front.
        if (name == "tty0") {
            const std::string front = ReadWord(root + "/class/tty/tty0/active");
            if (!front.empty())
                if (const auto device = DeviceOf(root, front))
                    devices.push_back(*device);
        }
    }
    return devices;
}

} // namespace platform::posix
