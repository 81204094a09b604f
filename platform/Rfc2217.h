// The client side of a telnet connection to a serial server: the framing (0xFF doubled,
// commands and sub-negotiations kept out of the data), the option negotiation (BINARY and
// SUPPRESS-GO-AHEAD both ways, COM-PORT-OPTION from us, nothing else), and COM-PORT-OPTION's
// requests and the server's answers and notices. No system calls: the backends move the
// bytes, this only turns them into data, replies and state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform::rfc2217 {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t IAC = 255;
inline constexpr std::uint8_t DONT = 254;
inline constexpr std::uint8_t DO = 253;
inline constexpr std::uint8_t WONT = 252;
inline constexpr std::uint8_t WILL = 251;
inline constexpr std::uint8_t SB = 250;
inline constexpr std::uint8_t SE = 240;

inline constexpr std::uint8_t OPTION_BINARY = 0;
inline constexpr std::uint8_t OPTION_ECHO = 1;
inline constexpr std::uint8_t OPTION_SGA = 3;
inline constexpr std::uint8_t OPTION_COM_PORT = 44;

// COM-PORT-OPTION's requests; the server answers each with the same code plus 100.
enum Command : std::uint8_t {
    SIGNATURE = 0,
    SET_BAUDRATE = 1,
    SET_DATASIZE = 2,
    SET_PARITY = 3,
    SET_STOPSIZE = 4,
    SET_CONTROL = 5,
    NOTIFY_LINESTATE = 6,
    NOTIFY_MODEMSTATE = 7,
    FLOWCONTROL_SUSPEND = 8,
    FLOWCONTROL_RESUME = 9,
    SET_LINESTATE_MASK = 10,
    SET_MODEMSTATE_MASK = 11,
    PURGE_DATA = 12,
};
inline constexpr std::uint8_t SERVER_OFFSET = 100;

// SET-DATASIZE / SET-PARITY / SET-STOPSIZE values (0 asks for the current one).
inline constexpr std::uint8_t PARITY_NONE = 1, PARITY_ODD = 2, PARITY_EVEN = 3, PARITY_MARK = 4,
                              PARITY_SPACE = 5;
inline constexpr std::uint8_t STOPSIZE_1 = 1, STOPSIZE_2 = 2, STOPSIZE_15 = 3;
// SET-CONTROL values.
inline constexpr std::uint8_t CONTROL_FLOW_NONE = 1, CONTROL_FLOW_XONXOFF = 2,
                              CONTROL_FLOW_HARDWARE = 3, CONTROL_BREAK_ON = 5,
                              CONTROL_BREAK_OFF = 6, CONTROL_DTR_ON = 8, CONTROL_DTR_OFF = 9,
                              CONTROL_RTS_ON = 11, CONTROL_RTS_OFF = 12;
// PURGE-DATA values: the server's buffer of data from the device, toward it, both.
inline constexpr std::uint8_t PURGE_RECEIVED = 1, PURGE_TRANSMIT = 2, PURGE_BOTH = 3;
// NOTIFY-LINESTATE bits.
inline constexpr std::uint8_t LINE_BREAK = 16, LINE_FRAMING = 8, LINE_PARITY = 4, LINE_OVERRUN = 2;
// NOTIFY-MODEMSTATE bits: the lines, then their changes.
inline constexpr std::uint8_t MODEM_CD = 128, MODEM_RI = 64, MODEM_DSR = 32, MODEM_CTS = 16,
                              MODEM_DELTA_CD = 8, MODEM_RI_TRAILING = 4, MODEM_DELTA_DSR = 2,
                              MODEM_DELTA_CTS = 1;

// The longest sub-negotiation kept; the rest of a longer one is dropped.
inline constexpr std::size_t MAX_SUBNEGOTIATION = 64;

// Copies `data` into `out` with every 0xFF doubled; gives how many bytes of `data` went,
// which stops short only where `room` (bytes of out) runs out.
std::size_t EncodeData(const std::uint8_t* data, std::size_t size, std::uint8_t* out,
                       std::size_t room, std::size_t* written);

class Session {
public:
    // comPort: ask for COM-PORT-OPTION (rfc2217://); without it only the framing and the
    // two options of a transparent binary line are negotiated.
    explicit Session(bool comPort) : comPort_(comPort) {}

    // What the client says first.
    void Start(Bytes& out);

    // Takes bytes from the network: their data go to `data` (room for `size` bytes always
    // suffices), replies to the negotiation are appended to `out`. Gives the data count.
    std::size_t Receive(const std::uint8_t* in, std::size_t size, std::uint8_t* data, Bytes& out);

    // A COM-PORT-OPTION request with its value bytes (0xFF doubled here).
    static void Request(Command command, const std::uint8_t* value, std::size_t size, Bytes& out);
    static void Request(Command command, std::uint8_t value, Bytes& out) {
        Request(command, &value, 1, out);
    }
    static void RequestBaudRate(std::uint32_t rate, Bytes& out);

    // Whether the server agreed to COM-PORT-OPTION (DO), refused it (DONT), or has not said.
    bool ComPortAgreed() const { return us_[kComPortIndex] == State::Yes; }
    bool ComPortRefused() const { return comPortRefused_; }

    // The server's last answer to each request, counted so that a caller can tell a new
    // answer from an old one.
    struct Answer {
        std::uint32_t count = 0;
        std::uint32_t value = 0;
    };
    const Answer& AnswerTo(Command command) const { return answers_.at(command); }
    // With the control answers kept apart by what they answer.
    const Answer& ControlAnswer(std::uint8_t group) const { return controls_.at(group); }
    // The SET-CONTROL group a value belongs to: 0 outbound flow, 1 break, 2 DTR, 3 RTS,
    // 4 inbound flow, 5 the rest.
    static std::uint8_t ControlGroup(std::uint8_t value);

    // The modem lines as last notified (MODEM_* line bits), once any notice came.
    std::optional<std::uint8_t> ModemState() const { return modem_; }
    // Gives and clears the changes seen since the last call: modem bits changed (MODEM_*
    // line bits, from the deltas and from comparing notices) and line errors (LINE_*).
    std::uint8_t TakeModemChanges();
    std::uint8_t TakeLineErrors();

private:
    enum class State : std::uint8_t { No, Yes, WantYes };
    enum class Step : std::uint8_t { Data, Iac, Verb, Sub, SubIac };
    static constexpr std::size_t kComPortIndex = 3;

    // The options we take part in, by slot: BINARY, SGA, ECHO (refused), COM-PORT.
    static int Slot(std::uint8_t option);
    bool AcceptedForUs(std::uint8_t option) const;
    bool AcceptedForHim(std::uint8_t option) const;
    void Negotiate(std::uint8_t verb, std::uint8_t option, Bytes& out);
    void Subnegotiation();

    bool comPort_;
    Step step_ = Step::Data;
    std::uint8_t verb_ = 0;
    std::array<State, 4> us_{};
    std::array<State, 4> him_{};
    bool comPortRefused_ = false;
    Bytes sub_;
    bool subOverflow_ = false;
    std::array<Answer, 13> answers_{};
    std::array<Answer, 6> controls_{};
    std::optional<std::uint8_t> modem_;
    std::uint8_t modemChanges_ = 0;
    std::uint8_t lineErrors_ = 0;
};

} // namespace platform::rfc2217
