// File-system helpers by name (stat, rename, directories, drives and full
// paths) and by handle, the name and path helpers, temporary files and bulk
// copies between handles, all over the platform's services and the file table.
#ifndef ARQ_BASE_FILE_HELPERS_H
#define ARQ_BASE_FILE_HELPERS_H

#include "base/internal.h"
#include "platform/platform.h"

namespace arq {

constexpr size_t MAX_PATH_CHARS = ARQ_MAX_DIRECTORY_PATH;  // work buffers
constexpr size_t MAX_FULL_PATH = ARQ_MAX_FULL_PATH;        // FullPath results
// A temporary file's full name: a directory, '\' and "CX00001.$$$".
constexpr size_t MAX_TEMP_NAME = MAX_PATH_CHARS + 16;
constexpr const char* TEMP_PREFIX = "CX";

int16_t FileStat(const char* name, StatRecord* record);      // 0, -1, -3
int16_t FileStatHandle(int16_t handle, StatRecord* record);  // 0, -1, -8
// True for a bare drive ("C:") and for a name that stats as a directory.
bool IsDirectory(const char* name);
int16_t MakeDirectories(const char* path);  // 0, or ARQ_BAD_ARGUMENT when the path is too long
int16_t FileRename(const char* oldName, const char* newName);
// Mode and time of an open file, whatever its name has become; what it has
// buffered is written first.
int16_t FileSetModeHandle(int16_t handle, uint16_t mode);
int16_t FileSetTimeHandle(int16_t handle, uint32_t time);
// Which file is open at handle; ARQ_FILE_ERROR for a handle that is not open.
int16_t FileIdentify(int16_t handle, PlatFileId* id);
bool SameFile(const PlatFileId& a, const PlatFileId& b);
// An exclusive lock on the open file at handle, held until it is closed:
// ARQ_OK; ARQ_ARCHIVE_BUSY when another process holds it (at once, or never
// with wait); ARQ_FILE_ERROR for a handle that is not open; ARQ_FAILED.
// Locks the file open at handle (PlatLockStream): ARQ_OK with *lock set,
// ARQ_ARCHIVE_BUSY when another process holds it, ARQ_ABORTED when an abort
// was requested while it waited, ARQ_FAILED, ARQ_FILE_ERROR.
int16_t FileLock(int16_t handle, bool wait, PlatLock** lock);
int DriveOfPath(const char* name);
bool IsRemovableDrive(int drive);
// Free bytes of the file system that will receive a file at path, in 64 bits;
// -1 when it cannot be read (which counts as no room).
int64_t DriveFreeSpace(const char* path);
// The current directory (C:\DIR), into buffer of size bytes (NUL included),
// or with a null buffer into a new MemAlloc'd string of size + 1 bytes. Null,
// and buffer untouched, when it cannot be had or does not fit whole.
char* CurrentDirectory(char* buffer, size_t size);
char* FullPath(const char* name);  // MemAlloc'd, or null (also when longer than MAX_FULL_PATH)

// Names are looked up exactly, and paths come back in their own case, while
// one of these lives with exact set (PlatSetNameCase); the lookup before it
// comes back at its end. With exact clear it changes nothing.
class ExactNamesScope {
  public:
    explicit ExactNamesScope(bool exact)
        : active_(exact),
          previous_(exact ? PlatSetNameCase(PlatNameCase::Exact) : PlatNameCase::IgnoringCase) {}
    ~ExactNamesScope() {
        if (active_) PlatSetNameCase(previous_);
    }
    ExactNamesScope(const ExactNamesScope&) = delete;
    ExactNamesScope& operator=(const ExactNamesScope&) = delete;

  private:
    bool active_;
    PlatNameCase previous_;
};

// Which characters end a path component. Names the library made (entry
// names, full paths) use '\' and the drive's ':'; paths a caller gives may use
// '/' as well, with or without a drive.
enum class Separators {
    Local,           // '\' ':'
    Given,           // '\' '/'
    GivenWithDrive,  // '\' '/' ':'
};
bool IsSeparator(char c, Separators set);
// Where the file-name part of path starts: after its last separator of set.
const char* NamePartOf(const char* path, Separators set);

// Both upper-case path in place first while the upperCaseNames switch is on.
// Then the one answers where its file-name part starts (after its last '\' or
// ':'), the other cuts it to its directory part and answers path.
char* UpperCaseAndFindNamePart(char* path);
char* UpperCaseAndCutToDirectory(char* path);
bool HasExtension(const char* path);
char* ToArchiveForm(char* name);
char* ToLocalForm(char* name);

// Takes a fresh temporary name in dir: the file is created there exclusively
// (mode 0600, never through a link) and opened for reading and writing in a
// file-table slot. Returns the handle (or a negative code) and the MemAlloc'd
// name in *name, the file's name in that directory.
int16_t MakeTempFileAt(PlatDir* dir, const char* prefix, char** name);
// A file in dir that has no name yet (PlatCreateUnnamedAt), open for reading
// and writing in a file-table slot; a negative code when the host or the file
// system makes none, and the caller makes a named temporary file instead.
int16_t MakeUnnamedFileAt(PlatDir* dir);
// Names the unnamed file open at handle in dir, never replacing a name:
// ARQ_OK; ARQ_FAILED, with *exists set when the name was taken.
int16_t FileLinkAt(int16_t handle, PlatDir* dir, const char* name, bool* exists);
// Names the unnamed file open at handle with a fresh temporary name in dir,
// MemAlloc'd in *name.
int16_t LinkTempNameAt(int16_t handle, PlatDir* dir, const char* prefix, char** name);
// True for a name of the kind this system's programs give their temporary
// files: "CX" and five digits, or "~" and eight digits, then ".$$$" (any
// case). Such a file is a piece of an interrupted run, never a real file.
bool IsTemporaryName(const char* leaf);

// Test control: the value the next name's counter is counted on from.
void SetTempCounter(uint16_t value);

// Copies count bytes in blocks of up to IO_BLOCK_SIZE (fewer when memory is short).
int16_t CopyBytes(int16_t from, int16_t to, uint32_t count);

// A copy buffer of up to CHUNK_SIZE bytes, halving while it cannot be had
// (last size tried 256). Returns null when none; *size receives the size.
uint8_t* AllocateCopyBuffer(size_t* size);
// The same rule from a wanted size of its own: IO_BLOCK_SIZE for the block
// copies, which move whole blocks with FileReadBlock and FileWriteBlock.
uint8_t* AllocateHalving(size_t wanted, size_t* size);

}  // namespace arq

#endif
