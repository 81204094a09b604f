#include "tests/support/TestEnvironment.h"

namespace testsupport {

bool RunningUnderWine() {
    return false;
}

} // namespace testsupport
