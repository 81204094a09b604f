#include "platform/Comm.h"
#include "platform/posix/Internal.h"

namespace platform {

BOOL GetCommStateInEffect(HANDLE port, DCB* dcb) {
    if (!GetCommState(port, dcb))
        return FALSE;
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
    }
    return TRUE;
}

} // namespace platform
