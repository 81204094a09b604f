/*
 * Passes the thread's last-error code through to the system's own and turns a failed open into one
 * line of text, the port's name followed by the reason.
 */
#include "platform/win32/Internal.h"

#include <string>

namespace platform {

DWORD GetLastError() {
    return ::GetLastError();
}

void SetLastError(DWORD error) {
    ::SetLastError(error);
}

// The portable code is the system's own here.
int GetLastSystemError() {
    return static_cast<int>(::GetLastError());
}

std::string DescribeOpenFailure(const std::string& name, DWORD error, int) {
    // A remote name skips the switch below, so its codes get none of the local wording.
    if (IsRemoteName(name))
        return name + ": " + RemoteFailureReason(name, error);
    std::string why;
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        why = "no such device";
        break;
    case ERROR_SHARING_VIOLATION:
        why = "busy, held by another program";
        break;
    // What Windows answers for a port that another program holds open.
    case ERROR_ACCESS_DENIED:
        why = "busy, held by another program, or access denied";
        break;
    default: {
        char text[512] = {};
        // A code without a system text gives length 0, which leaves why empty for the numeric
        // fallback.
        const DWORD length =
            ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             error, 0, text, sizeof text, nullptr);
        why.assign(text, length);
        // System texts end in a full stop and line break: "The handle is invalid.\r\n" loses its
        // last three characters.
        while (!why.empty() &&
               (why.back() == '\n' || why.back() == '\r' || why.back() == ' ' || why.back() == '.'))
            why.pop_back();
        if (why.empty())
            why = "error " + std::to_string(error);
        break;
    }
    }
    return name.empty() ? why : name + ": " + why;
}

} // namespace platform
