// The host interface under the library: a buffered stream library, the DOS
// file services and the DOS directory search, in the library's own terms.
// Names are in the library's form ('\' or '/' between components, an optional
// drive prefix "X:", any case); each backend translates them in one place.
// On POSIX the drive prefix is dropped (one drive, C:), components are matched
// ignoring case, and a name matching two entries that differ only in case fails.
// Backends: posix/ (Linux), win32/ (Windows), and the fault-injecting test build.
#ifndef ARQ_PLATFORM_PLATFORM_H
#define ARQ_PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>

namespace arq {

struct PlatStream;  // an open buffered stream

// Stat record: the five fields the library uses.
struct StatRecord {
    uint16_t mode;  // 0x8000 regular file, 0x4000 directory, 0 other; plus permission bits 0x1FF
    uint16_t ownerId;
    uint16_t groupId;
    uint32_t size;     // clamped to 0xFFFFFFFF
    uint32_t modTime;  // seconds since 1970, clamped to 0 .. 0xFFFFFFFF
};

// Streams. mode is a stdio mode text ("rb", "wb", "w+b", "ab", "a+b", "r+b").
PlatStream* PlatOpen(const char* name, const char* mode);
int PlatClose(PlatStream* stream);  // 0, or -1 when the flush or close failed
size_t PlatRead(PlatStream* stream, void* buffer, size_t count);
size_t PlatWrite(PlatStream* stream, const void* buffer, size_t count);
int PlatGetByte(PlatStream* stream);                           // 0 to 255, -1 at end or on error
int PlatPutByte(int byte, PlatStream* stream);                 // the byte, -1 on error
int PlatSeek(PlatStream* stream, int32_t offset, int origin);  // 0 or -1; origin 0/1/2
int32_t PlatTell(PlatStream* stream);                          // -1 on error
int PlatSync(PlatStream* stream);                              // flush to disk: 0 or -1
int PlatStatStream(PlatStream* stream, StatRecord* record);    // 0 or -1
// 1 when a read or write on the stream failed (rather than meeting the end of
// the file) since it was opened or last positioned; 0 otherwise. A short read
// says no more than "end or failure" without it.
int PlatStreamFailed(PlatStream* stream);

// File services.
int PlatStat(const char* name, StatRecord* record);  // 0 or -1
int PlatMakeDirectory(const char* name);             // 0 or -1
int PlatRename(const char* from, const char* to);    // atomic replace of to; 0 or -1
int PlatIsSymbolicLink(const char* name);            // 1 when the name is a symbolic link
int PlatCurrentDrive();                              // 0 = A
// The current directory in the library's form: canonical, drive prefix,
// '\' separators, upper case ("C:\HOME\USER"; the root is "C:\").
int PlatCurrentDirectory(char* buffer, size_t size);  // 0 or -1 (does not fit / fails)
// The absolute canonical form of name in the same form; parts that do not
// exist yet follow as given, upper-cased. 0, or -1 (also when it does not fit).
int PlatFullPath(const char* name, char* buffer, size_t size);
// The system's directory for temporary files, as the user set it (POSIX:
// TMPDIR, else /tmp; Windows: the user's TEMP), in a form PlatDirOpen takes;
// nothing about it is checked here. 0, or -1 (unknown, or does not fit).
int PlatTempDirectory(char* buffer, size_t size);
// Free bytes of the file system that would receive a file at path; -1 when unknown.
int64_t PlatFreeSpace(const char* path);
int PlatDriveType(int drive);  // 2 removable, 3 fixed

// Directory handles. A name is resolved once: a directory opened here stays
// the directory it was when opened, whatever happens to its path later, and
// every operation below through a handle works on that directory and one
// plain name in it (no separator, not "." or ".."), looked up ignoring case as
// other names are. While a handle opened by path is open, other names below
// that path are resolved from the handle too.
struct PlatDir;
// Opens the directory path names; links on the way are followed (the caller
// chose the path). Null when it is not a directory or cannot be opened.
PlatDir* PlatDirOpen(const char* path);
// Opens the directories of relative ('\' or '/' between them) below base one
// at a time, never through a symbolic link; with create, missing ones are
// made. Null for a link, a file, "." or "..", an absolute name or a failure.
PlatDir* PlatDirOpenBeneath(PlatDir* base, const char* relative, bool create);
void PlatDirClose(PlatDir* dir);

PlatStream* PlatOpenAt(PlatDir* dir, const char* name, const char* mode);  // never through a link
// Creates a new file exclusively (mode 0600, never through a symbolic link),
// open for reading and writing; null when the name is taken or cannot be made.
// *exists is set when the failure is because the name is taken.
PlatStream* PlatCreateExclusiveAt(PlatDir* dir, const char* name, bool* exists);
int PlatStatAt(PlatDir* dir, const char* name, StatRecord* record);  // a link reads as mode 0
int PlatRenameAt(PlatDir* dir, const char* from, const char* to);    // atomic replace of to
int PlatDeleteAt(PlatDir* dir, const char* name);                    // files only
// Renames from to to in dir only while nothing has the name to (in any
// spelling the lookup matches): an existing name is never replaced, and a
// name planted meanwhile makes it fail with *exists set. 0 or -1.
int PlatRenameNoReplaceAt(PlatDir* dir, const char* from, const char* to, bool* exists);
// Which file an open stream is, so that it can be told apart from whatever
// else its name may come to mean once it is closed.
struct PlatFileId {
    uint64_t device;
    uint64_t inode;
};
int PlatIdentify(PlatStream* stream, PlatFileId* id);  // 0 or -1
// Deletes name only while it is still the file id names: a name that someone
// else has replaced meanwhile is left alone.
int PlatDeleteOwnAt(PlatDir* dir, const char* name, const PlatFileId* id);
int64_t PlatFreeSpaceAt(PlatDir* dir);  // -1 when unknown
// A new directory name in parent that this process's user alone may use:
// made exclusively (never over a name that exists, never through a link),
// opened without following a link, and handed back only when the directory
// open is owned by this user and admits no one else (POSIX: mode 0700; Windows:
// its owner is the user, and its list grants the user alone). While it is
// open, names below its path (parent's, when parent was opened by path, and
// name) are resolved from the handle, as below a directory opened by path.
// Null on a failure; *exists set when the name was taken, before or after the
// directory was made (someone put another at its name in between).
PlatDir* PlatMakePrivateDirectoryAt(PlatDir* parent, const char* name, bool* exists);
// 1 when path (absolute, in the library's form, no link on the way) names dir
// and no other user can make it name anything else; 0 otherwise. POSIX: each
// directory from the root down to dir is owned by this user or by root, and
// no one but its owner may write to it unless it has the sticky bit (which
// keeps others from renaming what they do not own). Windows: a directory held
// open cannot be renamed, nor can those above it, so any path naming dir.
int PlatPathIsSteady(PlatDir* dir, const char* path);
// Removes the empty directory name in parent only while it is still the
// directory dir is open on: a directory someone else has put at the name
// meanwhile is left alone. dir is of no further use but to be closed by the
// caller. 0 or -1.
int PlatRemoveOwnDirectoryAt(PlatDir* parent, const char* name, PlatDir* dir);
// A new empty file in dir that has no name yet: until PlatLinkAt names it,
// nobody else can open it, and closing it (or the end of the process) takes
// it away. Null where the host or the file system cannot make one; a caller
// then makes a named temporary file instead.
PlatStream* PlatCreateUnnamedAt(PlatDir* dir);
// Gives the unnamed file of stream a name in dir, its buffered bytes out
// first; an existing name is never replaced (-1, *exists set, then).
int PlatLinkAt(PlatStream* stream, PlatDir* dir, const char* name, bool* exists);

// The open file itself, whatever its name has become: buffered bytes are
// written first, so a time set here is the file's last.
// The mode sets the permission bits under the umask (setuid, setgid and
// sticky never; on Windows only owner write, as the read-only attribute); the
// time is the access and modification time.
int PlatSetModeStream(PlatStream* stream, uint16_t mode);
int PlatSetTimeStream(PlatStream* stream, uint32_t time);
// An exclusive lock on the file open in stream, held until PlatUnlock, also
// after the stream is closed and its name given to another file: a writer
// keeps it while it renames its new archive over the old one, which on some
// hosts needs the old one closed first. Other processes that ask for it wait
// (wait) or are refused. 0 locked (*lock set), 1 held by another process, 2 a
// signal interrupted the wait (ask again to wait on), -1 failed.
struct PlatLock;
int PlatLockStream(PlatStream* stream, bool wait, PlatLock** lock);
void PlatUnlock(PlatLock* lock);  // null: nothing

// Something unique to this process, for names no other process picks.
uint32_t PlatProcessSeed();

// How many processors this process may run on (its affinity, not the
// machine's count), at least 1.
unsigned PlatProcessorCount();

// How names are looked up, process-wide (the library runs one session on one
// thread). IgnoringCase is the DOS way and the start: each component matches
// its directory's entries ignoring ASCII case, two spellings of one name are
// ambiguous, and paths handed back (PlatFullPath, PlatCurrentDirectory) are
// upper-cased. Exact, for names that keep their case: each component names
// the entry of exactly that spelling, and paths come back in their own case.
// Hosts whose file systems ignore case anyway keep looking up their way.
enum class PlatNameCase : uint8_t { IgnoringCase, Exact };
PlatNameCase PlatSetNameCase(PlatNameCase lookup);  // returns the previous setting

// Directory search: every regular file of one directory, sorted by name, with
// its own spelling. Names beginning with '.' (and, where the host has the
// mark, files marked hidden) are listed with hidden set; names containing '\'
// or ':', which the library's form cannot carry, are left out.
struct PlatFindData {
    char name[256];
    uint32_t size;
    uint32_t modTime;
    bool hidden;
};
struct PlatSearch;
// directory is empty (current directory) or ends in '\', '/' or ':'.
PlatSearch* PlatFindFirst(const char* directory, PlatFindData* data);  // null: nothing found
int PlatFindNext(PlatSearch* search, PlatFindData* data);              // 0 found, -1 at end
void PlatFindClose(PlatSearch* search);

// Tree walks on handles. Names here are exactly as the directory holds them
// (no case folding, whatever PlatSetNameCase says): they come from a listing.
enum class PlatEntryKind : uint8_t { File, Directory, Link, Other };
struct PlatDirEntry {
    const char* name;  // listings only; null from PlatStatEntryAt
    PlatEntryKind kind;
    PlatFileId id;  // device and inode (on Windows volume serial and file index)
    uint64_t size;
    int64_t modTime;  // seconds since 1970
    bool hidden;      // a name beginning with '.', or marked hidden where the host marks files
};
// Every entry of an open directory but "." and "..", sorted by name (bytes
// compared), links reported as links. Null when it cannot be read.
struct PlatListing;
PlatListing* PlatDirList(PlatDir* dir);
size_t PlatListingCount(const PlatListing* listing);
const PlatDirEntry* PlatListingEntry(const PlatListing* listing, size_t index);
void PlatListingFree(PlatListing* listing);
// The entry name names in dir; with followLink a link reads as what it leads
// to. 0, or -1 when it is missing or cannot be read.
int PlatStatEntryAt(PlatDir* dir, const char* name, bool followLink, PlatDirEntry* entry);
// What name in dir leads to, links followed, and its canonical host path,
// both of the one object opened: for judging where a link leads. 0, or -1
// (leads nowhere, path does not fit).
int PlatResolveEntryAt(PlatDir* dir, const char* name, PlatDirEntry* entry, char* path,
                       size_t size);
// Opens the subdirectory name of dir: never through a link unless followLink.
PlatDir* PlatDirOpenChild(PlatDir* dir, const char* name, bool followLink);
int PlatDirIdentify(PlatDir* dir, PlatFileId* id);  // which directory it is: 0 or -1
// The canonical host path of the open directory ("/home/u/x", "C:\X"), for
// telling whether a link leads out of a tree. 0, or -1 when it does not fit.
int PlatDirPath(PlatDir* dir, char* buffer, size_t size);
// The text of the link name in dir. 0, or -1 (no link, does not fit).
int PlatReadLinkAt(PlatDir* dir, const char* name, char* buffer, size_t size);
// Opens the regular file name of dir for reading (never through a link
// unless followLink; never waits on a pipe or device) and says which file it
// is. Null for anything but a regular file, or when it cannot be opened.
PlatStream* PlatOpenFileAt(PlatDir* dir, const char* name, bool followLink, PlatFileId* id);
// Makes dir the process's current directory: 0 or -1.
int PlatSetCurrentDirectory(PlatDir* dir);

}  // namespace arq

#endif
