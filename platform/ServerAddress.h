// A serial server's addresses within a deadline, through either backend's socket library
// (its addrinfo record and its getaddrinfo / freeaddrinfo): an address is taken as it is, a
// name is looked up on a thread of its own, so that a resolver that never answers cannot
// hold the caller past the bound (the thread ends when the resolver does).
#pragma once

#include "platform/BoundedCall.h"
#include "platform/RemoteName.h"
#include "platform/Types.h"

#include <chrono>
#include <string>

namespace platform::serveraddress {

// The list (to be freed with freeAddrInfo), or null with *error: ERROR_BAD_NETPATH for a
// name not found, ERROR_SEM_TIMEOUT when the deadline passed first.
template <class AddrInfo, class GetAddrInfo, class FreeAddrInfo>
AddrInfo* Resolve(const RemoteName& name, const AddrInfo& numericHints, const AddrInfo& nameHints,
                  GetAddrInfo getAddrInfo, FreeAddrInfo freeAddrInfo,
                  std::chrono::steady_clock::time_point deadline, DWORD* error) {
    const std::string service = std::to_string(name.Port);
    AddrInfo* result = nullptr;
    if (getAddrInfo(name.Host.c_str(), service.c_str(), &numericHints, &result) == 0)
        return result;
    struct Found {
        int status = 0;
        AddrInfo* list = nullptr;
    };
    Found found;
    const auto outcome = boundedcall::CallWithin<Found>(
        [host = name.Host, service, nameHints, getAddrInfo] {
            Found looked;
            looked.status = getAddrInfo(host.c_str(), service.c_str(), &nameHints, &looked.list);
            return looked;
        },
        [freeAddrInfo](Found& late) {
            if (late.list)
                freeAddrInfo(late.list);
        },
        deadline, &found);
    if (outcome == boundedcall::Outcome::NoThread) {
        *error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    if (outcome == boundedcall::Outcome::TimedOut) {
        *error = ERROR_SEM_TIMEOUT;
        return nullptr;
    }
    if (found.status != 0 || !found.list) {
        if (found.list)
            freeAddrInfo(found.list);
        *error = ERROR_BAD_NETPATH;
        return nullptr;
    }
    return found.list;
}

} // namespace platform::serveraddress
