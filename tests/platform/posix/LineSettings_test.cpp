// DCB <-> termios: what SetCommState puts on a real pseudo-terminal, read back with the
// terminal calls; what it refuses, leaving the line as it was; and the pure mapping under
// arbitrary field values.
#include "tests/support/posix/PortInternals.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <termios.h>

using namespace platform;
using namespace platformtest;

namespace {

// Sends DCB records through SetCommState to a pseudo-terminal, compares what the terminal calls
// then report, and also runs DcbToTermios and TermiosToDcb on plain memory. Data bits and parity
// enable are judged on the mapped image, because the pty does not keep them; the other bits are
// judged on the terminal itself. LineDcb adds fTXContinueOnXoff to every record, since one with
// fInX but without it is refused. Each table runs on one open port, so a row starts from whatever
// the row before it left.
DCB LineDcb(DWORD baud, BYTE size, BYTE parity, BYTE stop, DWORD flags = DCB::fBinary,
            char xon = 17, char xoff = 19) {
    DCB dcb{};
    dcb.BaudRate = baud;
    dcb.ByteSize = size;
    dcb.Parity = parity;
    dcb.StopBits = stop;
    dcb.Flags = flags | DCB::fTXContinueOnXoff;
    dcb.XonChar = xon;
    dcb.XoffChar = xoff;
    return dcb;
}

// Control values moved to their place inside Flags, so they can be or-ed with the single-bit flags
// and compared under the matching control mask.
constexpr DWORD kDtrOn = DTR_CONTROL_ENABLE << DCB::fDtrControlShift;
constexpr DWORD kRtsOn = RTS_CONTROL_ENABLE << DCB::fRtsControlShift;
constexpr DWORD kRtsHandshake = RTS_CONTROL_HANDSHAKE << DCB::fRtsControlShift;

// One record and the termios bits it must give. The bits are compared under a mask, so a zero
// means that all the bits named beside the field must be clear, not that they go unchecked.
struct Accepted {
    const char* name;
    DCB dcb;
    tcflag_t cflagBits; // expected among CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS
    tcflag_t iflagBits; // expected among IXON | IXOFF | INPCK
};

} // namespace

