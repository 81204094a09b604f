#include "platform/Comm.h"
#include "platform/posix/Internal.h"

#include <cerrno>
#include <sys/ioctl.h>

namespace platform {

namespace posix {

BOOL Port::ModemStatus(DWORD* modemStat) {
    if (IsRemote())
        return RemoteModemStatus(modemStat);
    int lines = 0;
    const int fd = Descriptor();
    if (fd < 0)
        return Fail(ERROR_INVALID_HANDLE);
    if (::ioctl(fd, TIOCMGET, &lines) != 0) {
        // A pseudo-terminal has no modem lines at all.
        if (errno == ENOTTY || errno == EINVAL)
            return Fail(ERROR_INVALID_FUNCTION);
        return FailWithErrno(errno);
    }
    *modemStat =
        ModemStatusOf(lines & TIOCM_CTS, lines & TIOCM_DSR, lines & TIOCM_RNG, lines & TIOCM_CAR);
    return TRUE;
}

} // namespace posix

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
    const auto object = posix::LookupHandle(port);
    return object ? object->ModemStatus(modemStat) : posix::Fail(ERROR_INVALID_HANDLE);
}

int ModemChangeDescriptor(HANDLE port) {
    const auto object = posix::LookupHandle(port);
    return object ? object->ModemChangeDescriptor() : -1;
}

bool TakeModemChange(HANDLE port) {
    const auto object = posix::LookupHandle(port);
    return object && object->TakeModemChange();
}

bool LineSettingsSetByServer(HANDLE port) {
    const auto p = posix::Lookup<posix::Port>(port);
    return p && p->SettingsByServer();
}

// Looks for a Port only, so a DeviceObject's handle gives false.
bool ReadFirstByteTime(HANDLE port, std::chrono::steady_clock::time_point* at) {
    const auto p = posix::Lookup<posix::Port>(port);
    return p && at && p->ReadFirstByteTime(at);
}

} // namespace platform
