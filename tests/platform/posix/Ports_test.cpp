// The machine's ports from a sysfs tree: real UARTs and USB adapters only, never the
// console, in natural order.
#include "platform/Ports.h"
#include "platform/posix/Internal.h"
#include "tests/support/NullModemPair.h"
#include "tests/support/posix/FakeSysfs.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

using namespace platform;
namespace fs = std::filesystem;

TEST(Ports, NaturalOrder) {
    const std::pair<const char*, const char*> lessPairs[] = {
        {"ttyS2", "ttyS10"},     {"ttyACM0", "ttyS0"}, {"ttyS9", "ttyUSB0"},
        {"ttyUSB1", "ttyUSB10"}, {"ttyS02", "ttyS3"},  {"tty", "tty0"},
    };
    for (const auto& [a, b] : lessPairs) {
        EXPECT_TRUE(posix::NaturalLess(a, b)) << a << " < " << b;
        EXPECT_FALSE(posix::NaturalLess(b, a)) << b << " < " << a;
    }
    EXPECT_FALSE(posix::NaturalLess("ttyS1", "ttyS1"));
}

TEST(Ports, OnlyRealPortsFromSysfsAndNeverTheConsole) {
    std::string pattern = (fs::temp_directory_path() / "keldora-sysfs-XXXXXX").string();
    const fs::path root = ::mkdtemp(pattern.data());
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
    std::ofstream(root / "class/tty/console/active") << "ttyS0 aux\n";

    EXPECT_EQ(
        posix::EnumerateSerialPortsIn(root.string()),
        (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS2", "/dev/ttyS10", "/dev/ttyUSB0"}));
    EXPECT_TRUE(posix::EnumerateSerialPortsIn((root / "nothing").string()).empty());
    fs::remove_all(root);
}

TEST(Ports, TheMachinesListNeverHoldsTheConsole) {
    std::ifstream active("/sys/class/tty/console/active");
    std::string name;
    const auto ports = EnumerateSerialPorts();
    while (active >> name)
        EXPECT_EQ(std::find(ports.begin(), ports.end(), "/dev/" + name), ports.end()) << name;
}

// A USB adapter with what it says of itself, an on-board UART with no chip behind it, the
// console, and the stable names under /dev/serial/by-id.
TEST(Ports, EntriesDescribeUsbAdaptersAndListStableNames) {
    std::string pattern = (fs::temp_directory_path() / "keldora-sysfs-XXXXXX").string();
    const fs::path root = ::mkdtemp(pattern.data());
    const fs::path sys = root / "sys";
    const fs::path dev = root / "dev";
    const testsupport::FakeSysfs sysfs(sys);
    const fs::path usb = sys / "devices/pci0000:00/0000:00:14.0/usb1/1-2";
    sysfs.FtdiAdapter(usb);
    // An adapter that names nothing but its ids.
    const fs::path bare = sys / "devices/pci0000:00/0000:00:14.0/usb1/1-3";
    sysfs.Write(bare / "idVendor", "1a86");
    sysfs.Write(bare / "idProduct", "7523");
    sysfs.Tty("ttyUSB1", nullptr, "188:1", bare / "1-3:1.0/ttyUSB1");
    const fs::path uarts = sys / "devices/platform/serial8250/tty";
    sysfs.Tty("ttyS0", "4", "4:64", uarts / "ttyS0"); // the console
    sysfs.Tty("ttyS1", "0", "4:65", uarts / "ttyS1"); // no UART behind it
    sysfs.Tty("ttyS2", "4", "4:66", uarts / "ttyS2");
    sysfs.Write(sys / "class/tty/console/active", "ttyS0");
    fs::create_directories(dev / "serial/by-id");
    fs::create_symlink("../../ttyUSB0",
                       dev / "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    fs::create_symlink("../../ttyS0", dev / "serial/by-id/console-alias"); // never offered
    fs::create_symlink("../../ttyS1", dev / "serial/by-id/no-uart");       // not a port

    const std::string byId = (dev / "serial/by-id").string();
    EXPECT_EQ(posix::EnumerateSerialPortEntriesIn(sys.string(), dev.string()),
              (std::vector<PortEntry>{
                  {"/dev/ttyS2", ""},
                  {"/dev/ttyUSB0", "FTDI FT232R USB UART (USB 0403:6001), serial A50285BI"},
                  {"/dev/ttyUSB1", "USB 1a86:7523"},
                  {byId + "/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "/dev/ttyUSB0"},
              }));
    // No by-id folder (no adapter ever plugged in): the ports alone.
    EXPECT_EQ(posix::EnumerateSerialPortEntriesIn(sys.string(), (root / "none").string()).size(),
              std::size_t{3});
    fs::remove_all(root);
}

// What a remembered port name is checked against at the next start and when it comes
// back. A pseudo-terminal's number is handed to the next terminal made, so a terminal is
// told by its number and when it was made, whatever name leads to it; a stable USB name
// and a place on a bus stay with the device.
TEST(Ports, AnIdentityOnlyForWhatStaysTheSameDevice) {
    auto pair = std::make_unique<testsupport::NullModemPair>();
    std::string pattern = (fs::temp_directory_path() / "keldora-identity-XXXXXX").string();
    const fs::path root = ::mkdtemp(pattern.data());
    const fs::path sys = root / "sys";
    const fs::path dev = root / "dev";
    const fs::path link = root / "ttyVirtual";
    fs::create_symlink(pair->PortName(), link);
    const auto identity = [&](const std::string& name) {
        return posix::PortIdentityIn(name, sys.string(), dev.string());
    };

    const std::string terminal = identity(pair->PortName());
    EXPECT_EQ(terminal.rfind("pty:", 0), 0u) << terminal;
    EXPECT_EQ(identity(link.string()), terminal);
    // Its traffic leaves it the same terminal.
    pair->WritePeer("x");
    EXPECT_EQ(identity(link.string()), terminal);
    EXPECT_EQ(identity("/dev/null"), "");
    EXPECT_EQ(identity((root / "none").string()), "");
    EXPECT_EQ(identity(root.string()), "");
    // The terminal goes; a new one takes the lowest free number, most likely its number.
    // The kernel stamps a terminal's making on its coarse clock, so the new one is made
    // once that clock has moved on, as it has for any terminal made after a port was opened.
    const std::string number = pair->PortName();
    struct stat madeAt {};
    ASSERT_EQ(::stat(number.c_str(), &madeAt), 0);
    pair.reset();
    EXPECT_EQ(identity(link.string()), "");
    {
        const int clock = ::open((root / "clock").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(clock, 0);
        struct stat now {};
        for (int i = 0; i < 100000; ++i) {
            ASSERT_EQ(::futimens(clock, nullptr), 0);
            ASSERT_EQ(::fstat(clock, &now), 0);
            if (now.st_ctim.tv_sec > madeAt.st_ctim.tv_sec ||
                (now.st_ctim.tv_sec == madeAt.st_ctim.tv_sec &&
                 now.st_ctim.tv_nsec > madeAt.st_ctim.tv_nsec))
                break;
        }
        ::close(clock);
    }
    std::vector<std::unique_ptr<testsupport::NullModemPair>> made;
    while (made.size() < 64 && (made.empty() || made.back()->PortName() != number))
        made.push_back(std::make_unique<testsupport::NullModemPair>());
    if (made.back()->PortName() == number) {
        EXPECT_NE(identity(link.string()), terminal) << "a number handed on, another device";
    }
    made.clear();
    pair = std::make_unique<testsupport::NullModemPair>();

    // The same device placed on a bus, then with a stable USB name, which wins.
    struct stat st {};
    ASSERT_EQ(::stat(pair->PortName().c_str(), &st), 0);
    const fs::path place = sys / "devices/pci0000:00/usb1/1-2/1-2:1.0";
    fs::create_directories(place);
    const fs::path numbers =
        sys / "dev/char" /
        (std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)));
    fs::create_directories(numbers);
    fs::create_symlink(place, numbers / "device");
    EXPECT_EQ(identity(pair->PortName()), "device:" + fs::canonical(place).string());
    fs::create_directories(dev / "serial/by-id");
    fs::create_symlink(pair->PortName(), dev / "serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0");
    EXPECT_EQ(identity(pair->PortName()), "by-id:usb-FTDI_FT232R_A50285BI-if00-port0");
    fs::remove_all(root);
}
