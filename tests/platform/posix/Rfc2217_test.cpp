// The telnet and COM-PORT-OPTION engine on its own: what it takes out of the data, what it
// answers to a server's negotiation, and what it keeps of the server's answers and notices.
#include "platform/RemoteName.h"
#include "platform/Rfc2217.h"

#include <gtest/gtest.h>
#include <string>

using namespace platform;
using namespace platform::rfc2217;

namespace {

// Drives the telnet engine purely in memory: each case hands a Session the bytes a server would
// send and checks the data left over, the replies owed and the state kept. Feed is the way in for
// received bytes, and Fed holds both outputs of one call. A Session remembers its negotiation and
// any half-read command between calls, so the order of feeds within a case matters, and Start
// comes before the first of them. The last part checks separately, from a table, how remote port
// names are parsed.
struct Fed {
    std::string data;
    Bytes replies;
};

Fed Feed(Session& session, const Bytes& in) {
    // Decoding only takes bytes away, so a buffer as long as the input is enough; it is then cut
    // to the count that Receive returns.
    Fed fed;
    std::string data(in.size(), '\0');
    const std::size_t n = session.Receive(
        in.data(), in.size(), reinterpret_cast<std::uint8_t*>(data.data()), fed.replies);
    fed.data = data.substr(0, n);
    return fed;
}

// A session that asked for everything and that the server agreed to.
Session Agreed() {
    // Start has to run first: the server's DO and WILL then count as answers to requests already
    // made. The closing DO for OPTION_COM_PORT is what lets later cases have their port answers
    // and notices kept.
    Session session(true);
    Bytes out;
    session.Start(out);
    Feed(session, {IAC, DO, OPTION_BINARY, IAC, WILL, OPTION_BINARY, IAC, DO, OPTION_SGA, IAC, WILL,
                   OPTION_SGA, IAC, DO, OPTION_COM_PORT});
    return session;
}

} // namespace

TEST(Rfc2217, ClientAsksForBinaryGoAheadsOffAndComPortOption) {
    Session session(true);
    Bytes out;
    session.Start(out);
    EXPECT_EQ(out, (Bytes{IAC, WILL, OPTION_BINARY, IAC, DO, OPTION_BINARY, IAC, WILL, OPTION_SGA,
                          IAC, DO, OPTION_SGA, IAC, WILL, OPTION_COM_PORT}));
    Session raw(false);
    Bytes plain;
    raw.Start(plain);
    // Four requests of three bytes each; the fifth, for OPTION_COM_PORT, is left out when the
    // session is made with false.
    EXPECT_EQ(plain.size(), 12u);
}

TEST(Rfc2217, WhatSer2netSaysOnConnectGetsOnlyTheRefusalOfEcho) {
    Session session(true);
    Bytes out;
    session.Start(out);
    const Fed fed =
        Feed(session, {IAC, WILL, OPTION_SGA,     IAC, DO, OPTION_SGA,    IAC, WILL, OPTION_ECHO,
                       IAC, DONT, OPTION_ECHO,    IAC, DO, OPTION_BINARY, IAC, WILL, OPTION_BINARY,
                       IAC, DO,   OPTION_COM_PORT});
    // The server's other words either confirm what Start requested or, like DONT for echo, leave
    // an option off that was off already, so none of them needs a reply.
    EXPECT_EQ(fed.replies, (Bytes{IAC, DONT, OPTION_ECHO}));
    EXPECT_TRUE(fed.data.empty());
    EXPECT_TRUE(session.ComPortAgreed());
}

TEST(Rfc2217, NoOtherOptionIsAccepted) {
    Session session = Agreed();
    // Terminal type, window size, linemode, and an echo asked of us.
    const Fed fed = Feed(session, {IAC, DO, 24, IAC, WILL, 31, IAC, DO, 34, IAC, DO, OPTION_ECHO});
    EXPECT_EQ(fed.replies,
              (Bytes{IAC, WONT, 24, IAC, DONT, 31, IAC, WONT, 34, IAC, WONT, OPTION_ECHO}));
    // COM-PORT-OPTION is not offered by the server side, and never accepted from it.
    Session raw(false);
    Bytes out;
    raw.Start(out);
    EXPECT_EQ(Feed(raw, {IAC, DO, OPTION_COM_PORT}).replies, (Bytes{IAC, WONT, OPTION_COM_PORT}));
    EXPECT_FALSE(raw.ComPortAgreed());
}

