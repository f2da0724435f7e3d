// File-system helpers: by name stat, directories, rename, drives and free
// space, the current directory and full paths, each handing the name to the
// platform unchanged; by handle stat, mode, time, identity, links and locks.
#include "base/file_helpers.h"

#include <cstring>

#include "base/abort_request.h"
#include "base/ascii_names.h"
#include "base/bounded_string.h"
#include "base/file_table.h"
#include "base/mem.h"

namespace arq {
namespace {

bool IsBareDrive(const char* name) {
    return HasDrivePrefix(name) && name[2] == '\0';
}

}  // namespace

int16_t FileStat(const char* name, StatRecord* record) {
    if (name == nullptr || record == nullptr) return ARQ_FAILED;
    return PlatStat(name, record) == 0 ? ARQ_OK : ARQ_FAILED;
}

// The open stream answers, not its name: the name may have been renamed or
// replaced since the file was opened.
int16_t FileStatHandle(int16_t handle, StatRecord* record) {
    FileSlotRecord* slot = FileSlot(handle);
    if (slot == nullptr) return ARQ_FILE_ERROR;
    if (record == nullptr) return ARQ_FAILED;
    if (slot->source != nullptr) {
        // A reader is a regular file of its size, the caller's to read alone.
        *record = StatRecord{0x8000 | 0400, 0, 0, slot->source->reader.size, 0};
        return ARQ_OK;
    }
    return PlatStatStream(slot->stream, record) == 0 ? ARQ_OK : ARQ_FAILED;
}

bool IsDirectory(const char* name) {
    if (name == nullptr) return false;
    if (IsBareDrive(name)) return true;
    StatRecord record;
    return FileStat(name, &record) == ARQ_OK && (record.mode & 0x4000) != 0;
}

// Makes each directory on the way in turn; a refusal (it exists already, or
// the prefix is a bare drive) is passed over, the file name itself is not made.
int16_t MakeDirectories(const char* path) {
    if (path == nullptr) return ARQ_BAD_ARGUMENT;
    char work[MAX_PATH_CHARS + 1];
    if (!BoundedCopy(work, sizeof work, path)) return ARQ_BAD_ARGUMENT;
    if (IsDirectory(UpperCaseAndCutToDirectory(work))) return ARQ_OK;
    // The walk uses the path as given: the cut copy may have been upper-cased,
    // and new directories take the spelling the caller gave.
    BoundedCopy(work, sizeof work, path);
    for (char* p = work; *p != '\0'; ++p) {
        if (*p != '\\' && *p != '/') continue;
        char separator = *p;
        *p = '\0';
        if (work[0] != '\0') PlatMakeDirectory(work);
        *p = separator;
    }
    return ARQ_OK;
}

int16_t FileRename(const char* oldName, const char* newName) {
    if (oldName == nullptr || newName == nullptr) return ARQ_FAILED;
    return PlatRename(oldName, newName) == 0 ? ARQ_OK : ARQ_FAILED;
}

int16_t FileSetModeHandle(int16_t handle, uint16_t mode) {
    FileSlotRecord* slot = FileSlot(handle);
    if (slot == nullptr || slot->stream == nullptr) return ARQ_FILE_ERROR;
    return PlatSetModeStream(slot->stream, mode) == 0 ? ARQ_OK : ARQ_FAILED;
}

int16_t FileSetTimeHandle(int16_t handle, uint32_t time) {
    FileSlotRecord* slot = FileSlot(handle);
    if (slot == nullptr || slot->stream == nullptr) return ARQ_FILE_ERROR;
    return PlatSetTimeStream(slot->stream, time) == 0 ? ARQ_OK : ARQ_FAILED;
}

int16_t FileIdentify(int16_t handle, PlatFileId* id) {
    FileSlotRecord* slot = FileSlot(handle);
    if (slot == nullptr || slot->stream == nullptr) return ARQ_FILE_ERROR;
    return PlatIdentify(slot->stream, id) == 0 ? ARQ_OK : ARQ_FAILED;
}

int16_t FileLinkAt(int16_t handle, PlatDir* dir, const char* name, bool* exists) {
    if (exists != nullptr) *exists = false;
    FileSlotRecord* slot = FileSlot(handle);
    if (slot == nullptr || slot->stream == nullptr) return ARQ_FILE_ERROR;
    return PlatLinkAt(slot->stream, dir, name, exists) == 0 ? ARQ_OK : ARQ_FAILED;
}

bool SameFile(const PlatFileId& a, const PlatFileId& b) {
    return a.device == b.device && a.inode == b.inode;
}

int16_t FileLock(int16_t handle, bool wait, PlatLock** lock) {
    FileSlotRecord* slot = FileSlot(handle);
    if (slot == nullptr || slot->stream == nullptr) return ARQ_FILE_ERROR;
    int locked;
    // A signal that ends the wait stops it only when it asked for an abort.
    while ((locked = PlatLockStream(slot->stream, wait, lock)) == 2)
        if (AbortRequested()) return ARQ_ABORTED;
    if (locked == 0) return ARQ_OK;
    return locked == 1 ? static_cast<int16_t>(ARQ_ARCHIVE_BUSY) : static_cast<int16_t>(ARQ_FAILED);
}

int DriveOfPath(const char* name) {
    if (name != nullptr && name[0] != '\0' && name[1] == ':') {
        return UpperAscii(name[0]) - 'A';
    }
    return PlatCurrentDrive();
}

bool IsRemovableDrive(int drive) {
    return drive >= 0 && PlatDriveType(drive) == 2;
}

int64_t DriveFreeSpace(const char* path) {
    if (path == nullptr) return -1;
    return PlatFreeSpace(path);
}

// The directory must fit whole: null when it cannot be had or is longer
// than the room given (buffer then untouched), never a cut path.
char* CurrentDirectory(char* buffer, size_t size) {
    char work[MAX_FULL_PATH + 1];
    if (PlatCurrentDirectory(work, sizeof work) != 0) return nullptr;
    if (buffer == nullptr) {
        auto* made = static_cast<char*>(MemAlloc(size + 1));
        if (made == nullptr) return nullptr;
        if (!BoundedCopy(made, size + 1, work)) {
            MemFree(made);
            return nullptr;
        }
        return made;
    }
    return BoundedCopy(buffer, size, work) ? buffer : nullptr;
}

char* FullPath(const char* name) {
    if (name == nullptr) return nullptr;
    // Made on the stack at the host's limit, kept at its own length: an add
    // holds one for every file it has found.
    char path[MAX_FULL_PATH + 1];
    if (PlatFullPath(name, path, sizeof path) != 0) return nullptr;
    return DuplicateString(path);
}

}  // namespace arq
