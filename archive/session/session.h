// The one archive session: its state, its job list and the library-wide
// settings the session interface sets. Owned by session.cpp.
#ifndef ARQ_ARCHIVE_SESSION_H
#define ARQ_ARCHIVE_SESSION_H

#include "base/internal.h"

namespace arq {

constexpr uint16_t JOB_DONE = 0;
constexpr uint16_t JOB_ADD = 1;
constexpr uint16_t JOB_DELETE = 2;
constexpr uint16_t JOB_EXTRACT = 3;
constexpr uint16_t JOB_TEST = 4;  // like extract, into a temporary file that is removed

constexpr const char* ARCHIVE_EXTENSION = ARQ_DEFAULT_EXTENSION;

struct JobSpec {
    char* pattern;
    char* destination;
    uint16_t operation;
    JobSpec* next;
};

struct ArchiveSession {
    char* tempDirectory;
    uint16_t ready;
    uint16_t changed;
    uint16_t readOnly;
    uint16_t recurse;
    uint16_t keepPaths;
    int16_t archiveHandle;
    int16_t tempHandle;
    char* archiveName;
    char* tempName;
    JobSpec* jobs;
    char* password;
    ArqProgressHook progressHook;
    void* progressContext;
};

ArchiveSession& Session();

JobSpec* AppendJob();
void TrimTrailingSpaces(char* name);

// Queues one job of any operation with copies of its strings (the destination
// upper-cased and ending in '\' unless empty or ending in ':'); the job is
// linked only once everything it holds has been allocated. Returns ARQ_OK,
// ARQ_BAD_ARGUMENT (null string, pattern failing the syntax check),
// ARQ_BAD_ARCHIVE (session not ready) or ARQ_NO_MEMORY (nothing queued).
int16_t QueueJob(const char* pattern, const char* destination, uint16_t operation);

// Reports one progress event to the caller's hook, if one is set.
void ReportProgress(const ArqProgress& progress);

}  // namespace arq

#endif