TEST(Rfc2217, AnOptionAlreadyAgreedIsNotAnsweredAgain) {
    Session session = Agreed();
    // Answering a confirmation again could make both ends acknowledge each other without end.
    EXPECT_TRUE(Feed(session, {IAC, WILL, OPTION_BINARY, IAC, DO, OPTION_SGA}).replies.empty());
    // Switched off by the server: acknowledged once, then on again when it asks.
    EXPECT_EQ(Feed(session, {IAC, WONT, OPTION_BINARY}).replies, (Bytes{IAC, DONT, OPTION_BINARY}));
    // This relies on the WONT just before: only because binary is now off does the same WILL that
    // was met with silence above earn a DO.
    EXPECT_EQ(Feed(session, {IAC, WILL, OPTION_BINARY}).replies, (Bytes{IAC, DO, OPTION_BINARY}));
}

TEST(Rfc2217, DoubledIacIsOneDataByteAndCommandsLeaveTheData) {
    Session session = Agreed();
    const Fed fed =
        Feed(session, {'a', IAC, IAC, 'b', IAC, 241 /* NOP */, 'c', IAC, 249 /* GA */, IAC, IAC});
    // The literal is split because b and c are hex digits and would otherwise be read as part of
    // the \xff escape.
    EXPECT_EQ(fed.data, std::string("a\xff") + "bc\xff");
    // A command split across two reads.
    EXPECT_EQ(Feed(session, {'x', IAC}).data, "x");
    // The session kept the lone IAC from the previous feed, so this one completes a doubled pair
    // and gives one 0xff.
    EXPECT_EQ(Feed(session, {IAC, 'y'}).data, "\xffy");
}

TEST(Rfc2217, EncodingDoublesIacAndStopsWhereTheRoomEnds) {
    const std::uint8_t data[] = {1, IAC, 2, IAC};
    std::uint8_t out[8];
    std::size_t written = 0;
    // The return value counts input bytes taken, while written counts output bytes: here 4 in and
    // 6 out, as each IAC takes two.
    EXPECT_EQ(EncodeData(data, 4, out, sizeof out, &written), 4u);
    EXPECT_EQ(Bytes(out, out + written), (Bytes{1, IAC, IAC, 2, IAC, IAC}));
    // A doubled byte is never split by the room.
    EXPECT_EQ(EncodeData(data, 4, out, 2, &written), 1u);
    EXPECT_EQ(written, 1u);
}

TEST(Rfc2217, RequestsDoubleIacInTheirValues) {
    Bytes out;
    // The value goes out high byte first. Its 0xFF byte is doubled, or the receiver would take it
    // and the 0x25 after it for a command; the IAC before SE stays single.
    Session::RequestBaudRate(0x00FF2580, out);
    EXPECT_EQ(out,
              (Bytes{IAC, SB, OPTION_COM_PORT, SET_BAUDRATE, 0x00, IAC, IAC, 0x25, 0x80, IAC, SE}));
}

TEST(Rfc2217, AnswersAreCountedAndKeptByWhatTheyAnswer) {
    Session session = Agreed();
    Feed(session, {IAC,
                   SB,
                   OPTION_COM_PORT,
                   101,
                   0x00,
                   0x01,
                   0xC2,
                   0x00,
                   IAC,
                   SE,
                   IAC,
                   SB,
                   OPTION_COM_PORT,
                   102,
                   7,
                   IAC,
                   SE,
                   IAC,
                   SB,
                   OPTION_COM_PORT,
                   105,
                   8,
                   IAC,
                   SE});
    EXPECT_EQ(session.AnswerTo(SET_BAUDRATE).count, 1u);
    // The four value bytes are read high byte first: 0x0001C200 is 65536 + 49664 = 115200.
    EXPECT_EQ(session.AnswerTo(SET_BAUDRATE).value, 115200u);
    EXPECT_EQ(session.AnswerTo(SET_DATASIZE).value, 7u);
    EXPECT_EQ(session.ControlAnswer(2).value, CONTROL_DTR_ON);
    // Control answers are kept apart by group, so the value 8 counted under 2 leaves 3 without an
    // answer.
    EXPECT_EQ(session.ControlAnswer(3).count, 0u);
}

