/*
 * Turns the telnet byte stream from a serial server into plain data, negotiation replies and port
 * state, and builds the bytes that go the other way. Receive is a state machine that keeps its
 * step between calls, so a command may be split across two reads. It hands option commands to
 * Negotiate and finished sub-negotiations to Subnegotiation. Start comes first: it marks the
 * requested options as WantYes, by which Negotiate tells an answer from the server's own request.
 */
#include "platform/Rfc2217.h"

namespace platform::rfc2217 {

std::size_t EncodeData(const std::uint8_t* data, std::size_t size, std::uint8_t* out,
                       std::size_t room, std::size_t* written) {
    std::size_t taken = 0;
    std::size_t put = 0;
    while (taken < size) {
        const std::uint8_t byte = data[taken];
        const std::size_t need = byte == IAC ? 2 : 1;
        // A doubled 0xFF is never split: with one byte of room left the loop stops before it, and
        // the caller can resume at data + taken.
        if (put + need > room)
            break;
        out[put++] = byte;
        if (byte == IAC)
            out[put++] = IAC;
        ++taken;
    }
    *written = put;
    return taken;
}

// The result indexes us_ and him_. Start uses 0, 1 and kComPortIndex directly, so the numbering
// must agree with it. Options given -1 are refused without any state being kept.
int Session::Slot(std::uint8_t option) {
    switch (option) {
    case OPTION_BINARY:
        return 0;
    case OPTION_SGA:
        return 1;
    case OPTION_ECHO:
        return 2;
    case OPTION_COM_PORT:
        return 3;
    default:
        return -1;
    }
}

// The server may send us binary data without go-aheads; an echo is never wanted: what
// the operator sends is shown by the window, not by the server.
bool Session::AcceptedForHim(std::uint8_t option) const {
    return option == OPTION_BINARY || option == OPTION_SGA;
}

bool Session::AcceptedForUs(std::uint8_t option) const {
    return option == OPTION_BINARY || option == OPTION_SGA ||
           (comPort_ && option == OPTION_COM_PORT);
}

void Session::Start(Bytes& out) {
    const auto ask = [&out](std::uint8_t verb, std::uint8_t option) {
        out.insert(out.end(), {IAC, verb, option});
    };
    // Each request is recorded as WantYes, so that the server's agreement moves the option to Yes
    // without a second reply.
    ask(WILL, OPTION_BINARY);
    us_[0] = State::WantYes;
    ask(DO, OPTION_BINARY);
    him_[0] = State::WantYes;
    ask(WILL, OPTION_SGA);
    us_[1] = State::WantYes;
    ask(DO, OPTION_SGA);
    him_[1] = State::WantYes;
    if (comPort_) {
        ask(WILL, OPTION_COM_PORT);
        us_[kComPortIndex] = State::WantYes;
    }
}

// Each side's state changes only on what the other says, and a reply goes out only when
// it changes, so two ends can never answer each other for ever.
void Session::Negotiate(std::uint8_t verb, std::uint8_t option, Bytes& out) {
    const int slot = Slot(option);
    const auto reply = [&out, option](std::uint8_t answer) {
        out.insert(out.end(), {IAC, answer, option});
    };
    switch (verb) {
    case WILL:
        if (slot < 0) {
            reply(DONT);
        } else if (!AcceptedForHim(option)) {
            if (him_[slot] == State::No)
                reply(DONT);
            him_[slot] = State::No;
        } else {
            // From No this is the server's own offer and gets a DO. From WantYes it answers our
            // DO, and from Yes it is a repeat, so both stay silent.
            if (him_[slot] == State::No)
                reply(DO);
            him_[slot] = State::Yes;
        }
        break;
    case WONT:
        if (slot >= 0) {
            // Only the withdrawal of an agreed option is confirmed. From WantYes a WONT is the
            // refusal of our DO and needs no reply.
            if (him_[slot] == State::Yes)
                reply(DONT);
            him_[slot] = State::No;
        }
        break;
    case DO:
        if (slot < 0) {
            reply(WONT);
        } else if (!AcceptedForUs(option)) {
            if (us_[slot] == State::No)
                reply(WONT);
            us_[slot] = State::No;
        } else {
            if (us_[slot] == State::No)
                reply(WILL);
            us_[slot] = State::Yes;
            // A server may agree after an earlier DONT, so the refusal is taken back.
            if (option == OPTION_COM_PORT)
                comPortRefused_ = false;
        }
        break;
    case DONT:
        if (slot >= 0) {
            if (us_[slot] == State::Yes)
                reply(WONT);
            if (option == OPTION_COM_PORT && comPort_)
                comPortRefused_ = true;
            us_[slot] = State::No;
        }
        break;
    default:
        break;
    }
}

// Each test is the upper end of a group: 8 (DTR on) is above 6 but not above 9, so it gives 2. The
// result stays within 0 to 5, which fits the six entries of controls_.
std::uint8_t Session::ControlGroup(std::uint8_t value) {
    if (value <= 3)
        return 0;
    if (value <= 6)
        return 1;
    if (value <= 9)
        return 2;
    if (value <= 12)
        return 3;
    if (value <= 16)
        return 4;
    return 5;
}

void Session::Subnegotiation() {
    // Only the server's side of COM-PORT-OPTION means anything to us, and only once it
    // is agreed; a shortened or overlong one is dropped whole.
    if (subOverflow_ || sub_.size() < 3 || sub_[0] != OPTION_COM_PORT || !ComPortAgreed())
        return;
    const std::uint8_t code = sub_[1];
    // Keeps the index into answers_ within its 13 entries: 100 gives command 0 and 112 gives 12.
    if (code < SERVER_OFFSET || code > SERVER_OFFSET + PURGE_DATA)
        return;
    const auto command = static_cast<Command>(code - SERVER_OFFSET);
    const std::size_t size = sub_.size() - 2;
    const std::uint8_t* value = sub_.data() + 2;
    // For a signature only this first byte of the text is kept as the value.
    std::uint32_t number = value[0];
    if (command == SET_BAUDRATE) {
        if (size != 4)
            return;
        // Most significant byte first: 0, 1, 194, 0 gives 65536 + 49664 = 115200.
        number = (std::uint32_t{value[0]} << 24) | (std::uint32_t{value[1]} << 16) |
                 (std::uint32_t{value[2]} << 8) | value[3];
    } else if (command != SIGNATURE && size != 1) {
        return;
    }
    Answer& answer = answers_[command];
    answer.value = number;
    // Rises even when the value repeats, so a second identical answer still shows as new.
    ++answer.count;
    if (command == SET_CONTROL) {
        Answer& control = controls_[ControlGroup(value[0])];
        control.value = number;
        ++control.count;
    } else if (command == NOTIFY_MODEMSTATE) {
        const std::uint8_t lines = value[0] & (MODEM_CD | MODEM_RI | MODEM_DSR | MODEM_CTS);
        // The delta bits are moved onto the bits of their lines, so that callers test one set of
        // masks. They also catch a pulse that was over before the notice was sent.
        std::uint8_t changed = 0;
        if (value[0] & MODEM_DELTA_CD)
            changed |= MODEM_CD;
        if (value[0] & MODEM_RI_TRAILING)
            changed |= MODEM_RI;
        if (value[0] & MODEM_DELTA_DSR)
            changed |= MODEM_DSR;
        if (value[0] & MODEM_DELTA_CTS)
            changed |= MODEM_CTS;
        // Catches a change the notice did not flag: CTS on before (16) and off now (0) gives 16.
        // The first notice has nothing to compare with and relies on its delta bits.
        if (modem_)
            changed |= (*modem_ ^ lines);
        modem_ = lines;
        // Collected until TakeModemChanges, so several changes of one line between two calls show
        // as one bit.
        modemChanges_ |= changed;
    } else if (command == NOTIFY_LINESTATE) {
        lineErrors_ |= value[0] & (LINE_BREAK | LINE_FRAMING | LINE_PARITY | LINE_OVERRUN);
    }
}

std::size_t Session::Receive(const std::uint8_t* in, std::size_t size, std::uint8_t* data,
                             Bytes& out) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t byte = in[i];
        switch (step_) {
        case Step::Data:
            if (byte == IAC)
                step_ = Step::Iac;
            else
                data[count++] = byte;
            break;
        case Step::Iac:
            if (byte == IAC) {
                data[count++] = IAC;
                step_ = Step::Data;
            } else if (byte >= WILL && byte <= DONT) {
                // Kept in the session because the option byte may only arrive with the next call.
                verb_ = byte;
                step_ = Step::Verb;
            } else if (byte == SB) {
                sub_.clear();
                subOverflow_ = false;
                step_ = Step::Sub;
            } else {
                // NOP, go-ahead, data mark and the rest carry nothing for a binary line.
                step_ = Step::Data;
            }
            break;
        case Step::Verb:
            Negotiate(verb_, byte, out);
            step_ = Step::Data;
            break;
        case Step::Sub:
            if (byte == IAC) {
                step_ = Step::SubIac;
            } else if (sub_.size() < MAX_SUBNEGOTIATION) {
                sub_.push_back(byte);
            } else {
                // Reading goes on to the closing IAC SE, so the stream stays in step. The flag
                // makes Subnegotiation drop the whole message.
                subOverflow_ = true;
            }
            break;
        case Step::SubIac:
            if (byte == IAC) {
                if (sub_.size() < MAX_SUBNEGOTIATION)
                    sub_.push_back(IAC);
                else
                    subOverflow_ = true;
                step_ = Step::Sub;
            } else if (byte == SE) {
                Subnegotiation();
                step_ = Step::Data;
            } else {
                // A command inside a sub-negotiation ends it unfinished; the command
                // itself is read as one.
                sub_.clear();
                step_ = Step::Iac;
                // Steps back so that the loop gives the same byte to Step::Iac: after IAC SB 44
                // IAC WILL, the WILL is taken as a verb. At i = 0 the unsigned index wraps and the
                // loop's increment brings it back to 0.
                --i;
            }
            break;
        }
    }
    return count;
}

