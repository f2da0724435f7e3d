// How the POSIX backends name files: the translation of library names (DOS
// form, any case, optional drive prefix) into host paths and the way back into
// the library's canonical form. Shared by the file services and the launcher's
// window services, so both always mean the same file.
#ifndef ARQ_PLATFORM_HOST_NAMES_H
#define ARQ_PLATFORM_HOST_NAMES_H

#include <cstddef>

#include "platform/platform.h"

namespace arq::posix {

// Host paths built by the backend never exceed this (the host's PATH_MAX).
constexpr size_t HOST_PATH_SIZE = 4096;

enum class Lookup {
    Found,       // the host path names the entry (or the spelling to create)
    Ambiguous,   // a component matches more than one entry, ignoring case
    TooLong,     // the host path would not fit
    Invalid,     // null or empty name
    Unreadable,  // a directory on the way cannot be opened or read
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

// The descriptor behind a directory handle, for the backends that must use
// it directly (the launcher starts its installer through it).
int DirectoryDescriptor(const PlatDir* dir);

}  // namespace arq::posix

#endif
