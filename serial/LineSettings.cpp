/*
 * Carries one line-settings value to the component, back from a device's DCB, and into text.
 * ApplyTo goes through TComm's setters, FromDcb puts a DCB into the same terms, and NotTaken words
 * the differences between a wanted value and one in effect. The text helpers index their tables by
 * enumerator, so the tables must keep the order of LineEnums.h.
 */
#include "serial/LineSettings.h"

#include "platform/Comm.h"
#include "serial/TComm.h"

#include <algorithm>

namespace {

char ParityLetter(TParity parity) {
    static constexpr char letters[] = {'N', 'O', 'E', 'M', 'S'};
    return letters[static_cast<int>(parity)];
}

const char* ParityWord(TParity parity) {
    static constexpr const char* words[] = {"no", "odd", "even", "mark", "space"};
    return words[static_cast<int>(parity)];
}

const char* StopBitsText(TStopBits stopBits) {
    static constexpr const char* texts[] = {"1", "1.5", "2"};
    return texts[static_cast<int>(stopBits)];
}

int DataBits(TByteSize size) {
    // The enumerators begin at five data bits: _5 is ordinal 0, and _8, ordinal 3, gives 8.
    return static_cast<int>(size) + 5;
}

} // namespace

void TLineSettings::ApplyTo(TComm& comm) const {
    // Parity alone re-applies nothing (the component only stores it), so it goes first
    // and the setters after it carry it to an open port.
    const bool parityChanged = comm.Parity() != Parity;
    comm.SetParity(Parity);
    const bool parityCheck = Parity != TParity::None;
    if (parityChanged && comm.ParityCheck() == parityCheck && comm.Opened()) {
        // One parity for another, with checking on before and after: a round trip of the
        // check flag makes the component apply the line settings.
        comm.SetParityCheck(!parityCheck);
    }
    // Puts the flag right after the flip above. From None to Even there is no flip, and this call
    // is itself the change that applies the new parity.
    comm.SetParityCheck(parityCheck);
    comm.SetBaudRate(BaudRate);
    comm.SetByteSize(ByteSize);
    comm.SetStopBits(StopBits);
    const bool xonXoff = Flow == TFlowControl::XonXoff;
    // Linux can hold its own input with XOFF only while output goes on (fTXContinueOnXoff).
    comm.SetTxContinueOnXoff(xonXoff);
    comm.SetOutx_XonXoffFlow(xonXoff);
    comm.SetInx_XonXoffFlow(xonXoff);
    const bool rtsCts = Flow == TFlowControl::RtsCts;
    comm.SetOutx_CtsFlow(rtsCts);
    comm.SetDtrControl(Dtr ? TDtrControl::DtrEnable : TDtrControl::DtrDisable);
    // Under RTS/CTS the handshake drives the line, so the Rts choice is not used.
    comm.SetRtsControl(rtsCts ? TRtsControl::RtsHandshake
                              : (Rts ? TRtsControl::RtsEnable : TRtsControl::RtsDisable));
}

TLineSettings TLineSettings::FromDcb(const platform::DCB& dcb) {
    using platform::DCB;
    TLineSettings s;
    s.BaudRate = dcb.BaudRate;
    // A field out of range keeps the default, so no cast yields a value without an enumerator. A
    // ByteSize of 7 becomes ordinal 2, _7.
    if (dcb.ByteSize >= 5 && dcb.ByteSize <= 8)
        s.ByteSize = static_cast<TByteSize>(dcb.ByteSize - 5);
    if (dcb.Parity <= platform::SPACEPARITY)
        s.Parity = static_cast<TParity>(dcb.Parity);
    if (dcb.StopBits <= platform::TWOSTOPBITS)
        s.StopBits = static_cast<TStopBits>(dcb.StopBits);
    const platform::DWORD dtr = (dcb.Flags & DCB::fDtrControlMask) >> DCB::fDtrControlShift;
    const platform::DWORD rts = (dcb.Flags & DCB::fRtsControlMask) >> DCB::fRtsControlShift;
    // Either half of the handshake counts as RTS/CTS, and it wins over XON/XOFF when a device has
    // both set.
    if ((dcb.Flags & DCB::fOutxCtsFlow) || rts == platform::RTS_CONTROL_HANDSHAKE)
        s.Flow = TFlowControl::RtsCts;
    else if (dcb.Flags & (DCB::fOutX | DCB::fInX))
        s.Flow = TFlowControl::XonXoff;
    // Only a line held on counts as on; handshake and any other control mode read as false.
    s.Dtr = dtr == platform::DTR_CONTROL_ENABLE;
    s.Rts = rts == platform::RTS_CONTROL_ENABLE;
    return s;
}

std::string TLineSettings::Format() const {
    return std::to_string(DataBits(ByteSize)) + ParityLetter(Parity) + StopBitsText(StopBits);
}

std::chrono::microseconds TLineSettings::ByteTime() const {
    const double stopBits = StopBits == TStopBits::_1 ? 1 : StopBits == TStopBits::_1_5 ? 1.5 : 2;
    // 8N1 makes 1 + 8 + 0 + 1 = 10 bits, which at 9600 baud take 1041.67 microseconds. Adding 1
    // before the cast cuts the fraction gives 1042, so the result is not shorter than the real
    // time. A rate of 0 counts as 1 to avoid dividing by zero.
    const double bits = 1 + DataBits(ByteSize) + (Parity != TParity::None ? 1 : 0) + stopBits;
    return std::chrono::microseconds(
        static_cast<std::int64_t>(bits * 1e6 / std::max<std::uint32_t>(BaudRate, 1) + 1));
}

std::string TLineSettings::Summary() const {
    std::string text = std::to_string(BaudRate) + ' ' + Format();
    if (Flow == TFlowControl::RtsCts)
        text += " RTS/CTS";
    else if (Flow == TFlowControl::XonXoff)
        text += " XON/XOFF";
    if (Dtr)
        text += " DTR";
    if (Rts && Flow != TFlowControl::RtsCts)
        text += " RTS";
    return text;
}

std::vector<std::string> TLineSettings::NotTaken(const TLineSettings& inEffect) const {
    std::vector<std::string> missing;
    if (inEffect.BaudRate != BaudRate)
        missing.push_back(std::to_string(BaudRate) + " baud");
    if (inEffect.ByteSize != ByteSize)
        missing.push_back(std::to_string(DataBits(ByteSize)) + " data bits");
    if (inEffect.Parity != Parity)
        missing.push_back(std::string(ParityWord(Parity)) + " parity");
    if (inEffect.StopBits != StopBits)
        missing.push_back(std::string(StopBitsText(StopBits)) + " stop bits");
    if (inEffect.Flow != Flow)
        missing.push_back(Flow == TFlowControl::RtsCts    ? "RTS/CTS flow control"
                          : Flow == TFlowControl::XonXoff ? "XON/XOFF flow control"
                                                          : "no flow control");
    if (inEffect.Dtr != Dtr)
        missing.push_back(Dtr ? "DTR on" : "DTR off");
    // FromDcb gives Rts as false for a handshaking line, so comparing it under RTS/CTS could
    // report a setting that was never applied.
    if (Flow != TFlowControl::RtsCts && inEffect.Rts != Rts)
        missing.push_back(Rts ? "RTS on" : "RTS off");
    return missing;
}

const std::vector<std::uint32_t>& UsualBaudRates() {
    static const std::vector<std::uint32_t> rates = {
        300,   600,   1200,   2400,   4800,   9600,   14400,  19200,   28800,
        38400, 57600, 115200, 230400, 460800, 500000, 921600, 1000000, 2000000};
    return rates;
}
