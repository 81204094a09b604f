// Arbitrary DCB and termios records through the DCB <-> termios mapping, and arbitrary
// total time-outs through the deadline arithmetic: a refused DCB leaves the record as it
// was; a taken one reads back as itself, is raw, is taken again unchanged and passes the
// driver check; a deadline never overflows and is exactly multiplier * count + constant.
#include "platform/CommTimeouts.h"
#include "platform/posix/Internal.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <termios.h>

using namespace platform;
using namespace platform::posix;

namespace {

template <typename T>
bool Take(const std::uint8_t*& data, std::size_t& size, T& out) {
    if (size < sizeof out)
        return false;
    std::memcpy(&out, data, sizeof out);
    data += sizeof out;
    size -= sizeof out;
    return true;
}

bool Same(const TermiosImage& a, const TermiosImage& b) {
    return a.iflag == b.iflag && a.oflag == b.oflag && a.cflag == b.cflag && a.lflag == b.lflag &&
           a.line == b.line && std::memcmp(a.cc, b.cc, sizeof a.cc) == 0 && a.ispeed == b.ispeed &&
           a.ospeed == b.ospeed;
}

void CheckDeadline(DWORD multiplier, DWORD constant, DWORD count) {
    const auto start = Clock::now();
    const auto deadline = commtimeouts::TotalDeadline(start, multiplier, constant, count);
    if (multiplier == 0 && constant == 0) {
        if (deadline)
            std::abort();
        return;
    }
    const unsigned __int128 ms = static_cast<unsigned __int128>(multiplier) * count +
                                 static_cast<unsigned __int128>(constant);
    if (!deadline) {
        if (ms < (static_cast<unsigned __int128>(1) << 38))
            std::abort();
        return;
    }
    if (*deadline - start != std::chrono::milliseconds(static_cast<std::int64_t>(ms)))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    DCB dcb{};
    TermiosImage image{};
    DWORD timeouts[3] = {};
    if (!Take(data, size, dcb.BaudRate) || !Take(data, size, dcb.Flags) ||
        !Take(data, size, dcb.ByteSize) || !Take(data, size, dcb.Parity) ||
        !Take(data, size, dcb.StopBits) || !Take(data, size, dcb.XonChar) ||
        !Take(data, size, dcb.XoffChar) || !Take(data, size, dcb.ErrorChar))
        return 0;
    Take(data, size, timeouts);
    Take(data, size, image); // whatever the line held before; zeros when the input ends
    CheckDeadline(timeouts[0], timeouts[1], timeouts[2]);

    const TermiosImage before = image;
    const DWORD result = DcbToTermios(dcb, image);
    if (result != ERROR_SUCCESS) {
        if ((result != ERROR_INVALID_PARAMETER && result != ERROR_NOT_SUPPORTED) ||
            !Same(image, before))
            std::abort();
        return 0;
    }
    if ((image.lflag & (ICANON | ECHO | ISIG)) || (image.oflag & OPOST) || !(image.cflag & CREAD) ||
        image.cc[VMIN] != 1 || image.cc[VTIME] != 0)
        std::abort();
    const DCB back = TermiosToDcb(image, dcb);
    if (back.BaudRate != dcb.BaudRate || back.ByteSize != dcb.ByteSize ||
        back.Parity != dcb.Parity || back.StopBits != dcb.StopBits || back.XonChar != dcb.XonChar ||
        back.XoffChar != dcb.XoffChar)
        std::abort();
    constexpr DWORD kMapped = DCB::fParity | DCB::fOutX | DCB::fInX;
    if ((back.Flags & kMapped) != (dcb.Flags & kMapped) || !(back.Flags & DCB::fBinary))
        std::abort();
    if (!DriverTookSettings(image, image))
        std::abort();
    TermiosImage again = image;
    if (DcbToTermios(back, again) != ERROR_SUCCESS || !Same(again, image))
        std::abort();
    return 0;
}
