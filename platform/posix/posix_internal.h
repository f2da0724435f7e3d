// Private to the POSIX backend: the translation of library names (DOS form,
// any case, optional drive prefix) into host paths, the way back into the
// library's canonical form, and the fault switch every operation asks first.
#ifndef ARQ_PLATFORM_POSIX_INTERNAL_H
#define ARQ_PLATFORM_POSIX_INTERNAL_H

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "platform/fault_injection.h"
#include "platform/platform.h"

namespace arq::posix {

// Host paths built by the backend never exceed this (the host's PATH_MAX).
constexpr size_t HOST_PATH_SIZE = 4096;

enum class Lookup {
    Found,      // the host path names the entry (or the spelling to create)
    Ambiguous,  // a component matches more than one entry, ignoring case
    TooLong,    // the host path would not fit
    Invalid,    // null or empty name
};

// Translates a library name into a host path. Both '\' and '/' separate
// components; a drive prefix "X:" is dropped, so C:\TEMP names /TEMP and C:X
// names X in the current directory (a bare "C:" is the current directory).
// Each component is matched against its directory ignoring ASCII case: one
// match gives that entry's own spelling, none keeps the spelling given (a new
// name, or a path that will fail at the host), several make the name ambiguous.
Lookup HostPath(const char* name, char* hostPath, size_t size);

// Writes an absolute host path in the library's form: "C:" followed by the
// path with '\' separators, upper-cased; the root is "C:\". False when it does
// not fit in size bytes.
bool ToLibraryPath(const char* hostPath, char* buffer, size_t size);

// Free bytes from a file-system report, computed without overflow and
// clamped to the largest int64_t.
int64_t FreeBytes(uint64_t availableBlocks, uint64_t blockSize);

// The library's stat record from the host's: mode word 0x8000 regular file,
// 0x4000 directory, 0 anything else, plus the permission bits 0x1FF; ids,
// size and time clamped to their widths.
void FillStatRecord(const struct stat& info, StatRecord* record);

// Second-precision time as an unsigned 32-bit value, clamped at both ends.
uint32_t ClampTime(int64_t seconds);

// True when the armed fault for op fires on this call (never in the plain build).
#ifdef ARQ_FAULT_INJECTION
bool FaultHit(PlatFaultOp op);
#else
inline bool FaultHit(PlatFaultOp) {
    return false;
}
#endif

}  // namespace arq::posix

#endif
