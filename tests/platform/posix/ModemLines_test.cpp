// The modem control lines as a UART has them, on a pseudo-terminal, which has none: this
// test program's own ioctl stands in at the system boundary for the driver's modem-line
// requests on every pseudo-terminal and passes every other request on.
#include "platform/Comm.h"
#include "tests/support/PortFixture.h"

#include <atomic>
#include <cstdarg>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The lines the driver holds for the one port these tests open at a time.
std::atomic<int> modemLines{TIOCM_CTS | TIOCM_DSR};

bool IsPseudoTerminal(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 &&
           major(st.st_rdev) <= 143;
}

} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (IsPseudoTerminal(fd)) {
        int* bits = static_cast<int*>(argument);
        switch (request) {
        case TIOCMGET:
            *bits = modemLines.load();
            return 0;
        case TIOCMSET:
            modemLines = *bits;
            return 0;
        case TIOCMBIS:
            modemLines |= *bits;
            return 0;
        case TIOCMBIC:
            modemLines &= ~*bits;
            return 0;
        default:
            break;
        }
    }
    return static_cast<int>(::syscall(SYS_ioctl, fd, request, argument));
}

namespace {

using namespace platform;

DWORD LineState(DWORD dtr, DWORD rts) {
    return DCB::fBinary | (dtr << DCB::fDtrControlShift) | (rts << DCB::fRtsControlShift);
}

// DTR and RTS as the line has them, each read back from its own line: a common wiring
// (auto-reset) holds DTR on and RTS off, and a panel that read one for the other would
// call a setting refused that the line carries.
TEST(ModemLines, DtrAndRtsAreReadBackEachFromItsOwnLine) {
    struct Case {
        const char* name;
        DWORD dtr, rts;
        int lines;
    };
    const Case table[] = {
        {"DTR on, RTS off", DTR_CONTROL_ENABLE, RTS_CONTROL_DISABLE, TIOCM_DTR},
        {"DTR off, RTS on", DTR_CONTROL_DISABLE, RTS_CONTROL_ENABLE, TIOCM_RTS},
        {"both on", DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE, TIOCM_DTR | TIOCM_RTS},
        {"both off", DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE, 0},
    };
    testsupport::OpenedPort p;
    for (const Case& row : table) {
        SCOPED_TRACE(row.name);
        DCB dcb{};
        ASSERT_TRUE(GetCommState(p.port, &dcb));
        dcb.Flags = LineState(row.dtr, row.rts);
        ASSERT_TRUE(SetCommState(p.port, &dcb));
        EXPECT_EQ(modemLines.load() & (TIOCM_DTR | TIOCM_RTS), row.lines);
        DCB carried{};
        ASSERT_TRUE(GetCommStateInEffect(p.port, &carried));
        EXPECT_EQ((carried.Flags & DCB::fDtrControlMask) >> DCB::fDtrControlShift, row.dtr);
        EXPECT_EQ((carried.Flags & DCB::fRtsControlMask) >> DCB::fRtsControlShift, row.rts);
    }
}

// A line the driver moves against what was asked shows as it is.
TEST(ModemLines, ALineTheDriverDroppedShowsOff) {
    testsupport::OpenedPort p;
    DCB dcb{};
    ASSERT_TRUE(GetCommState(p.port, &dcb));
    dcb.Flags = LineState(DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE);
    ASSERT_TRUE(SetCommState(p.port, &dcb));
    modemLines &= ~TIOCM_DTR;
    DCB carried{};
    ASSERT_TRUE(GetCommStateInEffect(p.port, &carried));
    EXPECT_EQ((carried.Flags & DCB::fDtrControlMask) >> DCB::fDtrControlShift, DTR_CONTROL_DISABLE);
    EXPECT_EQ((carried.Flags & DCB::fRtsControlMask) >> DCB::fRtsControlShift, RTS_CONTROL_ENABLE);
}

} // namespace
