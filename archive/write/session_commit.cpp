// The writing side of the session interface: queueing add and delete jobs,
// choosing where the temporary output archive goes, and the commit that puts
// a rewritten archive in the old one's place without ever losing either.
#include <cstring>

#include "archive/common/entry_header.h"
#include "archive/session/session.h"
#include "archive/write/walker.h"
#include "archive/write/writing_side.h"
#include "base/bounded_string.h"
#include "base/file_helpers.h"
#include "base/file_table.h"
#include "base/mem.h"

namespace arq {
namespace {

constexpr uint16_t DEFAULT_ARCHIVE_MODE = 0x81B6;  // a plain writable file

// Add and delete jobs change the archive, so a read-only session refuses them
// instead of queueing jobs that would never run.
int16_t QueueWritingJob(const char* pattern, JobOperation operation) {
    const ArchiveSession& session = Session();
    if (pattern == nullptr) return ARQ_BAD_ARGUMENT;
    if (!session.ready) return ARQ_BAD_ARCHIVE;
    if (session.readOnly) return ARQ_BAD_ARGUMENT;
    return QueueJob(pattern, "", operation);
}

// Flushes the temporary archive to disk and closes it, checking both: a full
// disk shows up here at the latest.
int16_t FinishTempFile() {
    ArchiveSession& session = Session();
    int16_t handle = session.tempHandle;
    session.tempHandle = -1;
    if (!FileHandleValid(handle)) handle = FileOpen(session.tempName, OPEN_READ | OPEN_WRITE);
    if (handle < 0) return ARQ_WRITE_ERROR;
    int16_t synced = FileSync(handle);
    int16_t closed = FileClose(handle);
    return (synced != ARQ_OK || closed != ARQ_OK) ? ARQ_WRITE_ERROR : ARQ_OK;
}

// Reads the temporary archive through from header to header: it must reach
// its end marker with every entry's data inside the file.
int16_t CheckTempArchive(const char* name, long* entries) {
    *entries = 0;
    int16_t handle = FileOpen(name, OPEN_READ);
    if (handle < 0) return ARQ_WRITE_ERROR;
    EntryRecord record{};
    record.inHandle = handle;
    record.outHandle = -1;
    int16_t result;
    while ((result = ReadEntryHeader(&record)) == ARQ_OK) {
        if (SkipEntryData(&record) != ARQ_OK) break;
        ++*entries;
    }
    FileClose(handle);
    return result == ARQ_END_OF_ARCHIVE ? ARQ_OK : ARQ_WRITE_ERROR;
}

// The new archive could not take the old one's place: both stay, the new one
// under its temporary name, which the close must then leave alone.
void KeepTempArchive() {
    ArchiveSession& session = Session();
    MemFree(session.tempName);
    session.tempName = nullptr;
}

// For a temporary archive on another file system: a complete, flushed copy
// beside the archive first, then the rename within the archive's directory.
int16_t CopyBesideAndRename(const char* tempName, const char* archiveName, uint16_t mode) {
    char* directory = DuplicateString(archiveName);
    if (directory == nullptr) return ARQ_NO_MEMORY;
    CutToDirectory(directory);
    char* besideName = nullptr;
    int16_t out = MakeTempFile(directory, TEMP_PREFIX, &besideName);
    MemFree(directory);
    if (out < 0) {
        MemFree(besideName);
        return ARQ_FAILED;
    }
    int16_t result = ARQ_OK;
    int32_t size = FileSize(tempName);
    int16_t in = size >= 0 ? FileOpen(tempName, OPEN_READ) : static_cast<int16_t>(ARQ_FAILED);
    if (in < 0) {
        result = ARQ_FILE_ERROR;
    } else if (DriveFreeSpace(besideName) < size) {
        result = ARQ_NOT_ENOUGH_SPACE;
    } else {
        result = CopyBytes(in, out, static_cast<uint32_t>(size));
    }
    if (in >= 0) FileClose(in);
    int16_t synced = FileSync(out);
    int16_t closed = FileClose(out);
    if (result == ARQ_OK && (synced != ARQ_OK || closed != ARQ_OK)) result = ARQ_WRITE_ERROR;
    if (result == ARQ_OK) {
        FileSetMode(besideName, mode);
        if (FileRename(besideName, archiveName) != 0) result = ARQ_FAILED;
    }
    if (result != ARQ_OK) FileDelete(besideName);
    MemFree(besideName);
    return result;
}

}  // namespace

int16_t ArqAddFileJob(const char* pattern) {
    if (pattern != nullptr && !WalkPatternFits(pattern)) return ARQ_BAD_ARGUMENT;
    return QueueWritingJob(pattern, JobOperation::Add);
}

int16_t ArqAddDeleteJob(const char* pattern) {
    return QueueWritingJob(pattern, JobOperation::Delete);
}

int16_t ArqSetTempDirectory(const char* directory) {
    ArchiveSession& session = Session();
    // The temporary archive's place is chosen when the session opens.
    if (session.ready || session.archiveName != nullptr) return ARQ_ALREADY_OPEN;
    char* copy = nullptr;
    if (directory != nullptr) {
        if (directory[0] == '\0' || std::strlen(directory) > MAX_PATH_CHARS)
            return ARQ_BAD_ARGUMENT;
        copy = DuplicateString(directory);
        if (copy == nullptr) return ARQ_NO_MEMORY;
    }
    MemFree(session.tempDirectory);
    session.tempDirectory = copy;
    return ARQ_OK;
}

int16_t CommitTempArchive() {
    ArchiveSession& session = Session();
    EndWritingPass();
    if (FileHandleValid(session.archiveHandle)) FileClose(session.archiveHandle);
    session.archiveHandle = -1;

    int16_t result = WritingFailure();
    if (result != ARQ_OK) {
        if (FileHandleValid(session.tempHandle)) FileClose(session.tempHandle);
        session.tempHandle = -1;
    } else {
        result = FinishTempFile();
    }
    long entries = 0;
    if (result == ARQ_OK) result = CheckTempArchive(session.tempName, &entries);
    if (result != ARQ_OK) {
        FileDelete(session.tempName);
        return result;
    }

    if (entries == 0) {
        // Every entry was dropped: an archive without entries does not stay.
        FileDelete(session.tempName);
        return (FileExists(session.archiveName) && FileDelete(session.archiveName) != 0)
                   ? ARQ_FAILED
                   : ARQ_OK;
    }

    StatRecord old{};
    uint16_t mode = FileStat(session.archiveName, &old) == 0 ? old.mode : DEFAULT_ARCHIVE_MODE;
    FileSetMode(session.tempName, mode);
    if (FileRename(session.tempName, session.archiveName) == 0) return ARQ_OK;

    // A rename across file systems cannot work; a temporary archive kept in
    // a directory of its own may be there.
    result = ARQ_FAILED;
    if (session.tempDirectory != nullptr)
        result = CopyBesideAndRename(session.tempName, session.archiveName, mode);
    if (result == ARQ_OK) {
        FileDelete(session.tempName);
        return ARQ_OK;
    }
    KeepTempArchive();
    return result;
}

}  // namespace arq
