// Private to the win32 backends: <windows.h> with the macros that would take
// our own names undone, the one resolver from library names to wide paths, the
// UTF-8 and UTF-16 conversions, a pinned directory (a handle that holds a
// directory in place, with its path), and the record and time conversions.
#ifndef ARQ_PLATFORM_WIN32_INTERNAL_H
#define ARQ_PLATFORM_WIN32_INTERNAL_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After <windows.h>, which they build on.
#include <aclapi.h>
#include <sddl.h>
// Our headers name these services themselves; the macros would rename them.
#undef CreateDialog
#undef MessageBox
#undef LoadString
#undef FindResource
#undef OpenFile
#undef GetEnvironmentVariable

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace arq::win32 {

// Wide paths built by the backend never exceed this many characters (a
// library name has at most 270; the rest is room for a long current directory).
constexpr size_t WIDE_PATH_SIZE = 2048;

struct WidePath {
    wchar_t text[WIDE_PATH_SIZE];
    size_t length;
};

// The one conversion from the library's and the programs' UTF-8 to UTF-16.
// False (out empty) for text that is not valid UTF-8 or does not fit.
bool Utf8ToWide(const char* text, wchar_t* out, size_t size);
// And back: false for text with a lone surrogate or that does not fit.
bool WideToUtf8(const wchar_t* text, size_t length, char* out, size_t size);

// Paths this long or longer are handed to the system in the long form
// ("\\?\X:\..." or "\\?\UNC\SERVER\SHARE\..."), which has no length limit
// of its own: the classic one is 260 characters, and a directory to be made
// must leave room for a name of 12 inside it.
constexpr size_t LONG_FORM_FROM = MAX_PATH - 12;

// Turns a library name into the absolute path it names: '/' and '\' both
// separate components, "X:NAME" is relative to drive X's current directory,
// a relative name to the current directory, "." and ".." are applied. Only
// paths on a drive letter or a UNC share ("\\SERVER\SHARE\...") come out: a
// name the system would turn into a device ("NUL", "COM1.TXT"), one of the
// long form or a device namespace ("\\?\...", "\\.\...") or a name with a
// stream part ("FILE:STREAM") is refused, so no archive entry can reach one.
// A long result comes in the long form (LONG_FORM_FROM).
bool ResolveName(const char* name, WidePath* out);

// A path the user typed as the system will take it: made absolute like
// ResolveName, in the long form when long, but with none of its refusals
// (a device such as CON is the user's to name); one already in the long form
// is kept as it is. For the command-line programs' own files.
bool SystemPath(const char* name, WidePath* out);

// Puts an absolute path of LONG_FORM_FROM characters or more into the long
// form; a shorter one, or one that is in it already, stays as it is. Every
// path built by appending to a resolved one goes through it.
void UseLongFormWhenLong(WidePath* path);

// True for a name the system turns into a device in any directory (CON,
// NUL, COM1.TXT ...).
bool IsDeviceComponent(const wchar_t* component, size_t length);

// The directory part of an absolute path (without the final '\', kept for a
// drive root) and the start of its final component. False when there is none.
bool SplitFinal(const WidePath& path, WidePath* directory, const wchar_t** finalName);

// A directory held open: while the handle is held (without FILE_SHARE_DELETE)
// the directory cannot be renamed or removed, so names made in it land there
// and nowhere else. Never through a reparse point: a junction or a symbolic
// link in the last component is refused.
struct PinnedDirectory {
    HANDLE handle;
    WidePath path;
};
bool PinDirectory(const WidePath& path, PinnedDirectory* pinned);
void UnpinDirectory(PinnedDirectory* pinned);
// The pinned directory a handle holds.
const PinnedDirectory& PinnedOf(const PlatDir* dir);

// The handle behind an open stream, and a stream over a handle the backend
// opened (taken over: closed when no stream can be made, then null).
HANDLE StreamHandle(PlatStream* stream);
PlatStream* WrapHandle(HANDLE handle, const char* stdioMode);
// The volume serial of a stream's file, noted by whoever knows it without
// asking the file: asking costs Wine a round trip to its mount manager, a
// separate process, where the file's other facts are cheap.
void NoteStreamVolume(PlatStream* stream, DWORD serial);
// The file's index on its volume (what BY_HANDLE_FILE_INFORMATION gives as
// nFileIndexHigh/Low), asked without the volume. False when it cannot say.
bool FileIndexOf(HANDLE handle, uint64_t* index);
// The bytes free to this user on the volume of an open handle, asked of the
// handle (any handle; a directory's too), not by a path.
bool FreeSpaceOf(HANDLE handle, uint64_t* available);

// The library's stat record from the system's file information.
void FillStatRecord(DWORD attributes, uint64_t size, const FILETIME& written, StatRecord* record);
uint32_t UnixTime(const FILETIME& time);  // clamped to 0 .. 0xFFFFFFFF
FILETIME FileTime(uint32_t unixTime);

// What the file at path says of itself, through a handle: the link itself
// unless followLink (which follows links as stat does). False when it cannot
// be opened.
bool InformationOf(const WidePath& path, bool followLink, BY_HANDLE_FILE_INFORMATION* info);

// Starts listing every entry of directory (FindFirstFileExW of "directory\*",
// basic information, large fetches); INVALID_HANDLE_VALUE with the system's
// error when it cannot, ERROR_FILE_NOT_FOUND for an empty drive root.
HANDLE FindEveryEntry(const WidePath& directory, WIN32_FIND_DATAW* found);

// A regular file (no directory, no reparse point) by its attributes.
bool IsPlainFileAttributes(DWORD attributes);

// Creates path exclusively (CREATE_NEW) for reading and writing, never through
// a reparse point, and checks that what was opened is a new plain file.
// *exists is set when the name is taken (by a file, a directory or a link).
HANDLE CreateNewPlainFile(const WidePath& path, bool* exists);

// What a directory lends the files made in it without a name
// (unnamed_files.cpp): the path of one plain name in it, the note that a name
// was given there, its volume noted on a stream of a file made in it, and the
// side directory those files wait in (closed with the directory).
bool ChildPathOf(const PlatDir* dir, const char* name, WidePath* out);
void NoteNameMade(PlatDir* dir, const char* name);
void NoteDirectoryVolume(PlatDir* dir, PlatStream* stream);
struct UnnamedPlace;
UnnamedPlace*& UnnamedPlaceOf(PlatDir* dir);
void CloseUnnamedPlace(PlatDir* dir);

// The names a directory has had (name_index.cpp): it answers only that a name
// is surely not there, and asks nobody but its own records for it. Opened
// on the directory's path and its pin, built at its first question.
struct NameIndex;
constexpr size_t NAME_INDEX_NAME_SIZE = 512;  // a name's UTF-16 units, with room
NameIndex* NameIndexOpen(const WidePath& directory, HANDLE pinned);
void NameIndexClose(NameIndex* index);
// True only when no entry of the directory has had a name that matches name
// ignoring case since the index was built; false whenever the system must
// be asked (names with '~', non-ASCII characters or a trailing '.' or ' '
// among them).
bool NameIndexSurelyAbsent(NameIndex* index, const wchar_t* name, size_t length);
// A name this process has just given an entry of the directory.
void NameIndexNoteMade(NameIndex* index, const wchar_t* name, size_t length);

// Converts an absolute wide path (either form) into the library's canonical
// form, never the long one: resolved through links as far as it exists, '\' separators, upper-case
// ASCII letters, UTF-8. False when it does not fit in size bytes.
bool ToLibraryPath(const WidePath& path, char* buffer, size_t size);

}  // namespace arq::win32

#endif
