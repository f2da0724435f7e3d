// How the POSIX backends name files: library names (DOS form, any case,
// optional drive prefix) resolved once from directory descriptors through
// each directory's case-folded index, their translation into host paths and
// the way back into the library's canonical form. Shared by the file services
// and the launcher's window services, so both always mean the same file.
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
// path with '\' separators, upper-cased unless names are looked up exactly
// (PlatSetNameCase); the root is "C:\". False when it does not fit in size bytes.
bool ToLibraryPath(const char* hostPath, char* buffer, size_t size);

// The longest name a directory entry can have, with its NUL.
constexpr size_t NAME_SIZE = 256;

// Looking up names in a directory's case-folded index (name_index.cpp).
enum class Match { None, One, Several, Unreadable };
// True while PlatSetNameCase has chosen exact lookups.
bool ExactNames();
// Looks up component (length bytes) among the names of the directory open at
// fd, ignoring ASCII case (or exactly, see ExactNames); on One its spelling
// goes to spelling (NAME_SIZE bytes). Unreadable when the directory cannot be
// read: an error, never "no such name".
Match IndexLookup(int fd, const char* component, size_t length, char* spelling);
// The backend's own changes in the directory open at fd.
void IndexNoteAdded(int fd, const char* name);
void IndexNoteRemoved(int fd, const char* name);
// A rename within the directory open at fd.
void IndexNoteRenamed(int fd, const char* from, const char* to);
void IndexForgetAll();

// A name resolved once: the directory that holds its final component, open,
// and that component's spelling (the entry's own when one matches, else as
// given; "." when the name ends in a separator and means the directory).
struct Resolved {
    int dirfd;
    char leaf[NAME_SIZE];
};
enum class Resolution { Ok, Ambiguous, TooLong, Invalid, Unreadable, Missing, NotDirectory };
// Resolves a library name; links among its directories are followed (the
// caller named them). Release the result with ReleaseResolved.
Resolution ResolveName(const char* name, Resolved* out);
void ReleaseResolved(Resolved* resolved);
// The descriptor behind a directory handle, for the backends that must use
// it directly (the launcher starts its installer through it).
int DirectoryDescriptor(const PlatDir* dir);

}  // namespace arq::posix

#endif
