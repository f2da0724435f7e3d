// The library's front door: every function of the session interface in
// <arq.h>, each handing its work to the part of the library that does it.
// What a function promises is documented in the header; the work and its
// checks live behind the internal names called here.
#include "archive/session/session.h"
#include "archive/write/entry_naming.h"
#include "archive/write/writing_side.h"
#include "base/abort_request.h"
#include "base/file_helpers.h"

namespace arq {

// Passes public calls on to internal functions and hands their answers back unchanged. State is
// kept in the one session behind these calls, so their order matters: a temporary directory must
// be set before ArqOpen, jobs can be queued only once an open has succeeded, and ArqClose commits
// a changed archive and drops the queue.
const char* ArqResultName(int16_t code) {
    return ResultCodeName(code);
}

const char* ArqVersion() {
    return ARQ_VERSION_STRING;
}

// Also clears the password, extract mode and sink, so these must be set after this call.
void ArqInit() {
    StartLibrary();
}

int16_t ArqOpen(const char* name, uint16_t flags) {
    return OpenNamedArchive(name, flags);
}

int16_t ArqOpenReader(const ArqReader* reader, const char* shownName, uint16_t flags) {
    return OpenReaderArchive(reader, shownName, flags);
}

int16_t ArqAddJob(const char* pattern, const char* destination) {
    return QueueJob(pattern, destination, JobOperation::Extract);
}

int16_t ArqAddTestJob(const char* pattern) {
    // The destination is empty rather than null because QueueJob refuses null with
    // ARQ_BAD_ARGUMENT.
    return QueueJob(pattern, "", JobOperation::Test);
}

int16_t ArqAddFileJob(const char* pattern) {
    return QueueWalkJob(pattern);
}

int16_t ArqAddDeleteJob(const char* pattern) {
    return QueueDeleteJob(pattern);
}

int16_t ArqAddListedFile(const char* path, const char* storedName, const ArqFileId* seen,
                         uint16_t flags) {
    return ListFileToAdd(path, storedName, seen, flags);
}

int16_t ArqExecute() {
    return RunExecutePass();
}

int16_t ArqListEntries(ArqEntryVisitor visit, void* context) {
    return ListArchiveEntries(visit, context);
}

int16_t ArqListSelected(ArqEntryVisitor visit, void* context) {
    return ListSelectedEntries(visit, context);
}

int16_t ArqClose() {
    return CloseSession();
}

int16_t ArqShutdown() {
    return ShutdownLibrary();
}

void ArqRequestAbort() {
    RequestAbort();
}

// The old password is wiped first, so after ARQ_NO_MEMORY none is set; null or an empty string
// just clears it.
int16_t ArqSetPassword(const char* password) {
    return SetSessionPassword(password);
}

// A close frees the directory, so it has to be given again before each open that should use it.
int16_t ArqSetTempDirectory(const char* directory) {
    return SetTempDirectory(directory);
}

int16_t ArqSetThreads(uint16_t count) {
    SetThreadCount(count);
    return ARQ_OK;
}

void ArqSetAddFilter(ArqAddFilter filter, void* context) {
    SetAddFilter(filter, context);
}

void ArqSetProgressHook(ArqProgressHook hook, void* context) {
    SetProgressHook(hook, context);
}

int16_t ArqSetExtractMode(uint16_t mode) {
    return SetExtractMode(mode);
}

void ArqSetExtractSink(ArqDataSink sink, void* context) {
    SetExtractSink(sink, context);
}

int16_t ArqPlanExtraction(ArqExtractPlan* plan) {
    return PlanExtraction(plan);
}

int16_t ArqStoredName(const char* path, const char* firstPath, uint16_t flags, char* name,
                      size_t size) {
    return StoredNameOf(path, firstPath, flags, name, size);
}

bool ArqHasExtension(const char* name) {
    // The null test must come first: && then answers false without calling HasExtension.
    return name != nullptr && HasExtension(name);
}

bool ArqIsTemporaryName(const char* name) {
    return IsTemporaryName(name);
}

}  // namespace arq
