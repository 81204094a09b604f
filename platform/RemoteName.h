// Port names that lead to a serial server rather than to a device of this machine:
// "rfc2217://HOST:PORT" (telnet with COM-PORT-OPTION), "tcp://HOST:PORT" and its other
// spelling "socket://HOST:PORT" (raw bytes). HOST is a name, an IPv4 address or an IPv6
// address in brackets.
#pragma once

#include "platform/Types.h"

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct RemoteName {
    bool ComPort = false; // rfc2217://
    std::string Host;     // without the brackets
    std::uint16_t Port = 0;
    // "HOST:PORT" as the operator would type it again.
    std::string Where() const;
};

// Whether the name has one of the remote schemes at all.
bool IsRemoteName(const std::string& name);
// The parts of a remote name; nothing when the name has no remote scheme or is not
// well formed (no host, no port, a port out of range, anything after the port).
std::optional<RemoteName> ParseRemoteName(const std::string& name);

// Why opening a remote name failed with `error`, in a few words ("connection refused"),
// for DescribeOpenFailure to put after the name.
std::string RemoteFailureReason(const std::string& name, DWORD error);

} // namespace platform
