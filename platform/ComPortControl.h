// What a remote port asks of a serial server and hears from it, in the comm functions'
// terms: a DCB as COM-PORT-OPTION requests and the settings the server answered with, its
// notices as line events and modem lines, and the bounds every backend keeps to. No
// system calls: the backends move the bytes.
#pragma once

#include "platform/Comm.h"
#include "platform/Rfc2217.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace platform::comportcontrol {

// Opening never keeps the caller longer than this, name lookup included.
inline constexpr auto CONNECT_BOUND = std::chrono::seconds(5);
// How long the options and the answers to line settings are waited for: a server that
// never answers leaves the settings as asked.
inline constexpr auto ANSWER_BOUND = std::chrono::seconds(2);
// Data read while answers are awaited is kept up to this; a server that streams more
// ends the wait early.
inline constexpr std::size_t HELD_LIMIT = std::size_t{1} << 20;
// Requests and replies that the server does not read are kept up to this, then the
// connection counts as broken.
inline constexpr std::size_t CONTROL_LIMIT = std::size_t{1} << 16;

// Whether the settings are ones a serial line can have at all; SetCommState refuses the
// others with ERROR_INVALID_PARAMETER, as a local line does.
bool SettingsInRange(const DCB& dcb);

// One SetCommState carried to a server: its requests, then the settings in effect from
// what the server answered.
class SettingsRound {
public:
    // Appends the requests for `wanted` to `out`, noting the answers the session had.
    SettingsRound(const rfc2217::Session& session, const DCB& wanted, rfc2217::Bytes& out);
    bool AllAnswered(const rfc2217::Session& session) const;
    bool NoneAnswered(const rfc2217::Session& session) const;
    // What was asked, with what the server answered in its place.
    DCB InEffect(const rfc2217::Session& session) const;

private:
    DCB wanted_;
    rfc2217::Session::Answer flow_, dtr_, rts_, baud_, size_, parity_, stop_;
};

// Asks the server to tell of every kind of line error and of every modem line.
void RequestNotices(rfc2217::Bytes& out);
// PURGE-DATA for the server's buffers toward us (received) and toward the device
// (transmit); nothing when neither.
void RequestPurge(bool received, bool transmit, rfc2217::Bytes& out);

// The line events (EV_*) and errors (CE_*) the server's notices stand for since the last
// call; gives whether a modem line changed.
bool TakeNotices(rfc2217::Session& session, DWORD* events, DWORD* errors);
// GetCommModemStatus's MS_* bits for the lines as last notified; false before any notice.
bool ModemStatus(const rfc2217::Session& session, DWORD* status);

// Of `taken` data bytes whose encoding (EncodeData) went out `sent` bytes far, how many
// count as sent: a data byte counts once its first byte has gone. *owe is set when the
// second half of a doubled 0xFF is still to go, before anything else.
std::size_t DataSent(const std::uint8_t* data, std::size_t taken, std::size_t sent, bool* owe);

} // namespace platform::comportcontrol
