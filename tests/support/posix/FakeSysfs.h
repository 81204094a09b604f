// A sysfs tree of a test's own, for the port list: attribute files and tty entries whose
// "device" link points into a devices folder, as the kernel lays them out.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace testsupport {

class FakeSysfs {
public:
    explicit FakeSysfs(std::filesystem::path root) : root_(std::move(root)) {}

    const std::filesystem::path& Root() const { return root_; }

    // One attribute file holding text and a line end.
    static void Write(const std::filesystem::path& file, const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text << "\n";
    }

    // class/tty/NAME with its dev number, its type where given (a UART's; nullptr for
    // none), and a relative "device" link to device, which is made.
    void Tty(const std::string& name, const char* type, const std::string& dev,
             const std::filesystem::path& device) const {
        const std::filesystem::path dir = root_ / "class/tty" / name;
        std::filesystem::create_directories(dir);
        std::filesystem::create_directories(device);
        std::filesystem::create_directory_symlink(std::filesystem::relative(device, dir),
                                                  dir / "device");
        if (type)
            Write(dir / "type", type);
        Write(dir / "dev", dev);
    }

    // An FTDI FT232R adapter (0403:6001, serial A50285BI) at usb, with ttyUSB0 under it.
    void FtdiAdapter(const std::filesystem::path& usb) const {
        Write(usb / "idVendor", "0403");
        Write(usb / "idProduct", "6001");
        Write(usb / "manufacturer", "FTDI");
        Write(usb / "product", "FT232R USB UART");
        Write(usb / "serial", "A50285BI");
        Tty("ttyUSB0", nullptr, "188:0", usb / (usb.filename().string() + ":1.0") / "ttyUSB0");
    }

private:
    std::filesystem::path root_;
};

} // namespace testsupport
