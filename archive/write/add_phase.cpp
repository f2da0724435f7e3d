// The add phase of the execute pass: every file an add job's pattern finds
// becomes a new entry at the start of the temporary output archive. Also the
// state of one writing pass: the names it wrote (an add replaces exactly the
// old entries of those names) and the first failure, which forbids the commit.
#include <cstring>

#include "archive/common/hooks.h"
#include "archive/common/progress_events.h"
#include "archive/session/session.h"
#include "archive/write/entry_naming.h"
#include "archive/write/walker.h"
#include "archive/write/writing_side.h"
#include "base/bounded_string.h"
#include "base/file_helpers.h"
#include "base/file_table.h"
#include "base/mem.h"
#include "base/state_reset.h"

namespace arq {
namespace {

// One entry name the pass took for a file it found.
struct PassName {
    PassName* next;
    char* fullPath;  // canonical path of the file, null when it could not be had
    bool written;    // the entry is in the output (not a file that failed to open)
    char name[1];    // the entry name; the node is allocated to fit it
};

constexpr size_t NAME_BUCKETS = 256;

constinit PassName* passNames[NAME_BUCKETS] = {};
constinit int16_t passFailure = ARQ_OK;

char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameIgnoringCase(const char* a, const char* b) {
    for (; *a != '\0' && UpperAscii(*a) == UpperAscii(*b); ++a, ++b) {
    }
    return UpperAscii(*a) == UpperAscii(*b);
}

size_t BucketOf(const char* name) {
    uint32_t hash = 2166136261u;
    for (const char* p = name; *p != '\0'; ++p) hash = (hash ^ UpperAscii(*p)) * 16777619u;
    return hash % NAME_BUCKETS;
}

PassName* FindName(const char* name) {
    for (PassName* node = passNames[BucketOf(name)]; node != nullptr; node = node->next)
        if (SameIgnoringCase(node->name, name)) return node;
    return nullptr;
}

// Takes ownership of fullPath (freed with the node, or at once on failure).
bool RememberName(const char* name, char* fullPath, bool written) {
    size_t length = std::strlen(name);
    auto* node = static_cast<PassName*>(MemAllocZero(sizeof(PassName) + length));
    if (node == nullptr) {
        MemFree(fullPath);
        return false;
    }
    std::memcpy(node->name, name, length + 1);
    node->fullPath = fullPath;
    node->written = written;
    size_t bucket = BucketOf(name);
    node->next = passNames[bucket];
    passNames[bucket] = node;
    return true;
}

void FreeNames() {
    for (PassName*& head : passNames) {
        while (head != nullptr) {
            PassName* next = head->next;
            MemFree(head->fullPath);
            MemFree(head);
            head = next;
        }
    }
}

void ResetPassState() {
    FreeNames();
    passFailure = ARQ_OK;
}

const bool registered = RegisterReset(ResetPassState);

void Report(ArqProgressEvent event, const char* path, int16_t result, ArqSkipReason reason,
            const EntryRecord* record) {
    ReportProgress(EntryEvent(event, ARQ_KIND_ADD, path, record, result, reason));
}

// What one add job keeps while its files are added.
struct AddJob {
    const char* archiveFull;  // canonical paths of the files never to add
    const char* tempFull;
    char* baseDirectory;  // with stored directories: what added paths are relative to
    bool keepStoredDirectories;
    bool keepPaths;
};

bool NameFoundFile(const char* path, const char* fullPath, const AddJob& job, char* name) {
    return MakeEntryName(path, fullPath,
                         NamingRules{job.keepStoredDirectories, job.keepPaths, job.baseDirectory},
                         name);
}

enum class FileOutcome { Next, Stop };

// Adds one file the walk found. Failures that end the phase are noted in
// *failure and answered with Stop; a file that cannot be opened is reported,
// leaves ARQ_FILE_ERROR in *skipped and the phase goes on.
FileOutcome AddFoundFile(const char* path, AddJob& job, EntryRecord* record, int16_t* failure,
                         int16_t* skipped) {
    char* fullPath = FullPath(path);
    if (fullPath != nullptr &&
        (std::strcmp(fullPath, job.archiveFull) == 0 || std::strcmp(fullPath, job.tempFull) == 0)) {
        MemFree(fullPath);
        return FileOutcome::Next;
    }
    if (job.keepStoredDirectories && job.baseDirectory == nullptr && fullPath != nullptr) {
        job.baseDirectory = MakeBaseDirectory(fullPath);
        if (job.baseDirectory == nullptr) {
            MemFree(fullPath);
            *failure = ARQ_NO_MEMORY;
            Report(ARQ_EVENT_ENTRY_FAILED, path, *failure, ARQ_SKIP_NONE, nullptr);
            return FileOutcome::Stop;
        }
    }

    char name[ENTRY_NAME_SIZE];
    bool named = NameFoundFile(path, fullPath, job, name) && std::strlen(name) <= MAX_NAME_LENGTH;
    PassName* seen = named ? FindName(name) : nullptr;
    if (seen != nullptr && seen->fullPath != nullptr && fullPath != nullptr &&
        std::strcmp(seen->fullPath, fullPath) == 0) {
        MemFree(fullPath);  // the same file again: it is in the archive once
        return FileOutcome::Next;
    }
    if (!named || seen != nullptr) {
        // Too long for a header, or a second file under the same entry name
        // (names that differ only in case, or equal names from two directories).
        MemFree(fullPath);
        *failure = ARQ_BAD_ARGUMENT;
        Report(ARQ_EVENT_ENTRY_FAILED, path, *failure, ARQ_SKIP_NONE, nullptr);
        return FileOutcome::Stop;
    }

    int16_t in = fullPath != nullptr ? FileOpen(path, OPEN_READ) : static_cast<int16_t>(ARQ_FAILED);
    if (in < 0) {
        *skipped = ARQ_FILE_ERROR;
        Report(ARQ_EVENT_ENTRY_SKIPPED, path, ARQ_FILE_ERROR, ARQ_SKIP_CANNOT_OPEN, nullptr);
        if (!RememberName(name, fullPath, false)) {
            *failure = ARQ_NO_MEMORY;
            return FileOutcome::Stop;
        }
        return FileOutcome::Next;
    }

    std::memcpy(record->name, name, sizeof name);
    record->inHandle = in;
    record->outHandle = Session().tempHandle;
    record->versionMadeBy = LIBRARY_VERSION;
    record->versionNeeded = VERSION_NEEDED_DEFAULT;
    record->hostSystem = HOST_THIS;
    record->flags = 0;
    record->reserved = 0;
    int16_t probe = ProbeFile(path);
    if (probe == -1) record->flags |= FLAG_PROBE_MINUS_ONE;
    if (probe == 0) record->flags |= FLAG_PROBE_ZERO;

    int16_t result = AddEntry(record, path);
    FileClose(in);
    record->inHandle = -1;
    if (result != ARQ_OK) {
        MemFree(fullPath);
        *failure = result;
        Report(ARQ_EVENT_ENTRY_FAILED, path, result, ARQ_SKIP_NONE, record);
        return FileOutcome::Stop;
    }
    if (!RememberName(name, fullPath, true)) {
        *failure = ARQ_NO_MEMORY;
        return FileOutcome::Stop;
    }
    Report(ARQ_EVENT_ENTRY_DONE, path, ARQ_OK, ARQ_SKIP_NONE, record);
    return FileOutcome::Next;
}

}  // namespace

AddPhaseResult RunAddPhase(EntryRecord* record) {
    ResetPassState();
    ArchiveSession& session = Session();
    AddPhaseResult phase{false, ARQ_OK};
    bool anyAdd = false;
    for (JobSpec* job = session.jobs; job != nullptr; job = job->next) {
        if (job->operation == JobOperation::Add || job->operation == JobOperation::Delete)
            phase.rewrite = true;
        if (job->operation == JobOperation::Add) anyAdd = true;
    }
    if (!anyAdd) return phase;

    // The archive and its temporary archive are never added, whatever names
    // the walk finds them by: compared by canonical full path.
    AddJob addJob{};
    char* archiveFull = FullPath(session.archiveName);
    char* tempFull = FullPath(session.tempName);
    int16_t failure = ARQ_OK;
    int16_t skipped = ARQ_OK;
    if (archiveFull == nullptr || tempFull == nullptr) failure = ARQ_FILE_ERROR;
    // New entries go at the start of the temporary archive.
    if (failure == ARQ_OK && FileSeek(session.tempHandle, 0, 0) != 0) failure = ARQ_FILE_ERROR;
    addJob.archiveFull = archiveFull;
    addJob.tempFull = tempFull;
    addJob.keepStoredDirectories = session.keepStoredDirectories;
    addJob.keepPaths = session.keepPaths;

    for (JobSpec* job = session.jobs; job != nullptr; job = job->next) {
        if (job->operation != JobOperation::Add) continue;
        if (failure == ARQ_OK) {
            failure = WalkStart(job->pattern);
            while (failure == ARQ_OK) {
                const char* path = WalkNext();
                if (path == nullptr) break;
                if (AddFoundFile(path, addJob, record, &failure, &skipped) == FileOutcome::Stop)
                    break;
            }
        }
        session.changed = true;
        MemFree(addJob.baseDirectory);
        addJob.baseDirectory = nullptr;
        WalkEnd();
    }
    MemFree(archiveFull);
    MemFree(tempFull);
    phase.result = failure != ARQ_OK ? failure : skipped;
    NoteWritingFailure(phase.result);
    return phase;
}

bool AddedThisPass(const char* storedName) {
    if (storedName == nullptr) return false;
    const PassName* node = FindName(storedName);
    return node != nullptr && node->written;
}

void NoteWritingFailure(int16_t result) {
    if (passFailure == ARQ_OK && result < 0) passFailure = result;
}

int16_t WritingFailure() {
    return passFailure;
}

void EndWritingPass() {
    FreeNames();
}

}  // namespace arq
