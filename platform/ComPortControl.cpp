#include "platform/ComPortControl.h"

namespace platform::comportcontrol {

using namespace rfc2217;

namespace {

std::uint8_t ParityCode(BYTE parity) {
    return static_cast<std::uint8_t>(parity + 1);
}

std::uint8_t StopCode(BYTE stopBits) {
    switch (stopBits) {
    case ONE5STOPBITS:
        return STOPSIZE_15;
    case TWOSTOPBITS:
        return STOPSIZE_2;
    default:
        return STOPSIZE_1;
    }
}

bool Answered(const Session::Answer& before, const Session::Answer& now) {
    return now.count != before.count;
}

DWORD DtrOf(const DCB& dcb) {
    return (dcb.Flags & DCB::fDtrControlMask) >> DCB::fDtrControlShift;
}

DWORD RtsOf(const DCB& dcb) {
    return (dcb.Flags & DCB::fRtsControlMask) >> DCB::fRtsControlShift;
}

} // namespace

bool SettingsInRange(const DCB& dcb) {
    return dcb.BaudRate != 0 && dcb.ByteSize >= 5 && dcb.ByteSize <= 8 &&
           dcb.Parity <= SPACEPARITY && dcb.StopBits <= TWOSTOPBITS;
}

SettingsRound::SettingsRound(const Session& session, const DCB& wanted, Bytes& out)
    : wanted_(wanted), flow_(session.ControlAnswer(0)), dtr_(session.ControlAnswer(2)),
      rts_(session.ControlAnswer(3)), baud_(session.AnswerTo(SET_BAUDRATE)),
      size_(session.AnswerTo(SET_DATASIZE)), parity_(session.AnswerTo(SET_PARITY)),
      stop_(session.AnswerTo(SET_STOPSIZE)) {
    const DWORD dtr = DtrOf(wanted);
    const DWORD rts = RtsOf(wanted);
    const bool hardware = (wanted.Flags & DCB::fOutxCtsFlow) || rts == RTS_CONTROL_HANDSHAKE;
    const bool xonXoff = wanted.Flags & (DCB::fOutX | DCB::fInX);
    const std::uint8_t flow = hardware  ? CONTROL_FLOW_HARDWARE
                              : xonXoff ? CONTROL_FLOW_XONXOFF
                                        : CONTROL_FLOW_NONE;
    // Requests that some servers leave unanswered go first: the server answers in order,
    // so once the last ones are answered every answer that is coming has come.
    if (dtr != DTR_CONTROL_HANDSHAKE)
        Session::Request(SET_CONTROL, dtr == DTR_CONTROL_ENABLE ? CONTROL_DTR_ON : CONTROL_DTR_OFF,
                         out);
    if (rts == RTS_CONTROL_ENABLE || rts == RTS_CONTROL_DISABLE)
        Session::Request(SET_CONTROL, rts == RTS_CONTROL_ENABLE ? CONTROL_RTS_ON : CONTROL_RTS_OFF,
                         out);
    Session::Request(SET_CONTROL, flow, out);
    Session::RequestBaudRate(wanted.BaudRate, out);
    Session::Request(SET_DATASIZE, wanted.ByteSize, out);
    Session::Request(SET_PARITY, ParityCode(wanted.Parity), out);
    Session::Request(SET_STOPSIZE, StopCode(wanted.StopBits), out);
}

bool SettingsRound::AllAnswered(const Session& s) const {
    return Answered(baud_, s.AnswerTo(SET_BAUDRATE)) && Answered(size_, s.AnswerTo(SET_DATASIZE)) &&
           Answered(parity_, s.AnswerTo(SET_PARITY)) && Answered(stop_, s.AnswerTo(SET_STOPSIZE));
}

bool SettingsRound::NoneAnswered(const Session& s) const {
    return !Answered(baud_, s.AnswerTo(SET_BAUDRATE)) &&
           !Answered(size_, s.AnswerTo(SET_DATASIZE)) &&
           !Answered(parity_, s.AnswerTo(SET_PARITY)) && !Answered(stop_, s.AnswerTo(SET_STOPSIZE));
}

DCB SettingsRound::InEffect(const Session& s) const {
    DCB inEffect = wanted_;
    // What the server answered stands; where it did not answer, the setting stays as asked.
    if (Answered(baud_, s.AnswerTo(SET_BAUDRATE)) && s.AnswerTo(SET_BAUDRATE).value != 0)
        inEffect.BaudRate = s.AnswerTo(SET_BAUDRATE).value;
    if (Answered(size_, s.AnswerTo(SET_DATASIZE)) && s.AnswerTo(SET_DATASIZE).value >= 5 &&
        s.AnswerTo(SET_DATASIZE).value <= 8)
        inEffect.ByteSize = static_cast<BYTE>(s.AnswerTo(SET_DATASIZE).value);
    if (Answered(parity_, s.AnswerTo(SET_PARITY)) && s.AnswerTo(SET_PARITY).value >= 1 &&
        s.AnswerTo(SET_PARITY).value <= 5) {
        inEffect.Parity = static_cast<BYTE>(s.AnswerTo(SET_PARITY).value - 1);
        if (inEffect.Parity == NOPARITY)
            inEffect.Flags &= ~DCB::fParity;
    }
    if (Answered(stop_, s.AnswerTo(SET_STOPSIZE))) {
        const std::uint32_t stop = s.AnswerTo(SET_STOPSIZE).value;
        if (stop == STOPSIZE_1)
            inEffect.StopBits = ONESTOPBIT;
        else if (stop == STOPSIZE_2)
            inEffect.StopBits = TWOSTOPBITS;
        else if (stop == STOPSIZE_15)
            inEffect.StopBits = ONE5STOPBITS;
    }
    if (Answered(flow_, s.ControlAnswer(0))) {
        const std::uint32_t answer = s.ControlAnswer(0).value;
        DWORD flags = inEffect.Flags & ~(DCB::fOutxCtsFlow | DCB::fOutX | DCB::fInX);
        if (answer == CONTROL_FLOW_XONXOFF)
            flags |= DCB::fOutX | DCB::fInX;
        else if (answer == CONTROL_FLOW_HARDWARE)
            flags |= DCB::fOutxCtsFlow;
        if (answer != CONTROL_FLOW_HARDWARE &&
            ((flags & DCB::fRtsControlMask) >> DCB::fRtsControlShift) == RTS_CONTROL_HANDSHAKE)
            flags = (flags & ~DCB::fRtsControlMask) | (RTS_CONTROL_ENABLE << DCB::fRtsControlShift);
        inEffect.Flags = flags;
    }
    if (Answered(dtr_, s.ControlAnswer(2))) {
        const DWORD on =
            s.ControlAnswer(2).value == CONTROL_DTR_ON ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
        inEffect.Flags = (inEffect.Flags & ~DCB::fDtrControlMask) | (on << DCB::fDtrControlShift);
    }
    if (Answered(rts_, s.ControlAnswer(3)) && RtsOf(inEffect) != RTS_CONTROL_HANDSHAKE) {
        const DWORD on =
            s.ControlAnswer(3).value == CONTROL_RTS_ON ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
        inEffect.Flags = (inEffect.Flags & ~DCB::fRtsControlMask) | (on << DCB::fRtsControlShift);
    }
    return inEffect;
}

void RequestNotices(Bytes& out) {
    Session::Request(SET_LINESTATE_MASK, LINE_BREAK | LINE_FRAMING | LINE_PARITY | LINE_OVERRUN,
                     out);
    Session::Request(SET_MODEMSTATE_MASK, 0xFF, out);
}

void RequestPurge(bool received, bool transmit, Bytes& out) {
    if (!received && !transmit)
        return;
    Session::Request(PURGE_DATA,
                     received && transmit ? PURGE_BOTH
                     : received           ? PURGE_RECEIVED
                                          : PURGE_TRANSMIT,
                     out);
}

bool TakeNotices(Session& session, DWORD* events, DWORD* errors) {
    DWORD e = 0;
    const std::uint8_t modem = session.TakeModemChanges();
    if (modem & MODEM_CTS)
        e |= EV_CTS;
    if (modem & MODEM_DSR)
        e |= EV_DSR;
    if (modem & MODEM_CD)
        e |= EV_RLSD;
    if (modem & MODEM_RI)
        e |= EV_RING;
    const std::uint8_t line = session.TakeLineErrors();
    DWORD ce = 0;
    if (line & LINE_FRAMING)
        ce |= CE_FRAME;
    if (line & LINE_PARITY)
        ce |= CE_RXPARITY;
    if (line & LINE_OVERRUN)
        ce |= CE_OVERRUN;
    if (line & LINE_BREAK) {
        ce |= CE_BREAK;
        e |= EV_BREAK;
    }
    if (ce)
        e |= EV_ERR;
    *events = e;
    *errors = ce;
    return modem != 0;
}

bool ModemStatus(const Session& session, DWORD* status) {
    if (!session.ModemState())
        return false;
    const std::uint8_t lines = *session.ModemState();
    *status = ((lines & MODEM_CTS) ? MS_CTS_ON : 0) | ((lines & MODEM_DSR) ? MS_DSR_ON : 0) |
              ((lines & MODEM_RI) ? MS_RING_ON : 0) | ((lines & MODEM_CD) ? MS_RLSD_ON : 0);
    return true;
}

std::size_t DataSent(const std::uint8_t* data, std::size_t taken, std::size_t sent, bool* owe) {
    std::size_t count = 0;
    std::size_t at = 0;
    while (at < sent && count < taken) {
        if (data[count] == IAC) {
            if (at + 1 >= sent)
                *owe = true;
            at += 2;
        } else {
            at += 1;
        }
        ++count;
    }
    return count;
}

} // namespace platform::comportcontrol
