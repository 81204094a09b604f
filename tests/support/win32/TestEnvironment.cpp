#include "tests/support/TestEnvironment.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace testsupport {

// Wine's ntdll exports its version; Windows' does not.
bool RunningUnderWine() {
    const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

const char* NullDeviceName() {
    return "NUL";
}

} // namespace testsupport
