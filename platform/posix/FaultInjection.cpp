#include "platform/FaultInjection.h"

#include "platform/Exception.h"
#include "platform/Seam.h"
#include "platform/posix/Internal.h"

#include <algorithm>
#include <map>
#include <vector>

namespace platform {
namespace posix {

namespace {

// A handle served by a test device; it keeps the time-outs and mask a port would keep.
class DeviceObject final : public Object {
public:
    explicit DeviceObject(std::shared_ptr<testing::PortDevice> device)
        : device_(std::move(device)) {}

    void Close() override { device_->Close(); }
    bool FileType(DWORD* answer) const override {
        *answer = FILE_TYPE_CHAR;
        return true;
    }
    BOOL Read(void* buffer, DWORD bytesToRead, DWORD* bytesRead, OVERLAPPED* overlapped) override {
        return device_->ReadFile(buffer, bytesToRead, bytesRead, overlapped);
    }
    BOOL Write(const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten,
               OVERLAPPED* overlapped) override {
        return device_->WriteFile(buffer, bytesToWrite, bytesWritten, overlapped);
    }
    BOOL OverlappedResult(OVERLAPPED* overlapped, DWORD* bytesTransferred, BOOL wait) override {
        return device_->GetOverlappedResult(overlapped, bytesTransferred, wait);
    }
    BOOL SetupComm(DWORD inQueue, DWORD outQueue) override {
        return device_->SetupComm(inQueue, outQueue);
    }
    BOOL Purge(DWORD flags) override { return device_->PurgeComm(flags); }
    BOOL GetState(DCB* dcb) override {
        // Null is refused here, so the device never has to deal with it.
        return dcb ? device_->GetCommState(dcb) : Fail(ERROR_INVALID_PARAMETER);
    }
    BOOL SetState(const DCB& dcb) override { return device_->SetCommState(dcb); }
    BOOL GetTimeouts(COMMTIMEOUTS* timeouts) override {
        if (!timeouts)
            return Fail(ERROR_INVALID_PARAMETER);
        std::lock_guard lock(mutex_);
        *timeouts = timeouts_;
        return TRUE;
    }
    BOOL SetTimeouts(const COMMTIMEOUTS& timeouts) override {
        // The device decides first, outside the lock: if it refuses, the stored time-outs stay as
        // they were and GetTimeouts still gives the last accepted ones.
        if (!device_->SetCommTimeouts(timeouts))
            return FALSE;
        std::lock_guard lock(mutex_);
        timeouts_ = timeouts;
        return TRUE;
    }
    BOOL SetMask(DWORD mask) override {
        if (!device_->SetCommMask(mask))
            return FALSE;
        std::lock_guard lock(mutex_);
        mask_ = mask;
        return TRUE;
    }
    BOOL GetMask(DWORD* mask) override {
        if (!mask)
            return Fail(ERROR_INVALID_PARAMETER);
        std::lock_guard lock(mutex_);
        *mask = mask_;
        return TRUE;
    }
    BOOL WaitEvent(DWORD* eventMask, OVERLAPPED* overlapped) override {
        return device_->WaitCommEvent(eventMask, overlapped);
    }
    BOOL ClearError(DWORD* errors, COMSTAT* stat) override {
        DWORD ignored = 0;
        // The caller may leave out errors, but the device still gets somewhere to write them; stat
        // is passed on as it is, null included.
        return device_->ClearCommError(errors ? errors : &ignored, stat);
    }
    BOOL ModemStatus(DWORD* modemStat) override { return device_->GetCommModemStatus(modemStat); }
    int ModemChangeDescriptor() override { return device_->ModemChangeDescriptor(); }
    bool TakeModemChange() override { return device_->TakeModemChange(); }

private:
    std::shared_ptr<testing::PortDevice> device_;
    // Guards only the two fields below. Calls into the device run without it, so they can overlap
    // when several threads use one handle.
    std::mutex mutex_;
    COMMTIMEOUTS timeouts_{};
    DWORD mask_ = 0;
};

struct Devices {
    std::mutex mutex;
    std::map<std::string, std::function<std::shared_ptr<testing::PortDevice>()>> makers;
};
Devices& TheDevices() {
    static auto* devices = new Devices;
    return *devices;
}

// The stand-in installed through the seam: a registered name opens its device.
HANDLE OpenRegisteredDevice(const char* name) {
    std::function<std::shared_ptr<testing::PortDevice>()> make;
    {
        auto& devices = TheDevices();
        std::lock_guard lock(devices.mutex);
        // The key is built as a std::string, so name must not be null, and the match is exact.
        const auto it = devices.makers.find(name);
        if (it == devices.makers.end())
            return nullptr;
        // Copied so that the maker runs after the lock is released: it may then register or
        // unregister names itself without deadlocking.
        make = it->second;
    }
    // An empty maker would throw if called, so it counts as no device. The maker runs anew at each
    // open; whether two opens share a device is up to it.
    auto device = make ? make() : nullptr;
    if (!device)
        return nullptr;
    return InsertHandle(std::make_shared<DeviceObject>(std::move(device)));
}

} // namespace

} // namespace posix

namespace testing {

void RegisterPortDevice(const std::string& name,
                        std::function<std::shared_ptr<PortDevice>()> make) {
    auto& devices = posix::TheDevices();
    {
        std::lock_guard lock(devices.mutex);
        // A name registered twice keeps the later maker; handles already open keep the device they
        // have.
        devices.makers[name] = std::move(make);
    }
    seam::SetDeviceStandIn(&posix::OpenRegisteredDevice);
}

void UnregisterPortDevice(const std::string& name) {
    auto& devices = posix::TheDevices();
    std::lock_guard lock(devices.mutex);
    devices.makers.erase(name);
}

const void* PortWakeups::WatchedPort(HANDLE port) {
    const auto object = posix::Lookup<posix::Port>(port);
    if (!object)
        throw Exception("Not a port handle, so no wake-ups to count");
    // Good only as an identity: the reference taken here ends on return, so the pointer does not
    // keep the port alive.
    return object.get();
}

} // namespace testing
} // namespace platform
