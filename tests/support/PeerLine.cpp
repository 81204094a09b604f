/*
 * Makes one TCGETS2 query on the given descriptor and turns its flag words into plain fields; a
 * failed query throws before a result is built.
 */
#include "tests/support/PeerLine.h"

// termios2 lives in the kernel's headers, which clash with <termios.h>: this file uses
// those alone, so the ioctl prototype is declared here.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace serialtest {

PeerLine ReadPeerLine(int peerFd) {
    termios2 tio{};
    if (ioctl(peerFd, TCGETS2, &tio) != 0)
        throw std::runtime_error(std::string("TCGETS2: ") + std::strerror(errno));
    PeerLine line;
    // With termios2 the speed is a plain number, so a custom rate needs no table of speed
    // constants.
    line.BaudRate = tio.c_ospeed;
    switch (tio.c_cflag & CSIZE) {
    case CS5:
        line.DataBits = 5;
        break;
    case CS6:
        line.DataBits = 6;
        break;
    case CS7:
        line.DataBits = 7;
        break;
    default:
        line.DataBits = 8;
        break;
    }
    // Without PARENB the parity field keeps its default 'N'.
    if (tio.c_cflag & PARENB) {
        const bool odd = tio.c_cflag & PARODD;
        // CMSPAR makes the parity bit constant: mark with PARODD set, space without it.
        if (tio.c_cflag & CMSPAR)
            line.Parity = odd ? 'M' : 'S';
        else
            line.Parity = odd ? 'O' : 'E';
    }
    line.StopBits = (tio.c_cflag & CSTOPB) ? 2 : 1;
    line.Crtscts = tio.c_cflag & CRTSCTS;
    line.Ixon = tio.c_iflag & IXON;
    line.Ixoff = tio.c_iflag & IXOFF;
    line.StartChar = tio.c_cc[VSTART];
    line.StopChar = tio.c_cc[VSTOP];
    return line;
}

} // namespace serialtest
