// The stable name of the device: a symlink such as /tmp/ttyV0 to the pseudo-terminal,
// which changes from run to run.
#pragma once

#include <string>

namespace vdev {

class DeviceLink {
public:
    // Points `path` at `target`. A symlink already at `path` is taken for one left by an
    // earlier run and replaced; anything else there is refused with VdevError.
    DeviceLink(std::string path, std::string target);
    // Removes the link, unless it no longer points at our target (a later run took it).
    ~DeviceLink();
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    const std::string& Path() const { return path_; }

private:
    std::string path_;
    std::string target_;
};

} // namespace vdev
