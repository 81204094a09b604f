// DCB <-> termios. Settings Linux has no way to do are refused rather than half-done:
// - fOutxDsrFlow, DTR_CONTROL_HANDSHAKE, fDsrSensitivity: Linux has no DSR/DTR flow
//   control nor a way to drop bytes while DSR is low;
// - fNull: no termios flag discards NUL bytes;
// - RTS_CONTROL_TOGGLE: only some drivers toggle RTS (RS-485 mode), not the tty layer;
// - fAbortOnError: the tty layer never stops reading on a line error;
// - fInX without fTXContinueOnXoff: the kernel never holds its own output after sending XOFF;
// - fErrorChar with fParity and an ErrorChar other than NUL: with INPCK a bad byte
//   always reads as NUL;
// - ONE5STOPBITS: termios has one or two stop bits only.
// fBinary is always on (Linux has no end-of-file character in raw mode); XonLim,
// XoffLim, EofChar and EvtChar have no termios counterpart and are only kept.
#include "platform/posix/Internal.h"

#include <cstddef>
#include <termios.h>

namespace platform::posix {

namespace {

#ifdef BOTHER
constexpr std::uint32_t kBother = BOTHER;
#else
constexpr std::uint32_t kBother = 0010000; // the kernel's "speed in c_ospeed"
#endif
constexpr std::uint32_t kCibaud = 002003600000; // input speed bits; 0 = as output
constexpr std::uint32_t kCbaud = CBAUD;

struct Speed {
    std::uint32_t rate;
    speed_t code;
};
constexpr Speed kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

std::uint32_t CodeFor(std::uint32_t rate) {
    for (const auto& speed : kSpeeds)
        if (speed.rate == rate)
            return speed.code;
    return kBother;
}

std::uint32_t RateFor(std::uint32_t code) {
    for (const auto& speed : kSpeeds)
        if (speed.code == code)
            return speed.rate;
    return 0;
}

constexpr std::uint32_t kLineCflags = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
constexpr std::uint32_t kLineIflags = IXON | IXOFF | INPCK;

} // namespace

void MakeRaw(TermiosImage& image) {
    image.iflag &= ~static_cast<std::uint32_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                               ICRNL | IXANY | IGNPAR | IUCLC | IMAXBEL);
    image.oflag &= ~static_cast<std::uint32_t>(OPOST);
    image.lflag &= ~static_cast<std::uint32_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN | ECHOE |
                                               ECHOK | ECHOCTL | ECHOKE | TOSTOP);
    image.cflag |= CREAD | CLOCAL;
    // One byte satisfies a read, so a non-blocking read with nothing there gives EAGAIN
    // and a read of 0 bytes means the line has hung up.
    image.cc[VMIN] = 1;
    image.cc[VTIME] = 0;
}

DWORD DcbToTermios(const DCB& dcb, TermiosImage& image) {
    const DWORD flags = dcb.Flags;
    const DWORD dtr = (flags & DCB::fDtrControlMask) >> DCB::fDtrControlShift;
    const DWORD rts = (flags & DCB::fRtsControlMask) >> DCB::fRtsControlShift;
    if (dcb.BaudRate == 0 || dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > SPACEPARITY ||
        (dcb.StopBits != ONESTOPBIT && dcb.StopBits != ONE5STOPBITS &&
         dcb.StopBits != TWOSTOPBITS) ||
        dtr > DTR_CONTROL_HANDSHAKE)
        return ERROR_INVALID_PARAMETER;
    if ((flags & (DCB::fOutX | DCB::fInX)) && dcb.XonChar == dcb.XoffChar)
        return ERROR_INVALID_PARAMETER;
    if (dcb.StopBits == ONE5STOPBITS || (flags & DCB::fOutxDsrFlow) ||
        dtr == DTR_CONTROL_HANDSHAKE || (flags & DCB::fDsrSensitivity) || (flags & DCB::fNull) ||
        rts == RTS_CONTROL_TOGGLE || (flags & DCB::fAbortOnError) ||
        ((flags & DCB::fInX) && !(flags & DCB::fTXContinueOnXoff)) ||
        ((flags & DCB::fErrorChar) && (flags & DCB::fParity) && dcb.ErrorChar != 0))
        return ERROR_NOT_SUPPORTED;

    TermiosImage out = image;
    MakeRaw(out);
    out.cflag &= ~(kLineCflags | kCbaud | kCibaud);
    out.iflag &= ~kLineIflags;
    static constexpr std::uint32_t kSizes[] = {CS5, CS6, CS7, CS8};
    out.cflag |= kSizes[dcb.ByteSize - 5];
    switch (dcb.Parity) {
    case ODDPARITY:
        out.cflag |= PARENB | PARODD;
        break;
    case EVENPARITY:
        out.cflag |= PARENB;
        break;
    case MARKPARITY:
        out.cflag |= PARENB | CMSPAR | PARODD;
        break;
    case SPACEPARITY:
        out.cflag |= PARENB | CMSPAR;
        break;
    default:
        break;
    }
    if (dcb.StopBits == TWOSTOPBITS)
        out.cflag |= CSTOPB;
    if ((flags & DCB::fOutxCtsFlow) || rts == RTS_CONTROL_HANDSHAKE)
        out.cflag |= CRTSCTS;
    if (flags & DCB::fParity)
        out.iflag |= INPCK;
    if (flags & DCB::fOutX)
        out.iflag |= IXON;
    if (flags & DCB::fInX)
        out.iflag |= IXOFF;
    out.cc[VSTART] = static_cast<std::uint8_t>(dcb.XonChar);
    out.cc[VSTOP] = static_cast<std::uint8_t>(dcb.XoffChar);
    out.cflag |= CodeFor(dcb.BaudRate);
    out.ispeed = dcb.BaudRate;
    out.ospeed = dcb.BaudRate;
    image = out;
    return ERROR_SUCCESS;
}

