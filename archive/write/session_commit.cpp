// The commit of a writing session: the checks of the finished temporary
// archive and the rename or copy that puts it in the old archive's place
// without ever losing either. The commit runs while the session holds the
// archive's lock, so no other writer rewrites it meanwhile, and it removes
// only files it knows to be its own.
#include "archive/common/entry_header.h"
#include "archive/session/session.h"
#include "archive/write/writing_side.h"
#include "base/abort_request.h"
#include "base/file_helpers.h"
#include "base/file_table.h"
#include "base/mem.h"
#include "platform/platform.h"

namespace arq {
namespace {

constexpr uint16_t DEFAULT_ARCHIVE_MODE = 0x81B6;  // a plain writable file

// Reads the temporary archive through its own handle from header to header:
// it must reach its end marker with every entry's data inside the file.
int16_t CheckTempArchive(int16_t handle, long* entries) {
    *entries = 0;
    if (FileSeek(handle, 0, 0) != 0) return ARQ_WRITE_ERROR;
    EntryRecord record{};
    record.inHandle = handle;
    record.outHandle = -1;
    int16_t result;
    while ((result = ReadEntryHeader(&record)) == ARQ_OK) {
        if (SkipEntryData(&record) != ARQ_OK) break;
        ++*entries;
    }
    return result == ARQ_END_OF_ARCHIVE ? ARQ_OK : ARQ_WRITE_ERROR;
}

// Flushes the temporary archive to disk, reads it through, gives it the
// archive's mode and closes it, checking all of that: a full disk shows up
// here at the latest. Everything goes through the open handle, never the
// name, and the handle is closed whatever happens.
int16_t FinishTempArchive(uint16_t mode, long* entries) {
    ArchiveSession& session = Session();
    int16_t handle = session.tempHandle;
    session.tempHandle = -1;
    *entries = 0;
    if (!FileHandleValid(handle)) return ARQ_WRITE_ERROR;
    int16_t result = FileSync(handle) == ARQ_OK ? CheckTempArchive(handle, entries)
                                                : static_cast<int16_t>(ARQ_WRITE_ERROR);
    if (result == ARQ_OK) FileSetModeHandle(handle, mode);
    if (FileClose(handle) != ARQ_OK) result = ARQ_WRITE_ERROR;
    return result;
}

// The name may have been replaced while the temporary archive was written;
// only the file this session made may take the archive's place.
bool StillOurs(PlatDir* dir, const char* leaf, const PlatFileId& id) {
    PlatStream* stream = PlatOpenAt(dir, leaf, "rb");
    if (stream == nullptr) return false;
    PlatFileId now{};
    bool same = PlatIdentify(stream, &now) == 0 && SameFile(now, id);
    PlatClose(stream);
    return same;
}

// The archive itself goes (a rewrite that kept no entry), as long as its
// name still means the file this session holds locked.
int16_t RemoveArchive() {
    ArchiveSession& session = Session();
    if (PlatDeleteOwnAt(session.archiveDirectory, ArchiveLeaf(), &session.archiveId) == 0)
        return ARQ_OK;
    return ArchiveNameMeans(session.archiveId) ? static_cast<int16_t>(ARQ_FAILED)
                                               : static_cast<int16_t>(ARQ_OK);
}

// For a temporary archive on another file system: a complete, flushed copy
// beside the archive first, then the rename within the archive's directory.
// The copy is read from the temporary archive this session made, and it is
// removed again on failure only while its name still means the copy.
int16_t CopyBesideAndRename(uint16_t mode) {
    ArchiveSession& session = Session();
    PlatDir* dir = session.archiveDirectory;
    char* besideLeaf = nullptr;
    int16_t out = MakeTempFileAt(dir, TEMP_PREFIX, &besideLeaf);
    PlatFileId besideId{};
    if (out >= 0 && FileIdentify(out, &besideId) != ARQ_OK) {
        // Nothing tells this file apart from one put in its place: it stays.
        FileClose(out);
        out = ARQ_FAILED;
    }
    if (out < 0) {
        MemFree(besideLeaf);
        return ARQ_FAILED;
    }
    int16_t result = ARQ_OK;
    int16_t in = ARQ_FILE_ERROR;
    PlatStream* stream = PlatOpenAt(session.tempDirectoryHandle, session.tempLeaf, "rb");
    PlatFileId made{};
    if (stream != nullptr && PlatIdentify(stream, &made) == 0 && SameFile(made, session.tempId)) {
        in = FileAdopt(stream, session.tempName);
    } else if (stream != nullptr) {
        PlatClose(stream);
    }
    StatRecord record{};
    if (in < 0 || FileStatHandle(in, &record) != ARQ_OK) {
        result = ARQ_FILE_ERROR;
    } else if (PlatFreeSpaceAt(dir) < static_cast<int64_t>(record.size)) {
        result = ARQ_NOT_ENOUGH_SPACE;
    } else {
        result = CopyBytes(in, out, record.size);
    }
    if (in >= 0) FileClose(in);
    int16_t synced = FileSync(out);
    if (result == ARQ_OK) FileSetModeHandle(out, mode);
    int16_t closed = FileClose(out);
    if (result == ARQ_OK && (synced != ARQ_OK || closed != ARQ_OK)) result = ARQ_WRITE_ERROR;
    if (result == ARQ_OK && PlatRenameAt(dir, besideLeaf, ArchiveLeaf()) != 0) result = ARQ_FAILED;
    if (result != ARQ_OK) PlatDeleteOwnAt(dir, besideLeaf, &besideId);
    MemFree(besideLeaf);
    return result;
}

// Puts the finished temporary archive in the archive's place: a rename
// within the archive's directory, or from the preset directory by name (the
// copy beside the archive when that cannot work). Once a rename has put it
// in place, its old name is never touched again: by then it may be anyone's.
int16_t PutInPlace(uint16_t mode) {
    ArchiveSession& session = Session();
    if (!StillOurs(session.tempDirectoryHandle, session.tempLeaf, session.tempId)) {
        // Whatever stands under that name now is not this session's.
        ForgetTempArchive();
        return ARQ_FAILED;
    }
    bool beside = session.tempDirectoryHandle == session.archiveDirectory;
    bool renamed =
        beside ? PlatRenameAt(session.archiveDirectory, session.tempLeaf, ArchiveLeaf()) == 0
               : FileRename(session.tempName, session.archiveName) == ARQ_OK;
    if (renamed) {
        ForgetTempArchive();
        return ARQ_OK;
    }
    // A rename across file systems cannot work; a temporary archive kept in
    // a directory of its own may be there.
    int16_t result = beside ? static_cast<int16_t>(ARQ_FAILED) : CopyBesideAndRename(mode);
    if (result == ARQ_OK)
        DiscardTempArchive();
    else
        ForgetTempArchive();  // kept: the new archive under its temporary name
    return result;
}

// A write that failed where the disk has no room left failed for a full
// disk, and says so: the free space is asked while the temporary archive
// still holds what it took.
int16_t NameWriteFailure(int16_t result) {
    if (result != ARQ_WRITE_ERROR && result != ARQ_INCOMPLETE_WRITE) return result;
    int64_t free = PlatFreeSpaceAt(Session().tempDirectoryHandle);
    bool full = free >= 0 && free < static_cast<int64_t>(IO_BLOCK_SIZE);
    return full ? static_cast<int16_t>(ARQ_NOT_ENOUGH_SPACE) : result;
}

}  // namespace

int16_t CommitTempArchive() {
    ArchiveSession& session = Session();
    EndWritingPass();
    StatRecord old{};
    uint16_t mode =
        FileStatHandle(session.archiveHandle, &old) == ARQ_OK ? old.mode : DEFAULT_ARCHIVE_MODE;
    int16_t result = WritingFailure();
    long entries = 0;
    if (result == ARQ_OK) result = FinishTempArchive(mode, &entries);
    // The last moment a requested abort can keep the old archive: after the
    // flush, which may take a while, and before anything takes its place.
    if (result == ARQ_OK && AbortRequested()) result = ARQ_ABORTED;
    if (result != ARQ_OK) {
        // The archive stays open, so the close removes it if it is a new,
        // empty one.
        result = NameWriteFailure(result);
        DiscardTempArchive();
        return result;
    }
    // The old archive is closed before anything takes its place (some hosts
    // refuse to replace a file that is open); its lock stays held.
    FileClose(session.archiveHandle);
    session.archiveHandle = -1;
    if (entries == 0) {
        // Every entry was dropped: an archive without entries does not stay.
        DiscardTempArchive();
        return RemoveArchive();
    }
    return PutInPlace(mode);
}

}  // namespace arq
