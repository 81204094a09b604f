#include "platform/Seam.h"

#include <atomic>

namespace platform::seam {
namespace {

std::atomic<RefusalHook> refusalHook{nullptr};

} // namespace

void SetRefusalHook(RefusalHook hook) {
    refusalHook = hook;
}

bool Refused(Refusal call) {
    const RefusalHook hook = refusalHook.load();
    return hook && hook(call);
}

} // namespace platform::seam
