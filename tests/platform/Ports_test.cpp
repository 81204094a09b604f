// The machine's ports from a sysfs tree: real UARTs and USB adapters only, never the
// console, in natural order.
#include "platform/Ports.h"
#include "platform/posix/Internal.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <stdlib.h>

using namespace platform;
namespace fs = std::filesystem;

TEST(Ports, NaturalOrder) {
    // Digits compare as numbers (2 before 10, 02 before 3), other characters as text, and a name
    // comes before a longer one that starts with it.
    const std::pair<const char*, const char*> lessPairs[] = {
        {"ttyS2", "ttyS10"},     {"ttyACM0", "ttyS0"}, {"ttyS9", "ttyUSB0"},
        {"ttyUSB1", "ttyUSB10"}, {"ttyS02", "ttyS3"},  {"tty", "tty0"},
    };
    for (const auto& [a, b] : lessPairs) {
        EXPECT_TRUE(posix::NaturalLess(a, b)) << a << " < " << b;
        EXPECT_FALSE(posix::NaturalLess(b, a)) << b << " < " << a;
    }
    // A name must not be less than itself, as std::sort requires of its comparison.
    EXPECT_FALSE(posix::NaturalLess("ttyS1", "ttyS1"));
}

TEST(Ports, OnlyRealPortsFromSysfsAndNeverTheConsole) {
    // mkdtemp writes the chosen name over the six X's, so it needs this writable string and not a
    // literal.
    std::string pattern = (fs::temp_directory_path() / "keldora-sysfs-XXXXXX").string();
    const fs::path root = ::mkdtemp(pattern.data());
    // A null type leaves the type file out, as for the USB entries below, and the flag decides
    // whether the entry has a device directory.
    auto tty = [&](const std::string& name, const char* type, const char* dev, bool device) {
        const fs::path dir = root / "class/tty" / name;
        fs::create_directories(dir);
        if (device)
            fs::create_directories(dir / "device");
        if (type)
            std::ofstream(dir / "type") << type << "\n";
        std::ofstream(dir / "dev") << dev << "\n";
    };
    tty("ttyS0", "4", "4:64", true); // the console, by name
    tty("ttyS1", "0", "4:65", true); // a placeholder with no UART behind it
    tty("ttyS2", "4", "4:66", true);
    tty("ttyS10", "4", "4:74", true);
    tty("ttyS11", "4", "4:75", true); // the console, by device number
    tty("ttyUSB0", nullptr, "188:0", true);
    tty("ttyACM0", nullptr, "166:0", true);
    tty("tty1", nullptr, "4:1", false); // a virtual terminal
    tty("console", nullptr, "5:1", false);
    tty("aux", nullptr, "4:75", true); // the console's second device, same number as ttyS11
    // Two consoles are active. "aux" resolves to 4:75, which also rules out ttyS11, though its
    // name is not in the list.
    std::ofstream(root / "class/tty/console/active") << "ttyS0 aux\n";

    EXPECT_EQ(
        posix::EnumerateSerialPortsIn(root.string()),
        (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS2", "/dev/ttyS10", "/dev/ttyUSB0"}));
    // A tree that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(posix::EnumerateSerialPortsIn((root / "nothing").string()).empty());
    fs::remove_all(root);
}

TEST(Ports, TheMachinesListNeverHoldsTheConsole) {
    // Where this file cannot be read the loop has no names to check and the test passes.
    std::ifstream active("/sys/class/tty/console/active");
    std::string name;
    const auto ports = EnumerateSerialPorts();
    while (active >> name)
        EXPECT_EQ(std::find(ports.begin(), ports.end(), "/dev/" + name), ports.end()) << name;
}