TEST(LineSettings, AcceptedSettingsReachTheTerminal) {
    // CMSPAR makes the parity bit constant and PARODD then picks its value: mark (always 1) is
    // PARENB, PARODD and CMSPAR, while space (always 0) is the same without PARODD.
    const Accepted table[] = {
        {"9600 8N1", LineDcb(9600, 8, NOPARITY, ONESTOPBIT), CS8, 0},
        {"115200 7E1", LineDcb(115200, 7, EVENPARITY, ONESTOPBIT), CS7 | PARENB, 0},
        {"19200 6O2", LineDcb(19200, 6, ODDPARITY, TWOSTOPBITS), CS6 | PARENB | PARODD | CSTOPB, 0},
        {"1200 5 mark", LineDcb(1200, 5, MARKPARITY, ONESTOPBIT), CS5 | PARENB | PARODD | CMSPAR,
         0},
        {"4800 8 space", LineDcb(4800, 8, SPACEPARITY, TWOSTOPBITS), CS8 | PARENB | CMSPAR | CSTOPB,
         0},
        {"non-standard 123457", LineDcb(123457, 8, NOPARITY, ONESTOPBIT), CS8, 0},
        {"parity check", LineDcb(9600, 8, EVENPARITY, ONESTOPBIT, DCB::fBinary | DCB::fParity),
         CS8 | PARENB, INPCK},
        {"xon/xoff both ways",
         LineDcb(9600, 8, NOPARITY, ONESTOPBIT, DCB::fBinary | DCB::fOutX | DCB::fInX, 0x11, 0x13),
         CS8, IXON | IXOFF},
        {"xon/xoff other chars",
         LineDcb(9600, 8, NOPARITY, ONESTOPBIT, DCB::fBinary | DCB::fOutX, 'Q', 'S'), CS8, IXON},
        {"cts flow", LineDcb(38400, 8, NOPARITY, ONESTOPBIT, DCB::fBinary | DCB::fOutxCtsFlow),
         CS8 | CRTSCTS, 0},
        {"rts handshake", LineDcb(38400, 8, NOPARITY, ONESTOPBIT, DCB::fBinary | kRtsHandshake),
         CS8 | CRTSCTS, 0},
        {"dtr and rts on (no lines on a pty)",
         LineDcb(9600, 8, NOPARITY, ONESTOPBIT, DCB::fBinary | kDtrOn | kRtsOn), CS8, 0},
        {"component defaults",
         LineDcb(9600, 8, NOPARITY, ONESTOPBIT, 0x1391 & ~DCB::fTXContinueOnXoff), CS8,
         IXON | IXOFF},
    };
    // Shared by all rows, so a setting that failed to clear what an earlier row turned on, such as
    // CRTSCTS or IXON, would show in the next one.
    OpenedPort p;
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        DCB dcb = row.dcb;
        ASSERT_TRUE(SetCommState(p.port, &dcb)) << GetLastError();

        constexpr tcflag_t kLine = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
        constexpr tcflag_t kFraming = CSIZE | PARENB;
        // Mapped from a fresh raw image, so the result depends on this row alone and not on the
        // state of the port.
        posix::TermiosImage mapped;
        posix::MakeRaw(mapped);
        ASSERT_EQ(posix::DcbToTermios(row.dcb, mapped), ERROR_SUCCESS);
        EXPECT_EQ(mapped.cflag & kLine, row.cflagBits);

        // The kernel's pty keeps all of it but the framing: it always reports 8 data bits
        // and no parity, having no wire to frame.
        termios tio{};
        ASSERT_EQ(tcgetattr(p.Fd(), &tio), 0);
        // Framing is masked out of both sides. For 6O2 that takes away CS6 and PARENB but still
        // demands PARODD and CSTOPB from the terminal.
        EXPECT_EQ(tio.c_cflag & kLine & ~kFraming, row.cflagBits & ~kFraming);
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | INPCK), row.iflagBits);
        // CREAD turns the receiver on and CLOCAL ignores the modem status lines; both are needed
        // whatever the record asks for.
        EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL), tcflag_t{CREAD | CLOCAL});
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw mode";
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
        if (row.dcb.Flags & (DCB::fOutX | DCB::fInX)) {
            // The casts matter because char may be signed: a character above 127 would otherwise
            // compare as a negative number against the unsigned cc_t.
            EXPECT_EQ(tio.c_cc[VSTART], static_cast<cc_t>(row.dcb.XonChar));
            EXPECT_EQ(tio.c_cc[VSTOP], static_cast<cc_t>(row.dcb.XoffChar));
        }
        // The image carries the speed as a plain number, which termios codes cannot do for a rate
        // such as 123457.
        posix::TermiosImage image;
        ASSERT_TRUE(posix::ReadTermios(p.Fd(), &image));
        EXPECT_EQ(image.ospeed, row.dcb.BaudRate);
        if (row.dcb.BaudRate == 115200) {
            EXPECT_EQ(cfgetospeed(&tio), speed_t{B115200}) << "a standard rate uses its code";
        }

        DCB back{};
        ASSERT_TRUE(GetCommState(p.port, &back));
        EXPECT_EQ(back.BaudRate, row.dcb.BaudRate);
        EXPECT_EQ(back.ByteSize, row.dcb.ByteSize);
        EXPECT_EQ(back.Parity, row.dcb.Parity);
        EXPECT_EQ(back.StopBits, row.dcb.StopBits);
        // The flags may come back changed in two ways. fBinary is always reported, and CRTSCTS is
        // one bit for both directions, so asking for either half of the handshake reads back as
        // both: the "cts flow" row gains RTS handshake in its control field, and the "rts
        // handshake" row gains fOutxCtsFlow.
        DWORD expectedFlags = row.dcb.Flags | DCB::fBinary;
        if (expectedFlags & DCB::fOutxCtsFlow)
            expectedFlags = (expectedFlags & ~DCB::fRtsControlMask) | kRtsHandshake;
        if ((expectedFlags & DCB::fRtsControlMask) == kRtsHandshake)
            expectedFlags |= DCB::fOutxCtsFlow;
        EXPECT_EQ(back.Flags, expectedFlags);
    }
}

