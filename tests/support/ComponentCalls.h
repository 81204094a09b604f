// What the component asked of the platform layer, seen at the link (it wraps CreateFileA,
// AllocateHWnd and PostThreadMessageA for the whole test program), for tests that reach
// the port, the window and the writer the component made as the system would see them.
#pragma once

#include "platform/Types.h"

namespace serialtest {

// The handle the latest CreateFileA that succeeded gave, on any thread; null before one.
platform::HANDLE LastOpenedHandle();
// How many windows AllocateHWnd has made in the program, and the latest.
long WindowsAllocated();
platform::HWND LastAllocatedWindow();
// The thread the latest block for a writer (UM_PORTWRITE) was posted to; 0 before one.
platform::DWORD LastWriterThread();

} // namespace serialtest
