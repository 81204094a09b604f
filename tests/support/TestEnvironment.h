// Facts about where the tests run, for the few tests that must know.
#pragma once

#include "platform/RemoteName.h"

#include <string>

namespace testsupport {

// True in the AddressSanitizer and ThreadSanitizer builds, which run several times slower
// and use more memory: long runs there move less data, still across every boundary.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool Sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool Sanitized = true;
#else
inline constexpr bool Sanitized = false;
#endif
#else
inline constexpr bool Sanitized = false;
#endif

// True for a Windows build running under Wine rather than on Windows itself.
bool RunningUnderWine();

// True where Wine's own serial driver serves the port: a port of this machine under Wine,
// not one on a serial server. For the cases where Wine does otherwise than Windows.
inline bool WineServesPort(const std::string& portName) {
    return RunningUnderWine() && !platform::IsRemoteName(portName);
}

// The name of a device that opens as a file does: "/dev/null" or "NUL".
const char* NullDeviceName();

} // namespace testsupport