TEST(Rfc2217, MalformedSubnegotiationsAreDroppedWhole) {
    Session session = Agreed();
    // A baud rate of three bytes, an unknown answer, an overlong one, one cut by a command,
    // and answers before the option was agreed.
    Bytes in = {IAC, SB, OPTION_COM_PORT, 101, 1, 2, 3, IAC, SE};
    in.insert(in.end(), {IAC, SB, OPTION_COM_PORT, 199, 1, IAC, SE});
    in.insert(in.end(), {IAC, SB, OPTION_COM_PORT, 102});
    // The filler 7 would be a valid data size, so a count of zero below shows that the overlong
    // answer is dropped and not cut short.
    in.insert(in.end(), MAX_SUBNEGOTIATION, 7);
    in.insert(in.end(), {IAC, SE});
    // The WILL inside the subnegotiation abandons it, and the z behind it must come out as
    // ordinary data.
    in.insert(in.end(), {IAC, SB, OPTION_COM_PORT, 102, IAC, WILL, OPTION_BINARY, 'z'});
    const Fed fed = Feed(session, in);
    EXPECT_EQ(session.AnswerTo(SET_BAUDRATE).count, 0u);
    EXPECT_EQ(session.AnswerTo(SET_DATASIZE).count, 0u);
    // Nothing but z may appear: the bodies of dropped subnegotiations must not leak into the data.
    EXPECT_EQ(fed.data, "z");

    Session early(true);
    Bytes out;
    early.Start(out);
    // The server has not sent DO for OPTION_COM_PORT here, so even a well-formed notice is
    // ignored.
    Feed(early, {IAC, SB, OPTION_COM_PORT, 107, MODEM_CD, IAC, SE});
    EXPECT_FALSE(early.ModemState());
}

TEST(Rfc2217, ModemAndLineNoticesGiveTheirChanges) {
    Session session = Agreed();
    Feed(session, {IAC, SB, OPTION_COM_PORT, 107, MODEM_CD | MODEM_DSR, IAC, SE});
    EXPECT_EQ(session.ModemState(), MODEM_CD | MODEM_DSR);
    // The first notice is the lines as they are, not a change.
    EXPECT_EQ(session.TakeModemChanges(), 0);
    Feed(session, {IAC, SB, OPTION_COM_PORT, 107, MODEM_DSR | MODEM_DELTA_CD, IAC, SE});
    // CD went from on to off. The change is given as the line's own bit, not the delta bit, and
    // taking it clears it.
    EXPECT_EQ(session.TakeModemChanges(), MODEM_CD);
    EXPECT_EQ(session.TakeModemChanges(), 0);
    Feed(session, {IAC, SB, OPTION_COM_PORT, 106, LINE_FRAMING | LINE_OVERRUN | 1, IAC, SE});
    // The extra bit 1 in the notice is not among the errors handed out.
    EXPECT_EQ(session.TakeLineErrors(), LINE_FRAMING | LINE_OVERRUN);
    EXPECT_EQ(session.TakeLineErrors(), 0);
}

TEST(Rfc2217, ARefusedComPortOptionIsSeen) {
    Session session(true);
    Bytes out;
    session.Start(out);
    Feed(session, {IAC, DONT, OPTION_COM_PORT});
    // ComPortAgreed alone could not tell a refusal from an answer still on its way.
    EXPECT_TRUE(session.ComPortRefused());
    EXPECT_FALSE(session.ComPortAgreed());
}

struct NameCase {
    const char* name;
    bool valid;
    bool comPort;
    const char* host;
    int port;
};

class RemoteNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(RemoteNames, AreParsedOnlyWhenWellFormed) {
    const NameCase& c = GetParam();
    const auto parsed = ParseRemoteName(c.name);
    // This must stop the test on a mismatch, since the checks below dereference parsed. Rows
    // marked invalid end at the return, so their remaining fields are never compared.
    ASSERT_EQ(parsed.has_value(), c.valid);
    if (!parsed)
        return;
    EXPECT_EQ(parsed->ComPort, c.comPort);
    EXPECT_EQ(parsed->Host, c.host);
    EXPECT_EQ(parsed->Port, c.port);
}

// Schemes match in either case, and brackets around an IPv6 host are stripped. A zone suffix, an
// empty port, a port above 65535 and a trailing query each make the whole name invalid.
INSTANTIATE_TEST_SUITE_P(
    Table, RemoteNames,
    ::testing::Values(NameCase{"rfc2217://127.0.0.1:7001", true, true, "127.0.0.1", 7001},
                      NameCase{"RFC2217://lab-server.example:2000", true, true,
                               "lab-server.example", 2000},
                      NameCase{"tcp://[::1]:7002", true, false, "::1", 7002},
                      NameCase{"socket://board7:4001", true, false, "board7", 4001},
                      NameCase{"tcp://[fe80::1%eth0]:1", false, false, "", 0},
                      NameCase{"tcp://host:", false, false, "", 0},
                      NameCase{"tcp://host:99999", false, false, "", 0},
                      NameCase{"tcp://host:80?logging=debug", false, false, "", 0},
                      NameCase{"telnet://host:23", false, false, "", 0},
                      NameCase{"/dev/ttyUSB0", false, false, "", 0}),
    [](const ::testing::TestParamInfo<NameCase>& info) {
        std::string name;
        for (const char ch : std::string(info.param.name))
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });
