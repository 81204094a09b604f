// The one seam at the operating-system boundary: the place where code outside the product
// may stand in for the system, for faults a real device or a healthy machine cannot be made
// to show. The product installs nothing here; with nothing installed every call goes to
// the system. The backends' own half (handles answered from outside) is in their
// Internal.h.
#pragma once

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

} // namespace platform::seam
