// The one archive session: opening an archive (and, for a writable session,
// its temporary output archive), the job queue, the settings a caller may
// give (password, progress hook), closing with or without a commit, and the
// library's start and end. The state lives here alone, reached via Session().
#include "archive/session/session.h"

#include <cstring>

#include "archive/common/wildcard.h"
#include "archive/write/writing_side.h"
#include "base/bounded_string.h"
#include "base/file_helpers.h"
#include "base/file_table.h"
#include "base/mem.h"
#include "base/state_reset.h"
#include "codec/common/codec_state.h"
#include "codec/common/crc32.h"
#include "codec/decode/lz_decoder.h"

namespace arq {
namespace {

constexpr size_t SCRATCH_SIZE = MAX_PATH_CHARS + 1;  // 254 bytes

constinit ArchiveSession session = {
    nullptr, false,   false,   false,   false,   false,   -1,
    -1,      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

void FreeJobs() {
    JobSpec* job = session.jobs;
    while (job != nullptr) {
        JobSpec* next = job->next;
        MemFree(job->pattern);
        MemFree(job->destination);
        MemFree(job);
        job = next;
    }
    session.jobs = nullptr;
}

// A password is a secret: its bytes do not linger in freed memory.
void FreePassword() {
    if (session.password != nullptr) {
        volatile char* p = session.password;
        while (*p != '\0') *p++ = '\0';
        MemFree(session.password);
        session.password = nullptr;
    }
}

void FreeString(char*& text) {
    MemFree(text);
    text = nullptr;
}

void ClearFlags() {
    session.archiveHandle = -1;
    session.tempHandle = -1;
    session.changed = false;
    session.ready = false;
    session.readOnly = false;
    session.keepStoredDirectories = false;
    session.keepPaths = false;
}

void ResetSession() {
    // The file table forgets its own streams; only what this file allocated
    // is released here.
    FreeJobs();
    FreePassword();
    FreeString(session.archiveName);
    FreeString(session.tempName);
    FreeString(session.tempDirectory);
    ClearFlags();
    session.progressHook = nullptr;
    session.progressContext = nullptr;
}

const bool registered = RegisterReset(ResetSession);

bool SessionOpen() {
    return session.ready || session.archiveName != nullptr ||
           FileHandleValid(session.archiveHandle) || FileHandleValid(session.tempHandle);
}

// Undoes a failed open: nothing stays allocated or open.
int16_t FailOpen(int16_t result, char* scratch) {
    if (FileHandleValid(session.tempHandle)) FileClose(session.tempHandle);
    if (FileHandleValid(session.archiveHandle)) FileClose(session.archiveHandle);
    if (session.tempName != nullptr) FileDelete(session.tempName);
    MemFree(scratch);
    FreeString(session.tempName);
    FreeString(session.archiveName);
    ClearFlags();
    return result;
}

// The temporary output archive of a writable session, exclusively created in
// the preset directory (unless the archive is on a removable drive) or beside
// the archive.
int16_t OpenTempArchive(const char* archiveDirectory) {
    if (session.tempDirectory != nullptr && !IsRemovableDrive(DriveOfPath(session.archiveName))) {
        int16_t handle = MakeTempFile(session.tempDirectory, TEMP_PREFIX, &session.tempName);
        if (handle >= 0) return handle;
        FreeString(session.tempName);
        FreeString(session.tempDirectory);
    }
    int16_t handle = MakeTempFile(archiveDirectory, TEMP_PREFIX, &session.tempName);
    if (handle < 0) FreeString(session.tempName);
    return handle;
}

}  // namespace

ArchiveSession& Session() {
    return session;
}

void ReportProgress(const ArqProgress& progress) {
    if (session.progressHook != nullptr) session.progressHook(&progress, session.progressContext);
}

void TrimTrailingSpaces(char* name) {
    size_t length = std::strlen(name);
    while (length > 0 && name[length - 1] == ' ') name[--length] = '\0';
}

JobSpec* AppendJob() {
    auto* job = static_cast<JobSpec*>(MemAllocZero(sizeof(JobSpec)));
    if (job == nullptr) return nullptr;
    JobSpec** link = &session.jobs;
    while (*link != nullptr) link = &(*link)->next;
    *link = job;
    return job;
}

int16_t QueueJob(const char* pattern, const char* destination, JobOperation operation) {
    if (pattern == nullptr || destination == nullptr) return ARQ_BAD_ARGUMENT;
    if (!session.ready) return ARQ_BAD_ARCHIVE;
    if (CheckPattern(pattern) < 0) return ARQ_BAD_ARGUMENT;

    // Everything the job holds is allocated before it is linked, so a failure
    // leaves the queue as it was.
    char* patternCopy = DuplicateString(pattern);
    char* destinationCopy = DuplicateString(destination, 1);
    if (patternCopy == nullptr || destinationCopy == nullptr) {
        MemFree(patternCopy);
        MemFree(destinationCopy);
        return ARQ_NO_MEMORY;
    }
    UpperCase(patternCopy);
    UpperCase(destinationCopy);
    size_t length = std::strlen(destinationCopy);
    if (length > 0 && destinationCopy[length - 1] != ':' && destinationCopy[length - 1] != '\\') {
        destinationCopy[length] = '\\';
        destinationCopy[length + 1] = '\0';
    }
    JobSpec* job = AppendJob();
    if (job == nullptr) {
        MemFree(patternCopy);
        MemFree(destinationCopy);
        return ARQ_NO_MEMORY;
    }
    job->pattern = patternCopy;
    job->destination = destinationCopy;
    job->operation = operation;
    return ARQ_OK;
}

void ArqInit() {
    // A failure here shows again, as ARQ_NO_MEMORY, at the first operation
    // that needs the table.
    CrcBuildTable();
    FreePassword();
    Codec().scrambling = false;
}

int16_t ArqOpen(char* name, uint16_t flags) {
    if (name == nullptr) return ARQ_BAD_ARGUMENT;
    if (session.ready) return ARQ_ALREADY_OPEN;
    // The archive's directory is worked on in a buffer of 254 bytes; a longer
    // name is refused rather than cut.
    size_t length = std::strlen(name);
    if (length == 0 || length > MAX_PATH_CHARS) return ARQ_BAD_ARGUMENT;

    session.archiveName = static_cast<char*>(MemAlloc(length + 5));
    auto* scratch = static_cast<char*>(MemAlloc(SCRATCH_SIZE));
    if (session.archiveName == nullptr || scratch == nullptr)
        return FailOpen(ARQ_NO_MEMORY, scratch);

    UpperCase(name);
    FreeJobs();
    std::memcpy(session.archiveName, name, length + 1);
    TrimTrailingSpaces(session.archiveName);
    if (session.archiveName[0] == '\0') return FailOpen(ARQ_BAD_ARGUMENT, scratch);
    if (!HasExtension(session.archiveName))
        BoundedAppend(session.archiveName, length + 5, ARCHIVE_EXTENSION);

    session.keepStoredDirectories = (flags & ARQ_OPEN_RECURSE) != 0;
    session.readOnly = (flags & ARQ_OPEN_READ_ONLY) != 0;
    session.keepPaths = (flags & ARQ_OPEN_KEEP_PATHS) != 0;

    // A directory opens as a stream on some systems but is never an archive.
    if (IsDirectory(session.archiveName)) return FailOpen(ARQ_FILE_ERROR, scratch);
    uint16_t mode = session.readOnly ? OPEN_READ : (OPEN_READ | OPEN_WRITE | OPEN_APPEND);
    session.archiveHandle = FileOpen(session.archiveName, mode);
    if (session.archiveHandle < 0) return FailOpen(ARQ_FILE_ERROR, scratch);

    BoundedCopy(scratch, SCRATCH_SIZE, name);
    CutToDirectory(scratch);
    session.changed = false;

    if (!session.readOnly) {
        session.tempHandle = OpenTempArchive(scratch);
        if (session.tempHandle < 0) return FailOpen(ARQ_TEMP_FILE_ERROR, scratch);
        // A copy buffer must be had for the pass; find out now.
        int16_t copied = CopyBytes(session.archiveHandle, session.tempHandle, 0);
        if (copied < 0) {
            FreeString(session.tempDirectory);
            return FailOpen(copied, scratch);
        }
    }

    FreeJobs();
    MemFree(scratch);
    session.ready = true;
    return ARQ_OK;
}

int16_t ArqAddJob(const char* pattern, const char* destination) {
    return QueueJob(pattern, destination, JobOperation::Extract);
}

int16_t ArqAddTestJob(const char* pattern) {
    return QueueJob(pattern, "", JobOperation::Test);
}

int16_t ArqSetPassword(const char* password) {
    FreePassword();
    if (password == nullptr || password[0] == '\0') return ARQ_OK;
    session.password = DuplicateString(password);
    return session.password != nullptr ? ARQ_OK : ARQ_NO_MEMORY;
}

void ArqSetProgressHook(ArqProgressHook hook, void* context) {
    session.progressHook = hook;
    session.progressContext = context;
}

int16_t ArqClose() {
    int16_t result = ARQ_OK;
    bool writable = !session.readOnly && session.tempName != nullptr;
    // The commit takes over both handles: it closes them itself, checked.
    if (session.changed) result = CommitTempArchive();
    if (FileHandleValid(session.archiveHandle)) FileClose(session.archiveHandle);
    if (FileHandleValid(session.tempHandle)) FileClose(session.tempHandle);
    if (!session.changed && writable && session.tempName != nullptr) FileDelete(session.tempName);
    // An archive without entries does not stay on disk.
    if (session.archiveName != nullptr && FileSize(session.archiveName) == 0)
        FileDelete(session.archiveName);
    if (session.tempName != nullptr) {
        if (FileExists(session.tempName)) FileDelete(session.tempName);
        FreeString(session.tempName);
    }
    FreeString(session.archiveName);
    FreeString(session.tempDirectory);
    FreeJobs();
    ClearFlags();
    return result;
}

int16_t ArqShutdown() {
    // A session the caller left open (the launcher does so after a failure)
    // is closed without a commit, so no file stays open or half written.
    if (SessionOpen()) {
        session.changed = false;
        ArqClose();
    }
    CrcFreeTable();
    FreePassword();
    FreeDecodeTables();
    FreeString(session.tempDirectory);
    session.progressHook = nullptr;
    session.progressContext = nullptr;
    return ARQ_OK;
}

}  // namespace arq
