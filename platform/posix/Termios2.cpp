// termios2 lives in <asm/termbits.h>, whose struct termios clashes with <termios.h>;
// this file alone includes it.
#include "platform/posix/Internal.h"

#include <algorithm>
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>

namespace platform::posix {

// Both functions copy cc whole by the size of the image's array, so a difference in size would
// overrun one side or leave part of it unset.
static_assert(sizeof(TermiosImage::cc) == sizeof(termios2::c_cc));

// A call interrupted by a signal is repeated. On failure the image is left untouched and errno
// holds the reason.
bool ReadTermios(int fd, TermiosImage* image) {
    termios2 t{};
    int result;
    do
        result = ::ioctl(fd, TCGETS2, &t);
    while (result < 0 && errno == EINTR);
    if (result < 0)
        return false;
    image->iflag = t.c_iflag;
    image->oflag = t.c_oflag;
    image->cflag = t.c_cflag;
    image->lflag = t.c_lflag;
    image->line = t.c_line;
    std::memcpy(image->cc, t.c_cc, sizeof image->cc);
    image->ispeed = t.c_ispeed;
    image->ospeed = t.c_ospeed;
    return true;
}

// Replaces the whole setting, so start from an image filled by ReadTermios to keep the other
// fields. TCSETS2 takes effect at once, without waiting for pending output.
bool WriteTermios(int fd, const TermiosImage& image) {
    termios2 t{};
    t.c_iflag = image.iflag;
    t.c_oflag = image.oflag;
    t.c_cflag = image.cflag;
    t.c_lflag = image.lflag;
    t.c_line = image.line;
    std::memcpy(t.c_cc, image.cc, sizeof image.cc);
    t.c_ispeed = image.ispeed;
    t.c_ospeed = image.ospeed;
    int result;
    do
        result = ::ioctl(fd, TCSETS2, &t);
    while (result < 0 && errno == EINTR);
    return result == 0;
}

} // namespace platform::posix