TEST(LineSettings, GetCommStateKeepsWhatTermiosHasNoPlaceFor) {
    OpenedPort p;
    DCB dcb = LineDcb(9600, 8, NOPARITY, ONESTOPBIT);
    // Limits and special characters like these never reach the terminal, so GetCommState can
    // return them only if the port remembers the last accepted record.
    dcb.XonLim = 500;
    dcb.XoffLim = 400;
    dcb.EofChar = 0x1A;
    dcb.EvtChar = 0x7E;
    dcb.ErrorChar = 0;
    // Accepted here because fParity is off and the character is zero; the refusals below include
    // the same flag with parity checking on and a '?' to put in.
    dcb.Flags |= DCB::fErrorChar;
    ASSERT_TRUE(SetCommState(p.port, &dcb));
    DCB back{};
    ASSERT_TRUE(GetCommState(p.port, &back));
    EXPECT_EQ(back.XonLim, 500);
    EXPECT_EQ(back.XoffLim, 400);
    EXPECT_EQ(back.EofChar, 0x1A);
    EXPECT_EQ(back.EvtChar, 0x7E);
    EXPECT_TRUE(back.Flags & DCB::fErrorChar);
    EXPECT_TRUE(back.Flags & DCB::fTXContinueOnXoff);
}

// DTR and RTS as the line has them: a pseudo-terminal has no modem lines, so whatever was
// asked for, they are off; the rest of the record still reaches the line.
TEST(LineSettings, TheLinesInEffectAreReadFromTheLineNotFromWhatWasAsked) {
    OpenedPort p;
    DCB dcb = LineDcb(115200, 8, NOPARITY, TWOSTOPBITS, DCB::fBinary | kDtrOn | kRtsOn);
    ASSERT_TRUE(SetCommState(p.port, &dcb));
    DCB asked{};
    ASSERT_TRUE(GetCommState(p.port, &asked));
    // GetCommState repeats the request, even for lines the terminal does not have; only
    // GetCommStateInEffect looks at the line.
    EXPECT_EQ(asked.Flags & (DCB::fDtrControlMask | DCB::fRtsControlMask), kDtrOn | kRtsOn);
    DCB carried{};
    ASSERT_TRUE(GetCommStateInEffect(p.port, &carried));
    EXPECT_EQ(carried.Flags & (DCB::fDtrControlMask | DCB::fRtsControlMask), 0u);
    // Speed and stop bits show that the record was filled from the line, as an empty one would
    // also have passed the check for both controls off.
    EXPECT_EQ(carried.BaudRate, 115200u);
    EXPECT_EQ(carried.StopBits, TWOSTOPBITS);
}

