// The registry of resets of every owning file's process-wide state.
#include "base/state_reset.h"

namespace arq {
namespace {

constexpr int MAX_RESETS = 32;

struct ResetRegistry {
    ResetFunction resets[MAX_RESETS];
    int count;
};

constinit ResetRegistry registry = {{}, 0};

}  // namespace

bool RegisterReset(ResetFunction reset) {
    if (registry.count >= MAX_RESETS) return false;
    registry.resets[registry.count++] = reset;
    return true;
}

void ResetAllState() {
    for (int i = 0; i < registry.count; ++i) registry.resets[i]();
}

}  // namespace arq