void Session::Request(Command command, const std::uint8_t* value, std::size_t size, Bytes& out) {
    out.insert(out.end(), {IAC, SB, OPTION_COM_PORT, static_cast<std::uint8_t>(command)});
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(value[i]);
        // A lone 0xFF in the value would be read as the start of a command and break the frame.
        if (value[i] == IAC)
            out.push_back(IAC);
    }
    out.insert(out.end(), {IAC, SE});
}

void Session::RequestBaudRate(std::uint32_t rate, Bytes& out) {
    // Shifts make the order independent of the host's: 115200 becomes 0, 1, 194, 0.
    const std::uint8_t value[4] = {
        static_cast<std::uint8_t>(rate >> 24), static_cast<std::uint8_t>(rate >> 16),
        static_cast<std::uint8_t>(rate >> 8), static_cast<std::uint8_t>(rate)};
    Request(SET_BAUDRATE, value, 4, out);
}

// Reading and clearing are two plain steps on a member that Receive also writes, so both calls
// belong on one thread or under one lock.
std::uint8_t Session::TakeModemChanges() {
    const std::uint8_t changes = modemChanges_;
    modemChanges_ = 0;
    return changes;
}

std::uint8_t Session::TakeLineErrors() {
    const std::uint8_t errors = lineErrors_;
    lineErrors_ = 0;
    return errors;
}

} // namespace platform::rfc2217
