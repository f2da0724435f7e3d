// Private to the POSIX backend: stat and free-space conversions and the fault
// switch every operation asks first. Name translation is shared with the
// launcher's window services through platform/host_names.h.
#ifndef ARQ_PLATFORM_POSIX_INTERNAL_H
#define ARQ_PLATFORM_POSIX_INTERNAL_H

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "platform/fault_hit.h"
#include "platform/host_names.h"
#include "platform/platform.h"

namespace arq::posix {

// The character rules of the library's names as this backend reads them:
// '\' and '/' both separate, and case is ASCII upper case.
constexpr bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

constexpr char FoldAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Opens the directories of relative below the directory open at base, one
// component at a time and never through a link; with create, missing ones
// are made. "." and ".." components, absolute and drive names are refused.
Resolution ResolveBeneath(int base, const char* relative, bool create, int* dirfd);
// The spelling of one plain name (no separator, not "." or "..") in dirfd.
// exists may be null when the caller does not ask: with exact names the name
// is then its own spelling and the directory is not asked at all.
Resolution SpellLeaf(int dirfd, const char* name, char* spelling, bool* exists);
// A descriptor of the open directory handle name lies below (dup'ed, or -1
// when none), and in *rest the part of name below it.
int OpenLiveDirectoryFor(const char* name, const char** rest);

// A stream over the open descriptor fd (taken over, closed on failure).
PlatStream* WrapDescriptor(int fd, const char* mode);

// Mode and time of an open descriptor, as PlatSetModeStream and
// PlatSetTimeStream set them.
int SetModeOfDescriptor(int fd, uint16_t mode);
int SetTimeOfDescriptor(int fd, uint32_t time);

// Free bytes from a file-system report, computed without overflow and
// clamped to the largest int64_t.
int64_t FreeBytes(uint64_t availableBlocks, uint64_t blockSize);

// The library's stat record from the host's: mode word 0x8000 regular file,
// 0x4000 directory, 0 anything else, plus the permission bits 0x1FF; ids,
// size and time clamped to their widths.
void FillStatRecord(const struct stat& info, StatRecord* record);

// Second-precision time as an unsigned 32-bit value, clamped at both ends.
uint32_t ClampTime(int64_t seconds);

// The fault switch every operation asks first, shared by the backends.
using backend::FaultHit;

}  // namespace arq::posix

#endif
