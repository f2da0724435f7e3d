// The fault switch of the file backends, built into each of them. In the
// fault-injecting build every operation asks FaultHit first; in the plain
// build the controls exist and do nothing, so the same test helpers link
// against any backend.
#include <cerrno>

#include "platform/fault_hit.h"

namespace arq {

#ifdef ARQ_FAULT_INJECTION

namespace {

struct FaultSetting {
    bool armed;
    long passesLeft;    // calls that still succeed before failures begin
    long failuresLeft;  // failures still to give; negative: until cleared
    long calls;
};

constinit FaultSetting faults[PLAT_FAULT_OPS] = {};

// The cause a caller that asks errno sees: a write, flush or close fails as
// on a full disk, anything else as a refusal.
int FaultError(PlatFaultOp op) {
    switch (op) {
        case PlatFaultOp::Write:
        case PlatFaultOp::Sync:
        case PlatFaultOp::Close:
            return ENOSPC;
        case PlatFaultOp::Read:
            return EIO;
        default:
            return EACCES;
    }
}

}  // namespace

namespace backend {

bool FaultHit(PlatFaultOp op) {
    FaultSetting& fault = faults[static_cast<int>(op)];
    ++fault.calls;
    if (!fault.armed) return false;
    if (fault.passesLeft > 0) {
        --fault.passesLeft;
        return false;
    }
    if (fault.failuresLeft == 0) return false;
    if (fault.failuresLeft > 0) --fault.failuresLeft;
    errno = FaultError(op);
    return true;
}

}  // namespace backend

void PlatFaultArm(PlatFaultOp op, int callsBeforeFailure, int failures) {
    FaultSetting& fault = faults[static_cast<int>(op)];
    fault.armed = true;
    fault.passesLeft = callsBeforeFailure < 0 ? 0 : callsBeforeFailure;
    fault.failuresLeft = failures < 0 ? -1 : failures;
    fault.calls = 0;
}

void PlatFaultClear() {
    for (FaultSetting& fault : faults) fault = FaultSetting{};
}

long PlatFaultCalls(PlatFaultOp op) {
    return faults[static_cast<int>(op)].calls;
}

bool PlatFaultInjectionEnabled() {
    return true;
}

#else

void PlatFaultArm(PlatFaultOp, int, int) {}
void PlatFaultClear() {}
long PlatFaultCalls(PlatFaultOp) {
    return 0;
}
bool PlatFaultInjectionEnabled() {
    return false;
}

#endif

}  // namespace arq