TEST(LineSettings, RefusedSettingsLeaveTheLineAsItWas) {
    struct Refused {
        const char* name;
        DCB dcb;
        DWORD error;
    };
    const DCB good = LineDcb(9600, 8, NOPARITY, ONESTOPBIT);
    // Builds each bad record from the good one plus a new speed, so a row is refused for its own
    // change while the valid 57600 serves as a tracer.
    auto with = [&](auto change) {
        DCB dcb = good;
        dcb.BaudRate = 57600; // so that a half-applied setting would show
        change(dcb);
        return dcb;
    };
    // The error is part of the contract and differs even between like-looking rows: a DTR control
    // of 3 has no meaning and is an invalid parameter, whereas 3 in the RTS field is the toggle
    // mode, a real setting that is merely not supported.
    const Refused table[] = {
        {"1.5 stop bits", with([](DCB& d) { d.StopBits = ONE5STOPBITS; }), ERROR_NOT_SUPPORTED},
        {"stop bits 3", with([](DCB& d) { d.StopBits = 3; }), ERROR_INVALID_PARAMETER},
        {"4 data bits", with([](DCB& d) { d.ByteSize = 4; }), ERROR_INVALID_PARAMETER},
        {"9 data bits", with([](DCB& d) { d.ByteSize = 9; }), ERROR_INVALID_PARAMETER},
        {"parity 5", with([](DCB& d) { d.Parity = 5; }), ERROR_INVALID_PARAMETER},
        {"baud 0", with([](DCB& d) { d.BaudRate = 0; }), ERROR_INVALID_PARAMETER},
        {"dsr flow", with([](DCB& d) { d.Flags |= DCB::fOutxDsrFlow; }), ERROR_NOT_SUPPORTED},
        {"dtr handshake",
         with([](DCB& d) { d.Flags |= DTR_CONTROL_HANDSHAKE << DCB::fDtrControlShift; }),
         ERROR_NOT_SUPPORTED},
        {"dtr control 3", with([](DCB& d) { d.Flags |= DCB::fDtrControlMask; }),
         ERROR_INVALID_PARAMETER},
        {"dsr sensitivity", with([](DCB& d) { d.Flags |= DCB::fDsrSensitivity; }),
         ERROR_NOT_SUPPORTED},
        {"null stripping", with([](DCB& d) { d.Flags |= DCB::fNull; }), ERROR_NOT_SUPPORTED},
        {"rts toggle", with([](DCB& d) { d.Flags |= DCB::fRtsControlMask; }), ERROR_NOT_SUPPORTED},
        {"abort on error", with([](DCB& d) { d.Flags |= DCB::fAbortOnError; }),
         ERROR_NOT_SUPPORTED},
        {"xoff holds output",
         with([](DCB& d) { d.Flags = (d.Flags | DCB::fInX) & ~DCB::fTXContinueOnXoff; }),
         ERROR_NOT_SUPPORTED},
        {"replace parity errors with a char", with([](DCB& d) {
             // The three changes belong together: fErrorChar without fParity is accepted, as the
             // test above shows.
             d.Flags |= DCB::fParity | DCB::fErrorChar;
             d.Parity = EVENPARITY;
             d.ErrorChar = '?';
         }),
         ERROR_NOT_SUPPORTED},
        {"xon equals xoff", with([](DCB& d) {
             // fOutX puts the two characters to use, so that making them equal is a conflict.
             d.Flags |= DCB::fOutX;
             d.XoffChar = d.XonChar;
         }),
         ERROR_INVALID_PARAMETER},
    };
    OpenedPort p;
    DCB start = good;
    ASSERT_TRUE(SetCommState(p.port, &start));
    // Taken after the good settings are in place; each refused row is compared with this one
    // snapshot, so a change made by any row would show.
    termios before{};
    ASSERT_EQ(tcgetattr(p.Fd(), &before), 0);
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        DCB dcb = row.dcb;
        EXPECT_FALSE(SetCommState(p.port, &dcb));
        EXPECT_EQ(GetLastError(), row.error);
        termios after{};
        ASSERT_EQ(tcgetattr(p.Fd(), &after), 0);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(cfgetospeed(&after), speed_t{B9600});
        // The record kept for the port must be untouched too: GetCommState has to go on giving
        // 9600, not the refused 57600.
        DCB back{};
        ASSERT_TRUE(GetCommState(p.port, &back));
        EXPECT_EQ(back.BaudRate, 9600u);
    }
}

namespace {
// Compares field by field, as padding bytes could differ between equal images. A field added to
// TermiosImage must be added here as well, or a refusal that alters it would pass unnoticed.
bool Same(const posix::TermiosImage& a, const posix::TermiosImage& b) {
    return a.iflag == b.iflag && a.oflag == b.oflag && a.cflag == b.cflag && a.lflag == b.lflag &&
           a.line == b.line && std::equal(std::begin(a.cc), std::end(a.cc), std::begin(b.cc)) &&
           a.ispeed == b.ispeed && a.ospeed == b.ospeed;
}
} // namespace

