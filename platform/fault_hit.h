// Private to the file backends: the question every operation asks first,
// whether the fault switch (fault_switch.cpp, built into each backend) makes
// this call fail. Only the fault-injecting build ever answers yes.
#ifndef ARQ_PLATFORM_FAULT_HIT_H
#define ARQ_PLATFORM_FAULT_HIT_H

#include "platform/fault_injection.h"

namespace arq::backend {

// True when the armed fault for op fires on this call; errno then says why
// as the host would (never in the plain build).
#ifdef ARQ_FAULT_INJECTION
bool FaultHit(PlatFaultOp op);
#else
inline bool FaultHit(PlatFaultOp) {
    return false;
}
#endif

}  // namespace arq::backend

#endif
