// What the files of the POSIX window-services backend share: the resources the
// program installed, the note that a stop box was shown, host path translation
// and the reader of resources in the shared table of open file handles.
#ifndef ARQ_PLATFORM_POSIX_WINDOWS_INTERNAL_H
#define ARQ_PLATFORM_POSIX_WINDOWS_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "platform/handle_table.h"
#include "platform/host_names.h"
#include "platform/program_start.h"
#include "platform/windows_services.h"

namespace arq::win16 {

// Translates a path in the program's form into the host's the way the
// library's host layer does (both '\' and '/' separate components, each matched
// ignoring case), so the launcher names the same files as the library: the
// library upper-cases the archive path it is given. False for a null, empty,
// ambiguous or too long path.
bool ToHostPath(const char* path, char* buffer, size_t size);
using posix::HOST_PATH_SIZE;

// A read handle over an open descriptor (taken over, closed by _lclose) that
// sees dataSize bytes from base, then zero bytes up to extent.
FileHandle AdoptResourceReader(int fd, uint64_t base, uint32_t dataSize, uint32_t extent);

}  // namespace arq::win16

#endif
