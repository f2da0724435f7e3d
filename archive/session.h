// The one archive session: its state, its job list and the library-wide
// settings the session interface sets. Owned by session.cpp.
#ifndef ARQ_ARCHIVE_SESSION_H
#define ARQ_ARCHIVE_SESSION_H

#include "archive/base/internal.h"

namespace arq {

constexpr uint16_t JOB_DONE = 0;
constexpr uint16_t JOB_ADD = 1;
constexpr uint16_t JOB_DELETE = 2;
constexpr uint16_t JOB_EXTRACT = 3;
constexpr uint16_t JOB_TEST = 4;  // like extract, into a temporary file that is removed

constexpr const char* ARCHIVE_EXTENSION = ".arq";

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

// Reports one progress event to the caller's hook, if one is set.
void ReportProgress(const ArqProgress& progress);

}  // namespace arq

#endif
