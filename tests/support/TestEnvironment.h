// Facts about where the tests run, for the few tests that must know.
#pragma once

namespace testsupport {

// True for a Windows build running under Wine rather than on Windows itself.
bool RunningUnderWine();

} // namespace testsupport
