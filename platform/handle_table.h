// Private to the window-services backends: the table of open file handles
// (files and resource readers) behind OpenFile, AccessResource, _lread,
// _lwrite and _lclose. handle_table.cpp, built into each backend, keeps the
// table; each backend gives it the raw calls on a host file below.
#ifndef ARQ_PLATFORM_HANDLE_TABLE_H
#define ARQ_PLATFORM_HANDLE_TABLE_H

#include <cstddef>
#include <cstdint>

#include "platform/windows_services.h"

namespace arq::win16 {

// A host file as the table holds it: a descriptor on POSIX, a HANDLE on
// Windows; NO_HOST_FILE for none.
using HostFile = intptr_t;
inline constexpr HostFile NO_HOST_FILE = -1;

// Where a resource reader's bytes are: in memory (bytes), or in its host
// file from offset base.
struct ResourceSource {
    const unsigned char* bytes;
    uint64_t base;
};

// A handle for an open host file (taken over: closed when the table is full,
// then WIN_HFILE_ERROR).
FileHandle AdoptFile(HostFile file);
// A read handle that sees dataSize bytes of source, then zero bytes up to
// extent; file (or NO_HOST_FILE) is taken over and closed by _lclose.
FileHandle AdoptReader(HostFile file, const ResourceSource& source, uint32_t dataSize,
                       uint32_t extent);

// Each backend's raw calls. Read and write retry an interrupted call
// themselves and give the bytes moved (a read 0 at the end, a write short on
// a full disk), or -1 when nothing could be moved.
long HostRead(HostFile file, void* buffer, size_t count);
long HostWrite(HostFile file, const void* buffer, size_t count);
bool HostClose(HostFile file);  // false when the close failed
// Up to count bytes of a reader's source from offset (bytes, 0 where the
// source ends early, -1 on failure).
long HostReadResource(HostFile file, const ResourceSource& source, uint64_t offset, void* buffer,
                      size_t count);

}  // namespace arq::win16

#endif
