// The fault switch of the host layer, for tests that must see an operation
// fail at a chosen point (a full disk on the third write, a refused rename).
// Every file backend builds these functions (fault_switch.cpp); only the
// fault-injecting build (arq_platform_faulty, linked into tests/faults)
// honours them, the plain backends accept and ignore them and
// PlatFaultInjectionEnabled() is false.
#ifndef ARQ_PLATFORM_FAULT_INJECTION_H
#define ARQ_PLATFORM_FAULT_INJECTION_H

namespace arq {

// An armed operation fails as the host would: Open and CreateExclusive give
// null (CreateExclusive without "exists"), Read gives 0 bytes (PlatGetByte
// -1), Write stores nothing and gives 0 (PlatPutByte -1), Seek and Tell give
// -1, Close still releases the stream but gives -1, Sync, Rename, Delete,
// MakeDirectory, SetMode and SetTime give -1 and change nothing, FreeSpace
// gives -1 (unknown). errno tells a full disk (ENOSPC) for Write, Sync and
// Close, EIO for Read and EACCES for the others.
enum class PlatFaultOp {
    Open,
    CreateExclusive,
    Read,
    Write,
    Seek,
    Close,
    Sync,
    Rename,
    Delete,
    MakeDirectory,
    SetMode,
    SetTime,
    FreeSpace,
};
constexpr int PLAT_FAULT_OPS = 13;

// After callsBeforeFailure more calls of op succeed, the following calls fail:
// `failures` of them, or every one until cleared when failures is negative.
// Arming an op again replaces its earlier setting and restarts its call count.
void PlatFaultArm(PlatFaultOp op, int callsBeforeFailure, int failures = -1);
// Disarms every op and sets every call count to 0.
void PlatFaultClear();
// Calls of op seen since it was last armed or cleared (failed ones included).
long PlatFaultCalls(PlatFaultOp op);
// True in the fault-injecting build only.
bool PlatFaultInjectionEnabled();

}  // namespace arq

#endif
