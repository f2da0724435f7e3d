// Resource update of a Windows executable, for the programs that make
// launchers: one numeric resource replaced or added in place. Backend:
// win32/ (the system's resource-update API).
#ifndef ARQ_PLATFORM_RESOURCE_UPDATE_H
#define ARQ_PLATFORM_RESOURCE_UPDATE_H

#include <cstddef>
#include <cstdint>

namespace arq::host {

// Puts size bytes of data into executable (a name in the library's form) as
// resource (type, id) of the neutral language, replacing one of that type, id
// and language. False when the file is no executable or cannot be updated; it
// is then left as it was.
bool ReplaceResource(const char* executable, uint16_t type, uint16_t id, const void* data,
                     size_t size);

}  // namespace arq::host

#endif
