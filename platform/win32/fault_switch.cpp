// The fault switch's controls on Windows. Faults are injected by the POSIX
// test build only; here the controls exist so the same helpers link, and they
// change nothing.
#include "platform/fault_injection.h"

namespace arq {

void PlatFaultArm(PlatFaultOp, int, int) {}
void PlatFaultClear() {}
long PlatFaultCalls(PlatFaultOp) {
    return 0;
}
bool PlatFaultInjectionEnabled() {
    return false;
}

}  // namespace arq
