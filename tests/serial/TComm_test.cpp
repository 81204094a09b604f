// TComm on real pseudo-terminal pairs, seen from the peer's side, and on a scripted device
// where the exact calls and records matter: configuration, opening and its failures,
// exact block boundaries, the device going away, events and setters. Traffic over the line and the
// property table, which run on every platform, are in TComm_line_test.cpp and
// TComm_properties_test.cpp.
#include "platform/Comm.h"
#include "platform/Exception.h"
#include "platform/FaultInjection.h"
#include "platform/Memory.h"
#include "platform/Messages.h"
#include "serial/PortMessages.h"
#include "serial/TComm.h"
#include "tests/support/BlockCounter.h"
#include "tests/support/ComponentCalls.h"
#include "tests/support/EventLog.h"
#include "tests/support/FakePortFixture.h"
#include "tests/support/HostSignals.h"
#include "tests/support/NullModemPair.h"
#include "tests/support/OwnerQueue.h"
#include "tests/support/PeerLine.h"
#include "tests/support/ProcessResources.h"
#include "tests/support/PtyFixture.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace serialtest {
namespace {

using namespace std::chrono_literals;
using platform::DWORD;
using testsupport::NullModemPair;

// ---- line settings, read back from the peer

struct LineCase {
    const char* Name;
    std::vector<std::pair<const char*, const char*>> Properties;
    PeerLine Expected;
    bool Refused = false; // the port keeps the line it had
};

void PrintTo(const LineCase& c, std::ostream* out) {
    *out << c.Name;
}

// A pseudo-terminal always carries 8 data bits and no parity (the kernel forces them);
// the DCB table further down covers those fields.
const LineCase lineCases[] = {
    {"Defaults", {}, {9600, 8, 'N', 1, false, true, true, 17, 19}},
    {"WindowLayout",
     {{"DtrControl", "DtrDisable"},
      {"RtsControl", "RtsDisable"},
      {"TxContinueOnXoff", "False"},
      {"Outx_XonXoffFlow", "False"},
      {"Inx_XonXoffFlow", "False"}},
     {9600, 8, 'N', 1, false, false, false, 17, 19}},
    {"FastWithTwoStopBits",
     {{"BaudRate", "115200"}, {"StopBits", "_2"}},
     {115200, 8, 'N', 2, false, true, true, 17, 19}},
    {"AnyBaudRate", {{"BaudRate", "250000"}}, {250000, 8, 'N', 1, false, true, true, 17, 19}},
    {"FlowCharacters",
     {{"XonChar", "#1"}, {"XoffChar", "#2"}, {"Inx_XonXoffFlow", "False"}},
     {9600, 8, 'N', 1, false, true, false, 1, 2}},
    {"HardwareFlow",
     {{"Outx_CtsFlow", "True"}, {"RtsControl", "RtsHandshake"}},
     {9600, 8, 'N', 1, true, true, true, 17, 19}},
    {"OneAndAHalfStopBitsRefused", {{"BaudRate", "19200"}, {"StopBits", "_1_5"}}, {}, true},
};

class LineSettingsTest : public PtyTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineSettingsTest, ReachTheLine) {
    const auto& c = GetParam();
    const PeerLine before = ReadPeerLine(pair.PeerFd());
    for (const auto& [name, text] : c.Properties)
        comm.SetPropertyText(name, text);
    comm.OpenPort(); // a refused setting does not fail the open
    const PeerLine line = ReadPeerLine(pair.PeerFd());
    const PeerLine& want = c.Refused ? before : c.Expected;
    EXPECT_EQ(line.BaudRate, want.BaudRate);
    EXPECT_EQ(line.DataBits, want.DataBits);
    EXPECT_EQ(line.Parity, want.Parity);
    EXPECT_EQ(line.StopBits, want.StopBits);
    EXPECT_EQ(line.Crtscts, want.Crtscts);
    EXPECT_EQ(line.Ixon, want.Ixon);
    EXPECT_EQ(line.Ixoff, want.Ixoff);
    EXPECT_EQ(line.StartChar, want.StartChar);
    EXPECT_EQ(line.StopChar, want.StopChar);
}

