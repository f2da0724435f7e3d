// The stored-name rule of an add: which name a file found by an add job gets
// in the archive. The add phase names every file with it, and ArqStoredName
// hands the same answer to front ends that plan an add before they start it.
#ifndef ARQ_ARCHIVE_ENTRY_NAMING_H
#define ARQ_ARCHIVE_ENTRY_NAMING_H

#include "base/entry_record.h"
#include "base/internal.h"

namespace arq {

struct NamingRules {
    bool keepStoredDirectories;  // names keep their directories below the base
    bool keepPaths;              // names exactly as the walk found them
    const char* baseDirectory;   // with recursion: what names are relative to (may be null)
    bool keepCase;               // names in their own case, not upper-cased
};

// The directory an add job's names are relative to, from the full path of
// its first file: the current directory when the file lies below it, else the
// file's own directory. MemAlloc'd; null when memory runs out.
char* MakeBaseDirectory(const char* fullPath);

// The absolute path that path spells, in the library's form: the current
// directory in front of a relative one, "." and ".." applied to the text, no
// link resolved, the case as given. Case-keeping entries are named from it,
// so a file reached through a link is stored under the path the walk took.
// MemAlloc'd; null when it cannot be had or is longer than MAX_FULL_PATH.
char* SpelledFullPath(const char* path);

// The entry name for the file found at path (fullPath: its canonical path,
// may be null), in local form and upper case (unless keepCase), into name (ENTRY_NAME_SIZE
// bytes). False when it does not fit.
bool MakeEntryName(const char* path, const char* fullPath, const NamingRules& rules, char* name);

// ArqStoredName: the name an add with those open flags (ARQ_OPEN_RECURSE,
// ARQ_OPEN_KEEP_PATHS, ARQ_OPEN_KEEP_CASE) gives the file at path, firstPath
// being the job's first file, into name (size bytes). ARQ_OK, or
// ARQ_BAD_ARGUMENT when there is no such name or it does not fit.
int16_t StoredNameOf(const char* path, const char* firstPath, uint16_t flags, char* name,
                     size_t size);

}  // namespace arq

#endif