// What a fuzzer will do: any field values, never a crash, and whatever is accepted maps
// back to the same line.
TEST(LineSettings, MappingTakesArbitraryRecords) {
    // The fixed seed makes every run try the same records, so a failure can be repeated.
    std::mt19937 random(20240611);
    posix::TermiosImage image;
    posix::MakeRaw(image);
    int accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        DCB dcb;
        dcb.DCBlength = random();
        // Every third record gets any 32-bit speed; the others get 300 doubled zero to nine times,
        // that is 300 to 153600.
        dcb.BaudRate = (i % 3 == 0) ? random() : 300u << (random() % 10);
        dcb.Flags = random();
        dcb.XonLim = static_cast<WORD>(random());
        dcb.XoffLim = static_cast<WORD>(random());
        // Odd rounds take any byte for size, parity and stop bits, which is nearly always refused.
        // Even rounds stay in range, with sizes 5 to 8, parities 0 to 4 and stop bits 0 or 2,
        // leaving out 1 because one and a half stop bits are not supported.
        dcb.ByteSize = static_cast<BYTE>((i % 2) ? random() : 5 + random() % 4);
        dcb.Parity = static_cast<BYTE>((i % 2) ? random() : random() % 5);
        dcb.StopBits = static_cast<BYTE>((i % 2) ? random() : (random() % 2) * 2);
        dcb.XonChar = static_cast<char>(random());
        dcb.XoffChar = static_cast<char>(random());
        dcb.ErrorChar = static_cast<char>(random());
        // A new copy for each record, so image stays the reference for what a refusal must leave
        // alone.
        posix::TermiosImage out = image;
        if (posix::DcbToTermios(dcb, out) != ERROR_SUCCESS) {
            EXPECT_TRUE(Same(out, image)) << "a refusal changes nothing";
            continue;
        }
        ++accepted;
        // The original record goes in as the second argument to supply what termios cannot hold.
        const DCB back = posix::TermiosToDcb(out, dcb);
        ASSERT_EQ(back.BaudRate, dcb.BaudRate);
        ASSERT_EQ(back.ByteSize, dcb.ByteSize);
        ASSERT_EQ(back.Parity, dcb.Parity);
        ASSERT_EQ(back.StopBits, dcb.StopBits);
        ASSERT_TRUE(back.Flags & DCB::fBinary);
        // Only flags that must survive unchanged are compared; the CTS and RTS bits are left out
        // because asking for one half of the handshake returns both.
        ASSERT_EQ(back.Flags & (DCB::fOutX | DCB::fInX | DCB::fParity),
                  dcb.Flags & (DCB::fOutX | DCB::fInX | DCB::fParity));
        ASSERT_TRUE(posix::DriverTookSettings(out, out));
    }
    // Guards against an empty success: if nearly every record were refused, the checks on accepted
    // ones would hardly have run.
    EXPECT_GT(accepted, 100);

    // And the reverse direction from any termios.
    for (int i = 0; i < 20000; ++i) {
        posix::TermiosImage any;
        any.iflag = random();
        any.cflag = random();
        any.ispeed = random();
        // Half of the images have no output speed while the input speed is random, so the mapping
        // also meets a zero rate.
        any.ospeed = (i % 2) ? 0 : random();
        for (auto& c : any.cc)
            c = static_cast<std::uint8_t>(random());
        // With an empty record as the base, size and parity must come from the image alone, and
        // any bit pattern has to land on a valid value: 5 to 8 data bits and a parity no higher
        // than SPACEPARITY.
        const DCB dcb = posix::TermiosToDcb(any, DCB{});
        ASSERT_GE(dcb.ByteSize, 5);
        ASSERT_LE(dcb.ByteSize, 8);
        ASSERT_LE(dcb.Parity, SPACEPARITY);
    }
}