DCB TermiosToDcb(const TermiosImage& image, const DCB& kept) {
    DCB dcb = kept;
    const std::uint32_t code = image.cflag & kCbaud;
    dcb.BaudRate = (code == kBother || image.ospeed != 0) ? image.ospeed : RateFor(code);
    if (dcb.BaudRate == 0)
        dcb.BaudRate = RateFor(code);
    switch (image.cflag & CSIZE) {
    case CS5:
        dcb.ByteSize = 5;
        break;
    case CS6:
        dcb.ByteSize = 6;
        break;
    case CS7:
        dcb.ByteSize = 7;
        break;
    default:
        dcb.ByteSize = 8;
        break;
    }
    if (!(image.cflag & PARENB))
        dcb.Parity = NOPARITY;
    else if (image.cflag & CMSPAR)
        dcb.Parity = (image.cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    else
        dcb.Parity = (image.cflag & PARODD) ? ODDPARITY : EVENPARITY;
    dcb.StopBits = (image.cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
    dcb.XonChar = static_cast<char>(image.cc[VSTART]);
    dcb.XoffChar = static_cast<char>(image.cc[VSTOP]);

    DWORD flags = kept.Flags & (DCB::fDtrControlMask | DCB::fDsrSensitivity |
                                DCB::fTXContinueOnXoff | DCB::fErrorChar | DCB::fNull |
                                DCB::fOutxDsrFlow | DCB::fAbortOnError | DCB::fRtsControlMask);
    flags |= DCB::fBinary;
    if (image.iflag & INPCK)
        flags |= DCB::fParity;
    if (image.iflag & IXON)
        flags |= DCB::fOutX;
    if (image.iflag & IXOFF)
        flags |= DCB::fInX;
    const DWORD rts = (flags & DCB::fRtsControlMask) >> DCB::fRtsControlShift;
    if (image.cflag & CRTSCTS) {
        flags |= DCB::fOutxCtsFlow;
        if (rts != RTS_CONTROL_HANDSHAKE)
            flags =
                (flags & ~DCB::fRtsControlMask) | (RTS_CONTROL_HANDSHAKE << DCB::fRtsControlShift);
    } else if (rts == RTS_CONTROL_HANDSHAKE) {
        flags = (flags & ~DCB::fRtsControlMask) | (RTS_CONTROL_ENABLE << DCB::fRtsControlShift);
    }
    dcb.Flags = flags;
    return dcb;
}

bool DriverTookSettings(const TermiosImage& wanted, const TermiosImage& got) {
    if ((wanted.cflag & kLineCflags) != (got.cflag & kLineCflags) ||
        (wanted.iflag & kLineIflags) != (got.iflag & kLineIflags) ||
        wanted.cc[VSTART] != got.cc[VSTART] || wanted.cc[VSTOP] != got.cc[VSTOP])
        return false;
    // A UART divides its clock, so the rate it reports may be a little off.
    const double want = wanted.ospeed;
    const double have = got.ospeed != 0 ? got.ospeed : RateFor(got.cflag & kCbaud);
    return have >= want * 0.97 && have <= want * 1.03;
}

} // namespace platform::posix
