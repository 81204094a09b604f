#include "platform/Comm.h"
#include "platform/posix/Internal.h"

#include <cerrno>
#include <sys/ioctl.h>

namespace platform {

BOOL GetCommStateInEffect(HANDLE port, DCB* dcb) {
    if (!GetCommState(port, dcb))
        return FALSE;
    if (const auto p = posix::Lookup<posix::Port>(port); p && p->IsRemote())
        return p->RemoteStateInEffect(dcb);
    // A port's own report keeps the framing given to a pseudo-terminal; the kernel's
    // record says what the line carries.
    if (const auto p = posix::Lookup<posix::Port>(port)) {
        posix::TermiosImage image;
        const int fd = p->Descriptor();
        if (fd >= 0 && posix::ReadTermios(fd, &image)) {
            const DCB carried = posix::TermiosToDcb(image, *dcb);
            dcb->ByteSize = carried.ByteSize;
            dcb->Parity = carried.Parity;
        }
        // DTR and RTS as the line has them, not as they were asked for; a device without
        // modem lines has them off. Lines the driver moves itself stay as asked.
        int lines = 0;
        if (fd >= 0 && ::ioctl(fd, TIOCMGET, &lines) != 0)
            lines = 0;
        const DWORD dtr = (dcb->Flags & DCB::fDtrControlMask) >> DCB::fDtrControlShift;
        if (dtr != DTR_CONTROL_HANDSHAKE) {
            const DWORD on = (lines & TIOCM_DTR) ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
            dcb->Flags = (dcb->Flags & ~DCB::fDtrControlMask) | (on << DCB::fDtrControlShift);
        }
        const DWORD rts = (dcb->Flags & DCB::fRtsControlMask) >> DCB::fRtsControlShift;
        if (rts == RTS_CONTROL_ENABLE || rts == RTS_CONTROL_DISABLE) {
            const DWORD on = (lines & TIOCM_RTS) ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
            dcb->Flags = (dcb->Flags & ~DCB::fRtsControlMask) | (on << DCB::fRtsControlShift);
        }
    }
    return TRUE;
}

BOOL GetCommModemStatus(HANDLE port, DWORD* modemStat) {
    if (!modemStat)
        return posix::Fail(ERROR_INVALID_PARAMETER);
    if (const auto device = posix::Lookup<posix::DeviceObject>(port))
        return device->device->GetCommModemStatus(modemStat);
    const auto p = posix::Lookup<posix::Port>(port);
    if (!p)
        return posix::Fail(ERROR_INVALID_HANDLE);
    if (p->IsRemote())
        return p->RemoteModemStatus(modemStat);
    int lines = 0;
    const int fd = p->Descriptor();
    if (fd < 0)
        return posix::Fail(ERROR_INVALID_HANDLE);
    if (::ioctl(fd, TIOCMGET, &lines) != 0) {
        // A pseudo-terminal has no modem lines at all.
        if (errno == ENOTTY || errno == EINVAL)
            return posix::Fail(ERROR_INVALID_FUNCTION);
        return posix::FailWithErrno(errno);
    }
    DWORD stat = 0;
    if (lines & TIOCM_CTS)
        stat |= MS_CTS_ON;
    if (lines & TIOCM_DSR)
        stat |= MS_DSR_ON;
    if (lines & TIOCM_RNG)
        stat |= MS_RING_ON;
    if (lines & TIOCM_CAR)
        stat |= MS_RLSD_ON;
    *modemStat = stat;
    return TRUE;
}

int ModemChangeDescriptor(HANDLE port) {
    if (const auto device = posix::Lookup<posix::DeviceObject>(port))
        return device->device->ModemChangeDescriptor();
    const auto p = posix::Lookup<posix::Port>(port);
    return p ? p->ModemChangeDescriptor() : -1;
}

bool TakeModemChange(HANDLE port) {
    if (const auto device = posix::Lookup<posix::DeviceObject>(port))
        return device->device->TakeModemChange();
    const auto p = posix::Lookup<posix::Port>(port);
    return p && p->TakeModemChange();
}

bool LineSettingsSetByServer(HANDLE port) {
    const auto p = posix::Lookup<posix::Port>(port);
    return p && p->SettingsByServer();
}

bool ReadFirstByteTime(HANDLE port, std::chrono::steady_clock::time_point* at) {
    const auto p = posix::Lookup<posix::Port>(port);
    return p && at && p->ReadFirstByteTime(at);
}

} // namespace platform