INSTANTIATE_TEST_SUITE_P(Table, LineSettingsTest, ::testing::ValuesIn(lineCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(PtyTest, ALineSettingReachesAnOpenPortAtOnce) {
    comm.OpenPort();
    comm.SetBaudRate(38400);
    EXPECT_EQ(ReadPeerLine(pair.PeerFd()).BaudRate, 38400u);
    comm.SetStopBits(TStopBits::_2);
    EXPECT_EQ(ReadPeerLine(pair.PeerFd()).StopBits, 2);

    // CommName reopens nothing: the open port keeps working.
    comm.SetCommName("/dev/keldora-elsewhere");
    EXPECT_TRUE(comm.Opened());
    ExpectRoundTrip(comm);
}

// ---- opening and closing

TEST_F(PtyTest, ClosePortTwiceAndReopening) {
    const auto before = HeldResources::Now();
    const auto threads = ThreadCount();
    OpenBinary();
    EXPECT_TRUE(ThreadCountComesTo(threads + 2)) << ThreadCount();
    comm.ClosePort();
    comm.ClosePort();
    EXPECT_FALSE(comm.Opened());
    EXPECT_EQ(ChangesLeft(before), "");
    comm.OpenPort();
    ExpectRoundTrip(comm);
}

// ---- block boundaries, exact on a pseudo-terminal

TEST_F(PtyTest, ABurstFillsWholeReadsFirstAndTheRestFollowsAsOneBlock) {
    OpenBinary();
    const std::string burst = AllByteValues(12).substr(0, 3000);
    pair.WritePeer(burst);
    ASSERT_TRUE(PumpUntil([&] { return log.Received().size() >= burst.size(); }));
    PumpFor(200ms);
    EXPECT_EQ(log.Received(), burst);
    EXPECT_EQ(log.BlockSizes(), (std::vector<std::size_t>{2048, 952}));
}

// Full blocks of a stream reach the owner in batches: a batch goes as soon as the stream
// pauses, also when nothing follows it, and a shorter block never overtakes it.
TEST_F(PtyTest, FullBlocksArriveInOrderAlsoWhenTheStreamStopsAtABlocksEnd) {
    OpenBinary();
    const std::string one = AllByteValues(8).substr(0, 2048);
    pair.WritePeer(one);
    ASSERT_TRUE(PumpUntil([&] { return log.Received().size() >= one.size(); }));
    const std::string stream = AllByteValues(330).substr(5, 41 * 2048 + 100);
    pair.WritePeer(stream);
    ASSERT_TRUE(PumpUntil([&] { return log.Received().size() >= one.size() + stream.size(); }));
    PumpFor(200ms);
    EXPECT_TRUE(log.Received() == one + stream) << "bytes lost, doubled or out of order";
    std::vector<std::size_t> sizes(42, 2048);
    sizes.push_back(100);
    EXPECT_EQ(log.BlockSizes(), sizes);
}

// ---- the device going away

// Bytes in the port side's input queue that no read has taken yet.
int UnreadInput(int fd) {
    int count = 0;
    ::ioctl(fd, FIONREAD, &count);
    return count;
}

// A device that answers and is gone a moment later: within the read interval, while the
// read still waits for more, or after it.
class ReplyThenGoneTest : public PtyTest,
                          public ::testing::WithParamInterface<std::chrono::milliseconds> {};

TEST_P(ReplyThenGoneTest, TheReplyArrivesAsABlockAndThenOneHangupRequest) {
    // A second descriptor on the port's side, only to see when the reader has taken the
    // reply: the kernel itself drops input that is still unread when the line hangs up.
    const int watch = ::open(pair.PortName().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(watch, 0);
    OpenBinary();
    const std::string reply("\x01\x03\x02", 3);
    const auto sent = std::chrono::steady_clock::now();
    pair.WritePeer(reply);
    std::this_thread::sleep_for(2ms);
    while (UnreadInput(watch) > 0)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_until(sent + GetParam());
    pair.ClosePeer();
    ::close(watch);

    ASSERT_TRUE(PumpUntil([&] { return log.Count(Event::Hangup) == 1; }));
    PumpFor(200ms);
    std::vector<std::pair<Event, std::string>> seen;
    for (const auto& event : log.All())
        if (event.Kind != Event::SendIdle)
            seen.emplace_back(event.Kind, event.Bytes);
    const std::vector<std::pair<Event, std::string>> expected{{Event::Data, reply},
                                                              {Event::Hangup, ""}};
    EXPECT_EQ(seen, expected);
}

INSTANTIATE_TEST_SUITE_P(Gaps, ReplyThenGoneTest, ::testing::Values(20ms, 50ms, 150ms),
                         [](const auto& info) {
                             return "After" + std::to_string(info.param.count()) + "ms";
                         });

// A hang-up request belongs to the open it came from. Port A's device goes away and both
// workers queue their requests; the owner has not handled them yet when port B is opened.
class StaleHangupTest : public PtyTest {
protected:
    // A's device goes; the reader and the writer both end on it, their requests queued.
    void LoseA() {
        const std::size_t threads = ThreadCount();
        OpenBinary();
        pair.ClosePeer();
        ASSERT_TRUE(Send(comm, "x")); // the writer fails on the lost line too
        // Both have ended: the process is back to the threads it had before the open.
        ASSERT_TRUE(ThreadCountComesTo(threads, 10s)) << ThreadCount();
    }
    void ExpectBWorks() {
        ASSERT_TRUE(comm.Opened());
        EXPECT_FALSE(comm.PortLost());
        ASSERT_TRUE(Send(comm, "?"));
        EXPECT_EQ(b.ReadPeer(1), "?");
        b.WritePeer("!");
        EXPECT_TRUE(PumpUntil([&] { return log.Received() == "!"; }));
    }
    NullModemPair b;
};

TEST_F(StaleHangupTest, OneQueuedBeforeAnotherPortWasOpenedIsDropped) {
    LoseA();
    comm.ClosePort();
    comm.SetCommName(b.PortName());
    comm.OpenPort();
    PumpFor(200ms);
    EXPECT_EQ(log.Count(Event::Hangup), 0u);
    log.Clear();
    ExpectBWorks();
}

TEST_F(StaleHangupTest, AnOwnerThatReopensOnTheFirstRequestKeepsThePortItReopened) {
    int requests = 0;
    comm.OnRequestHangup = [&](platform::TObject*) {
        ++requests;
        comm.ClosePort();
        comm.SetCommName(b.PortName());
        comm.OpenPort();
    };
    LoseA();
    ASSERT_TRUE(PumpUntil([&] { return requests >= 1; }));
    PumpFor(200ms);
    EXPECT_EQ(requests, 1);
    log.Clear();
    ExpectBWorks();
}

// ---- the port's threads and the host's signals

// The peer reads nothing, so the writer waits for room on the line; ClosePort must end
// that wait by itself, whatever the process has done with signals, and leave the host's
// handler where it was.
TEST_F(PtyTest, ClosePortEndsAWaitingWriteWhateverTheHostDidWithSignals) {
    testsupport::HostSignals host;
    ASSERT_TRUE(host.Ready());
    OpenBinary();
    const std::string block(60000, 'x');
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(Send(comm, block));
    ASSERT_TRUE(PumpUntil([&] {
        int queued = 0;
        return ::ioctl(pair.PeerFd(), FIONREAD, &queued) == 0 && queued > 0;
    }));
    // Should ClosePort wait for the peer, the peer reads after a while so the test ends.
    std::atomic<bool> closed{false};
    std::atomic<bool> peerHadToRead{false};
    std::thread peer([&] {
        const auto giveUp = std::chrono::steady_clock::now() + 10s;
        while (!closed && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(10ms);
        while (!closed) {
            peerHadToRead = true;
            pair.DrainPeer(20ms);
        }
    });
    comm.ClosePort();
    closed = true;
    peer.join();
    EXPECT_FALSE(peerHadToRead) << "ClosePort waited until the peer read";
    EXPECT_FALSE(comm.Opened());
    EXPECT_TRUE(host.HandlerRuns());
}

// Another process that holds a port open, as a second copy of the program would.
class PortHolderProcess {
public:
    explicit PortHolderProcess(const std::string& name) {
        int ready[2];
        int release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const auto port = platform::CreateFileA(
                name.c_str(), platform::GENERIC_READ | platform::GENERIC_WRITE, 0, nullptr,
                platform::OPEN_EXISTING, platform::FILE_FLAG_OVERLAPPED, nullptr);
            char answer = port == platform::INVALID_HANDLE_VALUE ? 'F' : 'R';
            [[maybe_unused]] auto written = ::write(ready[1], &answer, 1);
            [[maybe_unused]] auto read = ::read(release[0], &answer, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char answer = 0;
        holding_ = ::read(ready[0], &answer, 1) == 1 && answer == 'R';
        ::close(ready[0]);
    }
    ~PortHolderProcess() {
        ::close(release_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    bool Holding() const { return holding_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool holding_ = false;
};

struct OpenFailureCase {
    const char* Name;
    // Arranges the failure; gives the name to open (empty: the pair's port).
    std::function<std::string(NullModemPair& pair, std::vector<std::shared_ptr<void>>&)> Arrange;
    const char* Message;
};

void PrintTo(const OpenFailureCase& c, std::ostream* out) {
    *out << c.Name;
}

std::string TemporaryFile() {
    const auto path = std::filesystem::temp_directory_path() /
                      ("keldora-serial-" + std::to_string(::getpid()) + ".txt");
    std::ofstream(path) << "not a port\n";
    return path.string();
}

const OpenFailureCase openFailureCases[] = {
    {"HeldByAnotherComponent",
     [](NullModemPair& pair, auto& keep) {
         auto holder = std::make_shared<TComm>(nullptr);
         holder->SetCommName(pair.PortName());
         bool idle = false, received = false;
         holder->OnSendDataEmpty = [&](platform::TObject*) { idle = true; };
         holder->OnReceiveData = [&](platform::TObject*, void*, std::uint16_t) { received = true; };
         holder->OpenPort();
         // Both of its threads are up, so that what they hold is counted as before.
         pair.WritePeer("x");
         if (!PumpUntil([&] { return idle && received; }))
             throw std::runtime_error("the holding component did not start");
         holder->OnSendDataEmpty = nullptr;
         holder->OnReceiveData = nullptr;
         keep.push_back(holder);
         return std::string();
     },
     "Error opening serial port"},
    {"HeldByAnotherProcess",
     [](NullModemPair& pair, auto& keep) {
         auto holder = std::make_shared<PortHolderProcess>(pair.PortName());
         if (!holder->Holding())
             throw std::runtime_error("the other process could not open the port");
         keep.push_back(holder);
         return std::string();
     },
     "Error opening serial port"},
    {"MissingDevice", [](NullModemPair&, auto&) { return std::string("/dev/keldora-none"); },
     "Error opening serial port"},
    {"OrdinaryFile",
     [](NullModemPair&, auto& keep) {
         const std::string path = TemporaryFile();
         keep.push_back(
             std::shared_ptr<void>(nullptr, [path](void*) { std::filesystem::remove(path); }));
         return path;
     },
     "File handle is not a comm handle "},
    {"DeviceThatIsNoTerminal", [](NullModemPair&, auto&) { return std::string("/dev/null"); },
     "/dev/null is not a serial port"},
    {"StopEventRefused",
     [](NullModemPair&, auto&) {
         platform::testing::FailNextCreateEvent();
         return std::string();
     },
     "Unable to create event"},
    {"ReaderRefused",
     [](NullModemPair&, auto&) {
         platform::testing::FailThreadCreation(0);
         return std::string();
     },
     "Unable to create read thread"},
    {"WriterRefused",
     [](NullModemPair&, auto&) {
         platform::testing::FailThreadCreation(1);
         return std::string();
     },
     "Unable to create write thread"},
};

// Opening acts on some things a name can lead to; a FIFO shows it: its reader sees a
// writer come and go. A name that is no terminal is refused before anything opens it.
TEST(TCommOpen, AFifoIsRefusedWithoutBeingOpened) {
    const auto path =
        std::filesystem::temp_directory_path() / ("keldora-fifo-" + std::to_string(::getpid()));
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    TComm comm(nullptr);
    comm.SetCommName(path.string());
    EXPECT_EQ(OpenFailure(comm), path.string() + " is not a serial port");
    EXPECT_FALSE(comm.Opened());
    // A writer that had come and gone would leave the reader hung up.
    pollfd seen{reader, POLLIN, 0};
    EXPECT_EQ(::poll(&seen, 1, 0), 0) << "the FIFO was opened";
    ::close(reader);
    std::filesystem::remove(path);
}

class OpenFailureTest : public PtyTest, public ::testing::WithParamInterface<OpenFailureCase> {};

TEST_P(OpenFailureTest, RaisesItsMessageAndLeavesNothingOpen) {
    const auto& c = GetParam();
    std::vector<std::shared_ptr<void>> holders;
    const std::string name = c.Arrange(pair, holders);
    if (!name.empty())
        comm.SetCommName(name);
    const auto before = HeldResources::Now();
    const long blocks = OutstandingBlocks();

    EXPECT_EQ(OpenFailure(comm), c.Message);
    EXPECT_FALSE(comm.Opened());
    EXPECT_EQ(ChangesLeft(before), "");
    EXPECT_EQ(OutstandingBlocks(), blocks);
    comm.ClosePort(); // nothing to close

    // The port itself is free again once its holders have gone.
    holders.clear();
    platform::testing::ClearInjectedFaults();
    comm.SetCommName(pair.PortName());
    SetBinary(comm);
    comm.OpenPort();
    ExpectRoundTrip(comm);
}

INSTANTIATE_TEST_SUITE_P(Causes, OpenFailureTest, ::testing::ValuesIn(openFailureCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- on the scripted device: the exact calls and records

using TCommDeviceTest = FakePortTest;

std::vector<std::string> OwnerCalls(const ScriptedPortDevice& device, DWORD owner) {
    std::vector<std::string> calls;
    for (const auto& call : device.Calls())
        if (call.Thread == owner)
            calls.push_back(call.Text);
    return calls;
}

TEST_F(TCommDeviceTest, OpenPortConfiguresInOrderAndClosePortStopsTheReaderFirst) {
    Open();
    EXPECT_EQ(OwnerCalls(device, owner),
              (std::vector<std::string>{"SetupComm 4096 4096", "PurgeComm 0x0F", "SetCommTimeouts",
                                        "GetCommState", "SetCommState"}));
    EXPECT_TRUE(WorkerCalled("SetCommMask 0x1A0"));
    const auto opened = OwnerCalls(device, owner).size();
    comm.ClosePort();
    auto closing = OwnerCalls(device, owner);
    closing.erase(closing.begin(), closing.begin() + static_cast<long>(opened));
    EXPECT_EQ(closing, (std::vector<std::string>{"PurgeComm 0x0A", "PurgeComm 0x05", "Close"}));
}

struct DcbCase {
    const char* Name;
    std::vector<std::pair<const char*, const char*>> Properties;
    DWORD Flags;
    DWORD BaudRate = 9600;
    platform::BYTE ByteSize = 8;
    platform::BYTE Parity = platform::NOPARITY;
    platform::BYTE StopBits = platform::ONESTOPBIT;
    platform::WORD XonLim = 500;
    platform::WORD XoffLim = 500;
    char XonChar = 17;
    char XoffChar = 19;
    char ErrorChar = 0;
};

void PrintTo(const DcbCase& c, std::ostream* out) {
    *out << c.Name;
}

const DcbCase dcbCases[] = {
    {"ConstructorDefaults", {}, 0x1391},
    {"WindowLayout",
     {{"DtrControl", "DtrDisable"},
      {"RtsControl", "RtsDisable"},
      {"TxContinueOnXoff", "False"},
      {"Outx_XonXoffFlow", "False"},
      {"Inx_XonXoffFlow", "False"}},
     0x0001},
    {"EveryFlag",
     {{"ParityCheck", "True"},
      {"Outx_CtsFlow", "True"},
      {"Outx_DsrFlow", "True"},
      {"DtrControl", "DtrHandshake"},
      {"DsrSensitivity", "True"},
      {"ReplaceWhenParityError", "True"},
      {"IgnoreNullChar", "True"},
      {"RtsControl", "RtsTransmissionAvailable"}},
     0x3FEF},
    {"RtsHandshakeDtrEnable",
     {{"RtsControl", "RtsHandshake"},
      {"TxContinueOnXoff", "False"},
      {"Outx_XonXoffFlow", "False"},
      {"Inx_XonXoffFlow", "False"}},
     0x2011},
    {"FieldsFromTheirProperties",
     {{"BaudRate", "123456"},
      {"ByteSize", "_5"},
      {"Parity", "Mark"},
      {"StopBits", "_1_5"},
      {"XonLimit", "7"},
      {"XoffLimit", "9"},
      {"XonChar", "#1"},
      {"XoffChar", "#2"},
      {"ReplacedChar", "#63"}},
     0x1391,
     123456,
     5,
     platform::MARKPARITY,
     platform::ONE5STOPBITS,
     7,
     9,
     1,
     2,
     63},
    {"SixBitsSpaceTwoStops",
     {{"ByteSize", "_6"}, {"Parity", "Space"}, {"StopBits", "_2"}},
     0x1391,
     9600,
     6,
     platform::SPACEPARITY,
     platform::TWOSTOPBITS},
};

class DcbTest : public FakePortTest, public ::testing::WithParamInterface<DcbCase> {};

TEST_P(DcbTest, IsRebuiltFromThePropertiesKeepingTheFieldsTheyDoNotName) {
    const auto& c = GetParam();
    for (const auto& [name, text] : c.Properties)
        comm.SetPropertyText(name, text);
    Open();
    const platform::DCB dcb = device.State();
    const platform::DCB kept = ScriptedPortDevice::InitialState();
    EXPECT_EQ(dcb.Flags, c.Flags) << std::hex << dcb.Flags;
    EXPECT_EQ(dcb.BaudRate, c.BaudRate);
    EXPECT_EQ(dcb.ByteSize, c.ByteSize);
    EXPECT_EQ(dcb.Parity, c.Parity);
    EXPECT_EQ(dcb.StopBits, c.StopBits);
    EXPECT_EQ(dcb.XonLim, c.XonLim);
    EXPECT_EQ(dcb.XoffLim, c.XoffLim);
    EXPECT_EQ(dcb.XonChar, c.XonChar);
    EXPECT_EQ(dcb.XoffChar, c.XoffChar);
    EXPECT_EQ(dcb.ErrorChar, c.ErrorChar);
    EXPECT_EQ(dcb.DCBlength, kept.DCBlength);
    EXPECT_EQ(dcb.wReserved, kept.wReserved);
    EXPECT_EQ(dcb.EofChar, kept.EofChar);
    EXPECT_EQ(dcb.EvtChar, kept.EvtChar);
    EXPECT_EQ(dcb.wReserved1, kept.wReserved1);
}

INSTANTIATE_TEST_SUITE_P(Table, DcbTest, ::testing::ValuesIn(dcbCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TCommDeviceTest, TimeoutsComeFromTheirFiveProperties) {
    comm.SetReadIntervalTimeout(11);
    comm.SetReadTotalTimeoutMultiplier(12);
    comm.SetReadTotalTimeoutConstant(13);
    comm.SetWriteTotalTimeoutMultiplier(14);
    comm.SetWriteTotalTimeoutConstant(15);
    Open();
    const auto timeouts = device.Timeouts();
    EXPECT_EQ(timeouts.ReadIntervalTimeout, 11u);
    EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 12u);
    EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 13u);
    EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 14u);
    EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 15u);
}

// A text for the property that differs from what it holds.
std::string OtherValue(const platform::TPublishedProperty& property) {
    const std::string now = property.Get();
    if (property.Type == "Boolean")
        return now == "True" ? "False" : "True";
    if (property.Type == "Char")
        return now == "#65" ? "#66" : "#65";
    if (property.Type == "Cardinal" || property.Type == "Word")
        return std::to_string(std::stoul(now) + 1);
    if (property.Type == "string")
        return now + "x";
    static const std::map<std::string, std::pair<std::string, std::string>> enums = {
        {"TDtrControl", {"DtrEnable", "DtrDisable"}},
        {"TRtsControl", {"RtsEnable", "RtsDisable"}},
        {"TByteSize", {"_8", "_7"}},
        {"TParity", {"None", "Odd"}},
        {"TStopBits", {"_1", "_2"}}};
    const auto& [first, second] = enums.at(property.Type);
    return now == first ? second : first;
}

TEST_F(TCommDeviceTest, SettersApplyOnlyARealChangeAndOnlyWhatItBelongsTo) {
    Open();
    const auto timeoutsNamed = [](const std::string& name) {
        return name.find("Timeout") != std::string::npos;
    };
    for (const auto& property : comm.PublishedProperties()) {
        const auto lines = device.CountCalls("SetCommState");
        const auto timeouts = device.CountCalls("SetCommTimeouts");
        property.Set(property.Get());
        EXPECT_EQ(device.CountCalls("SetCommState"), lines) << property.Name << " unchanged";
        EXPECT_EQ(device.CountCalls("SetCommTimeouts"), timeouts) << property.Name << " unchanged";

        property.Set(OtherValue(property));
        const bool storedOnly = property.Name == "CommName" || property.Name == "Parity";
        const bool timeout = timeoutsNamed(property.Name);
        EXPECT_EQ(device.CountCalls("SetCommState"), lines + (!storedOnly && !timeout))
            << property.Name;
        EXPECT_EQ(device.CountCalls("SetCommTimeouts"), timeouts + (!storedOnly && timeout))
            << property.Name;
    }
    // Parity, stored only, travels with the next application.
    EXPECT_EQ(device.State().Parity, platform::ODDPARITY);
}

TEST_F(TCommDeviceTest, ParityReachesAnOpenPortOnlyWithTheNextApplication) {
    Open();
    const auto applied = device.CountCalls("SetCommState");
    comm.SetParity(TParity::Even);
    EXPECT_EQ(device.CountCalls("SetCommState"), applied);
    EXPECT_EQ(device.State().Parity, platform::NOPARITY);
    comm.SetXonLimit(100);
    EXPECT_EQ(device.State().Parity, platform::EVENPARITY);

    comm.ClosePort();
    comm.SetParity(TParity::Odd);
    comm.OpenPort();
    EXPECT_EQ(device.State().Parity, platform::ODDPARITY);
}

TEST_F(TCommDeviceTest, TheNotificationWindowActsOnItsFiveMessagesOnly) {
    const platform::HWND window = LastAllocatedWindow(); // the component's, made last
    ASSERT_NE(window, nullptr);
    for (const platform::UINT message : {platform::WM_USER, platform::WM_USER + 6, 0x000Fu}) {
        platform::MSG msg{window, message, 1, 2, 0};
        EXPECT_EQ(platform::DispatchMessageA(&msg), 0);
    }
    platform::MSG idle{window, UM_PORTSENDIDLE, 0, 0, 0};
    EXPECT_EQ(platform::DispatchMessageA(&idle), 0);
    platform::MSG modem{window, UM_PORTMODEM, 0, 12, 0};
    EXPECT_EQ(platform::DispatchMessageA(&modem), 0);
    EXPECT_EQ(log.LineEvents(),
              (std::vector<std::pair<Event, DWORD>>{{Event::SendIdle, 0}, {Event::Modem, 12}}));

    // A received block is released also when nobody listens.
    comm.OnReceiveData = nullptr;
    const long blocks = OutstandingBlocks();
    void* block = platform::LocalAlloc(platform::LMEM_ZEROINIT, 4);
    ASSERT_TRUE(
        platform::PostMessageA(window, UM_PORTDATA, 3, reinterpret_cast<platform::LPARAM>(block)));
    PumpFor(20ms);
    EXPECT_EQ(OutstandingBlocks(), blocks);
}

TEST(TCommLifetime, DestroyingAnOpenComponentClosesItsPortAndReleasesWhatIsQueued) {
    RegisteredDevice registered;
    auto& device = registered.Device();
    const auto threads = ThreadCount();
    const long blocks = OutstandingBlocks();
    auto comm = std::make_unique<TComm>(nullptr);
    comm->SetCommName(registered.Name());
    comm->OpenPort();
    ASSERT_TRUE(device.WaitUntil([&] { return device.ReadOutstanding(); }));
    ASSERT_TRUE(device.CompleteRead("never seen"));
    ASSERT_TRUE(device.WaitUntil([&] { return device.ReadOutstanding(); }));
    comm.reset(); // its UM_PORTDATA is still queued, undispatched
    EXPECT_EQ(device.CountCalls("Close"), 1u);
    EXPECT_TRUE(ThreadCountComesTo(threads)) << ThreadCount();
    EXPECT_EQ(OutstandingBlocks(), blocks);
    PumpFor(20ms);
}

// An owner that closes for good takes the blocks still queued for it, in order, and each
// is released and its room given back.
TEST(TCommLifetime, QueuedBlocksAreTakenInOrderAfterTheClose) {
    RegisteredDevice registered;
    auto& device = registered.Device();
    const long blocks = OutstandingBlocks();
    const std::size_t waiting = ReceivedBacklogBytes();
    TComm comm(nullptr);
    comm.SetCommName(registered.Name());
    comm.OpenPort();
    for (const char* text : {"first", "second"}) {
        ASSERT_TRUE(device.WaitUntil([&] { return device.ReadOutstanding(); }));
        ASSERT_TRUE(device.CompleteRead(text));
    }
    ASSERT_TRUE(device.WaitUntil([&] { return device.ReadOutstanding(); }));
    comm.ClosePort();
    EXPECT_GT(ReceivedBacklogBytes(), waiting);
    std::vector<std::string> taken;
    comm.TakeQueuedData([&](platform::TObject* sender, void* buffer, std::uint16_t length) {
        EXPECT_EQ(sender, &comm);
        taken.emplace_back(static_cast<const char*>(buffer), length);
    });
    EXPECT_EQ(taken, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(ReceivedBacklogBytes(), waiting);
    EXPECT_EQ(OutstandingBlocks(), blocks);
    comm.TakeQueuedData([&](platform::TObject*, void*, std::uint16_t) { ADD_FAILURE(); });
}

TEST(TCommLifetime, ADesignTimeComponentHasNoNotificationWindow) {
    const long windows = WindowsAllocated();
    TComm comm(nullptr, true);
    EXPECT_EQ(WindowsAllocated(), windows);
    EXPECT_EQ(comm.GetPropertyText("BaudRate"), "9600");
}

// The device's times: each write's end is reported with its block's number, and a reply's
// first byte is stamped where it was read, not where its read ended a read interval later.
TEST_F(PtyTest, StampsEachWritesEndAndEachBlocksFirstByte) {
    using Clock = std::chrono::steady_clock;
    OpenBinary();
    std::vector<std::pair<std::uint64_t, Clock::time_point>> written;
    comm.OnBlockWritten = [&](platform::TObject*, std::uint64_t number, Clock::time_point at) {
        written.emplace_back(number, at);
    };
    std::optional<Clock::time_point> firstByte;
    Clock::time_point handled;
    const auto logReceived = comm.OnReceiveData;
    comm.OnReceiveData = [&](platform::TObject* sender, void* buffer, std::uint16_t n) {
        firstByte = comm.ReceivedAt();
        handled = Clock::now();
        logReceived(sender, buffer, n);
    };

    for (std::uint64_t number = 1; number <= 2; ++number) {
        const auto beforeSend = Clock::now();
        ASSERT_TRUE(Send(comm, "ab"));
        EXPECT_EQ(comm.SendNumber(), number);
        ASSERT_EQ(pair.ReadPeer(2), "ab");
        ASSERT_TRUE(PumpUntil([&] { return written.size() == number; }));
        EXPECT_EQ(written.back().first, number);
        EXPECT_GE(written.back().second, beforeSend);
    }

    const auto beforeReply = Clock::now();
    pair.WritePeer("xy");
    ASSERT_TRUE(PumpUntil([&] { return log.Received() == "xy"; }));
    ASSERT_TRUE(firstByte);
    EXPECT_GE(*firstByte, beforeReply);
    // The read ended only once the interval had passed with no byte.
    EXPECT_GE(handled - *firstByte, std::chrono::milliseconds(comm.ReadIntervalTimeout() - 5));
    EXPECT_FALSE(comm.ReceivedAt()); // only while the block is handed over
}

// While a run is under way each read is handed over as soon as bytes are there, whatever
// the read interval says; its end, or the port's close, puts the described time-outs back.
TEST_F(PtyTest, RunReadsHandOverBytesAsTheyComeAndPutTheTimeoutsBack) {
    const auto timeouts = [&] {
        platform::COMMTIMEOUTS t{};
        EXPECT_TRUE(platform::GetCommTimeouts(LastOpenedHandle(), &t));
        return std::tuple(t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier,
                          t.ReadTotalTimeoutConstant);
    };
    const auto run =
        std::tuple(platform::MAXDWORD, platform::MAXDWORD, TComm::RUN_READ_TOTAL_TIMEOUT);
    comm.SetReadIntervalTimeout(60000); // an interval no test would wait out
    comm.BeginRunReads();               // before the open: its first read is a run's already
    OpenBinary();
    EXPECT_EQ(timeouts(), run);
    pair.WritePeer("a");
    ASSERT_TRUE(PumpUntil([&] { return log.Received() == "a"; }));
    pair.WritePeer("b");
    ASSERT_TRUE(PumpUntil([&] { return log.Received() == "ab"; }));

    comm.SetReadIntervalTimeout(100); // kept for the run's end
    EXPECT_EQ(timeouts(), run);
    comm.EndRunReads();
    EXPECT_FALSE(comm.RunReads());
    EXPECT_EQ(timeouts(), std::tuple(100u, 0u, 0u));

    comm.BeginRunReads();
    EXPECT_EQ(timeouts(), run);
    comm.ClosePort();
    EXPECT_FALSE(comm.RunReads());
    comm.OpenPort();
    EXPECT_EQ(timeouts(), std::tuple(100u, 0u, 0u));
}

// A run begun on a port already open: the read under way, begun under an interval no test
// would wait out, ends with the byte it holds, and the next read is a run's.
TEST_F(PtyTest, RunReadsBegunOnAnOpenPortEndTheReadUnderWay) {
    comm.SetReadIntervalTimeout(60000);
    OpenBinary();
    pair.WritePeer("a");
    // The byte has reached the read under way (it is not in the line any more).
    ASSERT_TRUE(PumpUntil([&] {
        platform::DWORD errors = 0;
        platform::COMSTAT stat{};
        return platform::ClearCommError(LastOpenedHandle(), &errors, &stat) && stat.cbInQue == 0;
    }));
    comm.BeginRunReads();
    ASSERT_TRUE(PumpUntil([&] { return log.Received() == "a"; }));
    pair.WritePeer("b");
    ASSERT_TRUE(PumpUntil([&] { return log.Received() == "ab"; }));
    EXPECT_TRUE(comm.Opened());
    EXPECT_FALSE(comm.PortLost());
    comm.EndRunReads();
    EXPECT_TRUE(comm.Opened());
    EXPECT_FALSE(comm.PortLost());
}

} // namespace
} // namespace serialtest
