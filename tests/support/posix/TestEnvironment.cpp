/*
 * Gives the POSIX answers: not under Wine, null device /dev/null.
 */
#include "tests/support/TestEnvironment.h"

namespace testsupport {

bool RunningUnderWine() {
    return false;
}

const char* NullDeviceName() {
    return "/dev/null";
}

} // namespace testsupport
