// The one archive session: opening an archive (and, for a writable session,
// its lock and its temporary output archive), the job queue, the settings a
// caller may give (password, progress hook, extract mode and sink), closing
// with or without a commit, and the library's start and end. The state lives
// here alone, reached via Session().
#include "archive/session/session.h"

#include <cstring>

#include "archive/common/wildcard.h"
#include "archive/write/walker.h"
#include "archive/write/writing_side.h"
#include "base/abort_request.h"
#include "base/bounded_string.h"
#include "base/file_helpers.h"
#include "base/file_table.h"
#include "base/mem.h"
#include "base/state_reset.h"
#include "codec/common/crc32.h"

namespace arq {
namespace {

// The archive name's directory part: 4081 bytes on POSIX, 254 on Windows.
constexpr size_t SCRATCH_SIZE = MAX_PATH_CHARS + 1;

constinit ArchiveSession session = [] {
    ArchiveSession start{};
    start.archiveHandle = -1;
    start.tempHandle = -1;
    return start;
}();

// How often a writer that got the lock finds that the name has come to mean
// another file (a writer before it committed) and starts again, before it
// gives up as if the archive were busy.
constexpr int LOCK_ATTEMPTS = 10000;

void FreeJobs() {
    JobSpec* job = session.jobs;
    while (job != nullptr) {
        JobSpec* next = job->next;
        MemFree(job->pattern);
        MemFree(job->casePattern);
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

// Back to the start: files are replaced, no sink.
void ResetExtractSettings() {
    session.extractMode = ARQ_EXTRACT_REPLACE;
    session.extractSink = nullptr;
    session.extractSinkContext = nullptr;
}

void CloseDirectories() {
    if (session.tempDirectoryHandle != session.archiveDirectory)
        PlatDirClose(session.tempDirectoryHandle);
    PlatDirClose(session.archiveDirectory);
    session.tempDirectoryHandle = nullptr;
    session.archiveDirectory = nullptr;
}

void ClearFlags() {
    session.archiveHandle = -1;
    session.tempHandle = -1;
    session.archiveId = PlatFileId{0, 0};
    session.tempId = PlatFileId{0, 0};
    PlatUnlock(session.lock);
    session.lock = nullptr;
    session.changed = false;
    session.ready = false;
    session.readOnly = false;
    session.fromReader = false;
    session.keepStoredDirectories = false;
    session.keepPaths = false;
    session.keepCase = false;
    session.lowerCase = false;
    session.includeHidden = false;
    session.shellPatterns = false;
}

void ResetSession() {
    // The file table forgets its own streams; only what this file allocated
    // is released here.
    FreeJobs();
    FreePassword();
    FreeString(session.archiveName);
    FreeString(session.tempName);
    FreeString(session.tempLeaf);
    FreeString(session.tempDirectory);
    CloseDirectories();
    ClearFlags();
    session.progressHook = nullptr;
    session.progressContext = nullptr;
    session.addFilter = nullptr;
    session.addFilterContext = nullptr;
    ResetExtractSettings();
}

const bool registered = RegisterReset(ResetSession);

bool SessionOpen() {
    return session.ready || session.archiveName != nullptr ||
           FileHandleValid(session.archiveHandle) || FileHandleValid(session.tempHandle);
}

// The directory part of the archive's name, as given, into a buffer of
// SCRATCH_SIZE bytes: "" for none, else ending in a separator or the drive's
// ':'. It always fits: the name was at most MAX_PATH_CHARS long before an
// extension was appended to its last component.
char* CopyArchiveDirectory(char* buffer) {
    auto length = static_cast<size_t>(ArchiveLeaf() - session.archiveName);
    std::memcpy(buffer, session.archiveName, length);
    buffer[length] = '\0';
    return buffer;
}

// Opens the directory that text (a directory part as above, or a directory
// name) stands for; "" and a bare drive mean the current directory.
PlatDir* OpenDirectory(const char* text) {
    size_t length = std::strlen(text);
    if (length != 0 && text[length - 1] != ':') return PlatDirOpen(text);
    char path[MAX_PATH_CHARS + 3];
    if (!BoundedCopy(path, sizeof path, text) || !BoundedAppend(path, sizeof path, "."))
        return nullptr;
    return PlatDirOpen(path);
}

// An archive without entries does not stay on disk: the file this session
// opened is removed when it is empty, but only while this session holds its
// lock (a read-only session takes it now, and leaves a file that a writer
// holds alone) and only while the name still means that file.
void RemoveArchiveIfEmpty() {
    if (session.fromReader) return;
    StatRecord record{};
    if (FileStatHandle(session.archiveHandle, &record) != ARQ_OK || record.size != 0) return;
    if (session.lock == nullptr && FileLock(session.archiveHandle, false, &session.lock) != ARQ_OK)
        return;
    if (session.archiveDirectory == nullptr) {
        char directory[SCRATCH_SIZE];
        session.archiveDirectory = OpenDirectory(CopyArchiveDirectory(directory));
        if (session.archiveDirectory == nullptr) return;
    }
    PlatDeleteOwnAt(session.archiveDirectory, ArchiveLeaf(), &session.archiveId);
}

// Undoes a failed open: nothing stays allocated or open, and an archive file
// that holds nothing (one the open made, say) goes again.
int16_t FailOpen(int16_t result, char* scratch) {
    DiscardTempArchive();
    if (session.lock != nullptr) RemoveArchiveIfEmpty();
    if (FileHandleValid(session.archiveHandle)) FileClose(session.archiveHandle);
    CloseDirectories();
    MemFree(scratch);
    FreeString(session.archiveName);
    ClearFlags();
    return result;
}

// Opens the archive of a writable session and takes its lock. A writer that
// held it before may have committed in the meantime, renaming its new archive
// over the name: the file locked is then no longer the archive, so the name
// is opened and locked again until the two agree. A missing archive is
// created empty; two writers creating it at once open the same new file.
int16_t OpenLockedArchive(bool wait) {
    for (int attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
        int16_t handle = FileOpen(session.archiveName, OPEN_READ | OPEN_WRITE | OPEN_APPEND);
        if (handle < 0) return ARQ_FILE_ERROR;
        PlatLock* lock = nullptr;
        int16_t locked = FileLock(handle, wait, &lock);
        PlatFileId id{};
        if (locked == ARQ_OK && FileIdentify(handle, &id) != ARQ_OK) locked = ARQ_FILE_ERROR;
        if (locked == ARQ_OK && ArchiveNameMeans(id)) {
            session.archiveHandle = handle;
            session.archiveId = id;
            session.lock = lock;
            return ARQ_OK;
        }
        PlatUnlock(lock);
        FileClose(handle);
        if (locked != ARQ_OK)
            return locked == ARQ_ARCHIVE_BUSY || locked == ARQ_ABORTED
                       ? locked
                       : static_cast<int16_t>(ARQ_FILE_ERROR);
    }
    return ARQ_ARCHIVE_BUSY;
}

// Makes the temporary archive in dir, which directory (as given, "" for the
// current one) names: exclusively created, its id taken at once, its full
// name kept for the add phase (which never adds it) and for a rename into
// another directory.
int16_t MakeTempArchiveIn(PlatDir* dir, const char* directory) {
    char* leaf = nullptr;
    int16_t handle = MakeTempFileAt(dir, TEMP_PREFIX, &leaf);
    if (handle < 0) {
        MemFree(leaf);
        return handle;
    }
    size_t length = std::strlen(directory);
    bool separator = length != 0 && !IsSeparator(directory[length - 1], Separators::GivenWithDrive);
    auto* full = static_cast<char*>(MemAlloc(MAX_TEMP_NAME + 1));
    bool named = full != nullptr && BoundedCopy(full, MAX_TEMP_NAME + 1, directory) &&
                 (!separator || BoundedAppend(full, MAX_TEMP_NAME + 1, "\\")) &&
                 BoundedAppend(full, MAX_TEMP_NAME + 1, leaf);
    PlatFileId id{};
    bool known = FileIdentify(handle, &id) == ARQ_OK;
    if (!named || !known) {
        FileClose(handle);
        // Removed only when it is known to be the file just made.
        if (known) PlatDeleteOwnAt(dir, leaf, &id);
        MemFree(full);
        MemFree(leaf);
        return ARQ_TEMP_FILE_ERROR;
    }
    session.tempName = full;
    session.tempLeaf = leaf;
    session.tempId = id;
    session.tempDirectoryHandle = dir;
    return handle;
}

// The temporary output archive of a writable session, exclusively created in
// the preset directory (unless the archive is on a removable drive) or beside
// the archive.
int16_t OpenTempArchive(const char* archiveDirectory) {
    if (session.tempDirectory != nullptr && !IsRemovableDrive(DriveOfPath(session.archiveName))) {
        PlatDir* dir = OpenDirectory(session.tempDirectory);
        int16_t handle = dir != nullptr ? MakeTempArchiveIn(dir, session.tempDirectory)
                                        : static_cast<int16_t>(ARQ_TEMP_FILE_ERROR);
        if (handle >= 0) return handle;
        PlatDirClose(dir);
        FreeString(session.tempDirectory);
    }
    return MakeTempArchiveIn(session.archiveDirectory, archiveDirectory);
}

void TakeOpenFlags(uint16_t flags) {
    session.keepStoredDirectories = (flags & ARQ_OPEN_RECURSE) != 0;
    session.readOnly = (flags & ARQ_OPEN_READ_ONLY) != 0;
    session.keepPaths = (flags & ARQ_OPEN_KEEP_PATHS) != 0;
    session.keepCase = (flags & ARQ_OPEN_KEEP_CASE) != 0;
    session.lowerCase = (flags & ARQ_OPEN_LOWER_CASE) != 0;
    session.includeHidden = (flags & ARQ_OPEN_HIDDEN) != 0;
    session.shellPatterns = (flags & ARQ_OPEN_SHELL_PATTERNS) != 0;
}

}  // namespace

ArchiveSession& Session() {
    return session;
}

void ReportProgress(const ArqProgress& progress) {
    if (session.progressHook != nullptr) session.progressHook(&progress, session.progressContext);
}

const char* ArchiveLeaf() {
    return NamePartOf(session.archiveName, Separators::GivenWithDrive);
}

bool ArchiveNameMeans(const PlatFileId& id) {
    int16_t handle = FileOpen(session.archiveName, OPEN_READ);
    if (handle < 0) return false;
    PlatFileId now{};
    bool same = FileIdentify(handle, &now) == ARQ_OK && SameFile(now, id);
    FileClose(handle);
    return same;
}

void ForgetTempArchive() {
    FreeString(session.tempName);
    FreeString(session.tempLeaf);
}

void DiscardTempArchive() {
    if (FileHandleValid(session.tempHandle)) FileClose(session.tempHandle);
    session.tempHandle = -1;
    if (session.tempLeaf != nullptr && session.tempDirectoryHandle != nullptr)
        PlatDeleteOwnAt(session.tempDirectoryHandle, session.tempLeaf, &session.tempId);
    ForgetTempArchive();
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
    // A walk's directory search keeps the classic matcher whatever the
    // session's patterns are.
    bool shell = session.shellPatterns && operation != JobOperation::Add;
    if ((shell ? CheckShellPattern(pattern) : CheckPattern(pattern)) < 0) return ARQ_BAD_ARGUMENT;

    // Everything the job holds is allocated before it is linked, so a failure
    // leaves the queue as it was.
    // A walk names host paths: its pattern is kept as given, so that the
    // directories it reads are the caller's, whatever the session's case.
    bool keepGiven = session.keepCase || operation == JobOperation::Add;
    char* patternCopy = DuplicateString(pattern);
    char* casePattern = keepGiven ? DuplicateString(pattern) : nullptr;
    char* destinationCopy = DuplicateString(destination, 1);
    if (patternCopy == nullptr || destinationCopy == nullptr ||
        (keepGiven && casePattern == nullptr)) {
        MemFree(patternCopy);
        MemFree(casePattern);
        MemFree(destinationCopy);
        return ARQ_NO_MEMORY;
    }
    // Patterns match stored names ignoring case. The destination is a host
    // path and stays as spelled: the directories an extraction makes for it
    // are named as the caller named them.
    UpperCase(patternCopy);
    size_t length = std::strlen(destinationCopy);
    if (length > 0 && destinationCopy[length - 1] != ':' && destinationCopy[length - 1] != '\\') {
        destinationCopy[length] = '\\';
        destinationCopy[length + 1] = '\0';
    }
    JobSpec* job = AppendJob();
    if (job == nullptr) {
        MemFree(patternCopy);
        MemFree(casePattern);
        MemFree(destinationCopy);
        return ARQ_NO_MEMORY;
    }
    job->pattern = patternCopy;
    job->casePattern = casePattern;
    job->destination = destinationCopy;
    job->operation = operation;
    return ARQ_OK;
}

namespace {

// Add and delete jobs change the archive, so a read-only session refuses them
// instead of queueing jobs that would never run.
int16_t QueueWritingJob(const char* pattern, JobOperation operation) {
    if (pattern == nullptr) return ARQ_BAD_ARGUMENT;
    if (!session.ready) return ARQ_BAD_ARCHIVE;
    if (session.readOnly) return ARQ_BAD_ARGUMENT;
    return QueueJob(pattern, "", operation);
}

}  // namespace

namespace {

// True when the walk of pattern finds a file an add would take, looked up
// the way the pass will look it up.
bool WalkFindsFile(const char* pattern) {
    ExactNamesScope exact(session.keepCase);
    if (WalkStart(pattern, session.keepCase, session.includeHidden) != ARQ_OK) return false;
    bool found = WalkNext() != nullptr;
    WalkEnd();
    return found;
}

}  // namespace

// A pattern without wildcards names one file: when there is none, the caller
// hears so now rather than from a pass that adds nothing. A pattern that
// finds nothing stays a job that adds nothing.
int16_t QueueWalkJob(const char* pattern) {
    if (pattern != nullptr && !WalkPatternFits(pattern)) return ARQ_BAD_ARGUMENT;
    if (pattern != nullptr && session.ready && !session.readOnly && !HasWildcards(pattern) &&
        CheckPattern(pattern) >= 0 && !WalkFindsFile(pattern))
        return ARQ_NO_SUCH_FILE;
    return QueueWritingJob(pattern, JobOperation::Add);
}

int16_t QueueDeleteJob(const char* pattern) {
    return QueueWritingJob(pattern, JobOperation::Delete);
}

int16_t SetTempDirectory(const char* directory) {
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

void StartLibrary() {
    // A failure here shows again, as ARQ_NO_MEMORY, at the first operation
    // that needs the table.
    CrcBuildTable();
    FreePassword();
    ResetExtractSettings();
    ClearAbortRequest();
}

int16_t OpenNamedArchive(const char* name, uint16_t flags) {
    if (name == nullptr) return ARQ_BAD_ARGUMENT;
    if (session.ready) return ARQ_ALREADY_OPEN;
    // A request that stopped the last session does not stop this one.
    ClearAbortRequest();
    // The archive's directory is worked on in a buffer of SCRATCH_SIZE bytes
    // (the host's directory path and its NUL); a longer name is refused
    // rather than cut.
    size_t length = std::strlen(name);
    if (length == 0 || length > MAX_PATH_CHARS) return ARQ_BAD_ARGUMENT;

    session.archiveName = static_cast<char*>(MemAlloc(length + 5));
    auto* scratch = static_cast<char*>(MemAlloc(SCRATCH_SIZE));
    if (session.archiveName == nullptr || scratch == nullptr)
        return FailOpen(ARQ_NO_MEMORY, scratch);

    // The caller's string is never written, and the archive is named as
    // spelled: the host's lookup still finds an existing file of another
    // case, and a new one is made in the caller's spelling.
    FreeJobs();
    std::memcpy(session.archiveName, name, length + 1);
    TrimTrailingSpaces(session.archiveName);
    if (session.archiveName[0] == '\0') return FailOpen(ARQ_BAD_ARGUMENT, scratch);
    if ((flags & ARQ_OPEN_AS_NAMED) == 0 && !HasExtension(session.archiveName))
        BoundedAppend(session.archiveName, length + 5, ARCHIVE_EXTENSION);

    TakeOpenFlags(flags);

    // A directory opens as a stream on some systems but is never an archive.
    if (IsDirectory(session.archiveName)) return FailOpen(ARQ_FILE_ERROR, scratch);
    if (session.readOnly) {
        session.archiveHandle = FileOpen(session.archiveName, OPEN_READ);
        if (session.archiveHandle < 0) return FailOpen(ARQ_FILE_ERROR, scratch);
        if (FileIdentify(session.archiveHandle, &session.archiveId) != ARQ_OK)
            return FailOpen(ARQ_FILE_ERROR, scratch);
    } else {
        // The directory first: the archive's name is then resolved from it,
        // and the temporary archive, the rename and any removal all happen
        // in that one directory, whatever its path comes to mean.
        const char* directory = CopyArchiveDirectory(scratch);
        session.archiveDirectory = OpenDirectory(directory);
        int16_t opened = session.archiveDirectory != nullptr
                             ? OpenLockedArchive((flags & ARQ_OPEN_WAIT) != 0)
                             : static_cast<int16_t>(ARQ_FILE_ERROR);
        if (opened == ARQ_OK) {
            session.tempHandle = OpenTempArchive(directory);
            if (session.tempHandle < 0) opened = ARQ_TEMP_FILE_ERROR;
        }
        if (opened != ARQ_OK) return FailOpen(opened, scratch);
        // A copy buffer must be had for the pass; find out now.
        int16_t copied = CopyBytes(session.archiveHandle, session.tempHandle, 0);
        if (copied < 0) {
            FreeString(session.tempDirectory);
            return FailOpen(copied, scratch);
        }
    }
    session.changed = false;

    FreeJobs();
    MemFree(scratch);
    session.ready = true;
    return ARQ_OK;
}

// A reader's session reads only: there is no file to lock, rewrite or
// remove, and the name is the caller's, kept for what refers to the archive
// by name (a temporary name the add phase would leave alone; it never runs).
int16_t OpenReaderArchive(const ArqReader* reader, const char* shownName, uint16_t flags) {
    if (reader == nullptr || reader->read == nullptr || reader->seek == nullptr ||
        reader->size > ARQ_MAX_ARCHIVE_SIZE)
        return ARQ_BAD_ARGUMENT;
    if ((flags & ARQ_OPEN_READ_ONLY) == 0) return ARQ_BAD_ARGUMENT;
    if (session.ready) return ARQ_ALREADY_OPEN;
    ClearAbortRequest();
    FreeJobs();
    session.archiveName = DuplicateString(shownName != nullptr ? shownName : "");
    if (session.archiveName == nullptr) return FailOpen(ARQ_NO_MEMORY, nullptr);
    TakeOpenFlags(flags);
    session.fromReader = true;
    session.archiveHandle = FileAdoptReader(reader, session.archiveName);
    if (session.archiveHandle < 0) return FailOpen(session.archiveHandle, nullptr);
    session.changed = false;
    session.ready = true;
    return ARQ_OK;
}

int16_t SetSessionPassword(const char* password) {
    FreePassword();
    if (password == nullptr || password[0] == '\0') return ARQ_OK;
    session.password = DuplicateString(password);
    return session.password != nullptr ? ARQ_OK : ARQ_NO_MEMORY;
}

bool ExactEntryNames(uint16_t hostSystem) {
    return session.keepCase && hostSystem == HOST_CASE_KEEPING;
}

void SetAddFilter(ArqAddFilter filter, void* context) {
    session.addFilter = filter;
    session.addFilterContext = context;
}

int16_t SetExtractMode(uint16_t mode) {
    if (mode != ARQ_EXTRACT_REPLACE && mode != ARQ_EXTRACT_KEEP_EXISTING &&
        mode != ARQ_EXTRACT_NEWER && mode != ARQ_EXTRACT_OVERWRITE)
        return ARQ_BAD_ARGUMENT;
    session.extractMode = mode;
    return ARQ_OK;
}

void SetExtractSink(ArqDataSink sink, void* context) {
    session.extractSink = sink;
    session.extractSinkContext = sink != nullptr ? context : nullptr;
}

void SetProgressHook(ArqProgressHook hook, void* context) {
    session.progressHook = hook;
    session.progressContext = context;
}

int16_t CloseSession() {
    int16_t result = ARQ_OK;
    // The commit takes over the temporary archive; the archive stays locked
    // until the end of the close.
    if (session.changed)
        result = CommitTempArchive();
    else
        DiscardTempArchive();
    if (FileHandleValid(session.archiveHandle)) {
        RemoveArchiveIfEmpty();
        FileClose(session.archiveHandle);
    }
    CloseDirectories();
    FreeString(session.archiveName);
    FreeString(session.tempDirectory);
    FreeJobs();
    ForgetListedFiles();
    ClearFlags();
    ResetExtractSettings();
    return result;
}

int16_t ShutdownLibrary() {
    // A session the caller left open (the launcher does so after a failure)
    // is closed without a commit, so no file stays open or half written.
    if (SessionOpen()) {
        session.changed = false;
        CloseSession();
    }
    CrcFreeTable();
    FreePassword();
    FreeString(session.tempDirectory);
    session.progressHook = nullptr;
    session.progressContext = nullptr;
    session.addFilter = nullptr;
    session.addFilterContext = nullptr;
    ResetExtractSettings();
    return ARQ_OK;
}

}  // namespace arq
