// The one seam at the operating-system boundary: the place where code outside the product
// may stand in for the system, for faults a real device or a healthy machine cannot be made
// to show, and may watch what the backend does for a port. The product installs nothing
// here; with nothing installed every call goes to the system and nothing is told.
#pragma once

#include "platform/Types.h"

namespace platform::seam {

// System calls that can be made to fail as if the machine had refused them.
enum class Refusal {
    NewEvent,         // CreateEventA, as when the process has no handles left
    NewThread,        // a TThread's construction
    NewTemporaryFile, // the temporary file ReplaceFileContents saves through
};

// Answers whether this call is to be refused; called once for each such call, on the
// caller's thread.
using RefusalHook = bool (*)(Refusal);

// Null puts the system back.
void SetRefusalHook(RefusalHook hook);
bool Refused(Refusal call);

// A handle whose calls something other than the system answers, for the name CreateFileA
// was given; null leaves the name to the system. Called on the opening thread.
using DeviceStandIn = HANDLE (*)(const char* name);
// Null puts the system back.
void SetDeviceStandIn(DeviceStandIn standIn);
// The stand-in's handle for the name, or null: the one place an open may be answered
// other than by the system.
HANDLE StandInFor(const char* name);

// Told each time the backend wakes up for a port's pending operations where it does so
// itself: on Linux on the waiting thread, when the descriptor it polls turned ready or a
// time it asked for came; on Windows in a port on a serial server's thread-pool callback,
// when its socket's event or its timer came. `port` tells the ports apart; only the
// backend knows which it is.
using PortWakeHook = void (*)(const void* port);
// Null tells nobody.
void SetPortWakeHook(PortWakeHook hook);
void PortWoke(const void* port);

} // namespace platform::seam
