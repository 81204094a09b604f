/*
 * Recognises port names that carry a remote scheme, splits them into host, port number and
 * protocol kind, and words the reason when opening one fails. The scheme table is consulted first,
 * and ParseRemoteName then checks host and port strictly. The other free functions ask either the
 * parser or only the scheme test. No state is kept between calls, so they need no order.
 */
#include "platform/RemoteName.h"

#include "platform/Ports.h"

#include <algorithm>
#include <cctype>

namespace platform {

namespace {

struct Scheme {
    const char* prefix;
    bool comPort;
};
constexpr Scheme kSchemes[] = {{"rfc2217://", true}, {"tcp://", false}, {"socket://", false}};

// The scheme's length and kind, or 0 when the name has none of them.
std::size_t SchemeOf(const std::string& name, bool* comPort) {
    for (const Scheme& scheme : kSchemes) {
        const std::string prefix = scheme.prefix;
        if (name.size() >= prefix.size() &&
            std::equal(prefix.begin(), prefix.end(), name.begin(), [](char a, char b) {
                return a == std::tolower(static_cast<unsigned char>(b));
            })) {
            *comPort = scheme.comPort;
            return prefix.size();
        }
    }
    return 0;
}

// Takes unsigned char because isalnum is undefined for negative char values.
bool HostNameChar(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_';
}

} // namespace

bool ReturnSeenOnlyByReopening(const std::string& name) {
    return ParseRemoteName(name).has_value();
}

std::string RemoteName::Where() const {
    // The parser lets a colon into Host only from the bracketed form, so a colon means the
    // brackets must come back: "::1" with port 23 gives "[::1]:23".
    const std::string host = Host.find(':') != std::string::npos ? "[" + Host + "]" : Host;
    return host + ":" + std::to_string(Port);
}

bool IsRemoteName(const std::string& name) {
    bool comPort = false;
    return SchemeOf(name, &comPort) != 0;
}

std::optional<RemoteName> ParseRemoteName(const std::string& name) {
    RemoteName parsed;
    const std::size_t start = SchemeOf(name, &parsed.ComPort);
    if (start == 0)
        return std::nullopt;
    std::size_t colon;
    if (start < name.size() && name[start] == '[') {
        const std::size_t close = name.find(']', start);
        if (close == std::string::npos || close + 1 >= name.size() || name[close + 1] != ':')
            return std::nullopt;
        parsed.Host = name.substr(start + 1, close - start - 1);
        if (parsed.Host.empty() ||
            !std::all_of(parsed.Host.begin(), parsed.Host.end(),
                         [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; }))
            return std::nullopt;
        colon = close + 1;
    } else {
        // The first colon ends the host, so an IPv6 address without brackets fails: "fe80::1:23"
        // leaves ":1:23" as the port, which is not all digits.
        colon = name.find(':', start);
        if (colon == std::string::npos)
            return std::nullopt;
        parsed.Host = name.substr(start, colon - start);
        if (parsed.Host.empty() || !std::all_of(parsed.Host.begin(), parsed.Host.end(),
                                                [](unsigned char c) { return HostNameChar(c); }))
            return std::nullopt;
    }
    const std::string port = name.substr(colon + 1);
    // The digit test keeps out signs and spaces that stoul would accept, and five digits (at most
    // 99999) cannot overflow it. Leading zeros pass.
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    const unsigned long number = std::stoul(port);
    // Checked before narrowing, as 65536 would become 0 in 16 bits.
    if (number == 0 || number > 65535)
        return std::nullopt;
    parsed.Port = static_cast<std::uint16_t>(number);
    return parsed;
}

std::string RemoteFailureReason(const std::string& name, DWORD error) {
    if (!ParseRemoteName(name))
        return "not a server address (rfc2217://HOST:PORT or tcp://HOST:PORT)";
    switch (error) {
    case ERROR_CONNECTION_REFUSED:
        return "connection refused";
    case ERROR_NETWORK_UNREACHABLE:
        return "network unreachable";
    case ERROR_HOST_UNREACHABLE:
        return "host unreachable";
    case ERROR_SEM_TIMEOUT:
        return "no answer within 5 s";
    case ERROR_BAD_NETPATH:
        return "name not found";
    case ERROR_BROKEN_PIPE:
        return "the server closed the connection";
    case ERROR_NOT_SUPPORTED:
        return "ports on a serial server cannot be opened on this system";
    default:
        return "cannot connect (error " + std::to_string(error) + ")";
    }
}

} // namespace platform
