// The one archive session: its state, its job list and the library-wide
// settings the session interface sets. Owned by session.cpp.
#ifndef ARQ_ARCHIVE_SESSION_H
#define ARQ_ARCHIVE_SESSION_H

#include "base/internal.h"
#include "platform/platform.h"

namespace arq {

// What a queued job does. With classic patterns an extract or test job whose
// pattern names one entry becomes Done after that entry.
enum class JobOperation : uint16_t {
    Done = 0,
    Add = 1,
    Delete = 2,
    Extract = 3,
    Test = 4,  // like extract, into a temporary file that is removed
};

constexpr const char* ARCHIVE_EXTENSION = ARQ_DEFAULT_EXTENSION;

struct JobSpec {
    char* pattern;      // upper-cased, for names matched ignoring case
    char* casePattern;  // keep-case sessions and add jobs: the pattern as given; else null
    char* destination;
    JobOperation operation;
    bool listed;  // the add job of the files ArqAddListedFile queued, not a walk
    JobSpec* next;
};

struct ArchiveSession {
    char* tempDirectory;
    bool ready;     // opened and not yet executed: jobs may be queued and run
    bool changed;   // the pass wrote a new archive; the close puts it in place
    bool readOnly;  // ARQ_OPEN_READ_ONLY: no temporary archive, no add or delete
    // Opened by ArqOpenReader: archiveHandle reads through the caller's
    // reader, and there is no file of the session's own to lock or remove.
    bool fromReader;
    // ARQ_OPEN_RECURSE: entries keep their stored directories. Extraction
    // writes below the destination under the whole stored name, added files
    // are stored under their path relative to the current directory (their
    // own directory when they lie outside it), and a pattern without a
    // directory part is matched against the file-name part of each stored
    // name. No walk goes into subdirectories.
    bool keepStoredDirectories;
    bool keepPaths;      // ARQ_OPEN_KEEP_PATHS: added files keep the walk's names as given
    bool keepCase;       // ARQ_OPEN_KEEP_CASE
    bool lowerCase;      // ARQ_OPEN_LOWER_CASE
    bool includeHidden;  // ARQ_OPEN_HIDDEN
    bool shellPatterns;  // ARQ_OPEN_SHELL_PATTERNS: jobs select by the shell-style matcher
    int16_t archiveHandle;
    int16_t tempHandle;
    char* archiveName;
    char* tempName;  // the temporary archive's full name (what the add phase never adds)
    // A writable session holds the lock of the file archiveHandle is open on
    // from ArqOpen to ArqClose, and works in the archive's directory and the
    // temporary archive's through handles opened once. The ids tell the files
    // this session opened apart from whatever their names come to mean: a
    // file is removed only while its name still means the file of that id.
    PlatDir* archiveDirectory;
    PlatDir* tempDirectoryHandle;  // the same handle as archiveDirectory beside the archive
    char* tempLeaf;                // the temporary archive's name in tempDirectoryHandle
    PlatFileId archiveId;
    PlatFileId tempId;
    PlatLock* lock;  // the archive's lock, held from the open to the end of the close
    JobSpec* jobs;
    char* password;
    ArqProgressHook progressHook;
    void* progressContext;
    ArqAddFilter addFilter;
    void* addFilterContext;
    // Extraction settings (ArqSetExtractMode, ArqSetExtractSink), reset by
    // ArqInit, ArqClose and ArqShutdown.
    uint16_t extractMode;
    ArqDataSink extractSink;
    void* extractSinkContext;
};

// True when the names of an entry of host hostSystem are compared and looked
// up exactly in this session.
bool ExactEntryNames(uint16_t hostSystem);

ArchiveSession& Session();

JobSpec* AppendJob();
void TrimTrailingSpaces(char* name);

// Queues one job of any operation with copies of its strings (the destination
// as given, ending in '\' unless empty or ending in ':'); the job is
// linked only once everything it holds has been allocated. Returns ARQ_OK,
// ARQ_BAD_ARGUMENT (null string, pattern failing the syntax check),
// ARQ_BAD_ARCHIVE (session not ready) or ARQ_NO_MEMORY (nothing queued).
int16_t QueueJob(const char* pattern, const char* destination, JobOperation operation);

// The first job in queue order that takes an entry of that stored name and
// host (job_choice.cpp). An add job takes exactly the old entries this pass
// has replaced by a new one of the same name.
JobSpec* ChooseJob(const char* storedName, uint16_t hostSystem, bool replaced);
// The job took an entry: with classic patterns a job without wildcards is
// done now. True when every job is done.
bool NoteEntryTaken(JobSpec* job);

// What the public interface (public_interface.cpp) hands over to, in the
// order of <arq.h>: each does what its Arq* name there promises, with the
// same results.
void StartLibrary();
int16_t ShutdownLibrary();
int16_t OpenNamedArchive(const char* name, uint16_t flags);
int16_t OpenReaderArchive(const ArqReader* reader, const char* shownName, uint16_t flags);
int16_t CloseSession();
// ArqAddFileJob (a walk of the pattern's directory; ARQ_NO_SUCH_FILE for a
// pattern without wildcards that finds no file) and ArqAddDeleteJob.
int16_t QueueWalkJob(const char* pattern);
int16_t QueueDeleteJob(const char* pattern);
int16_t SetTempDirectory(const char* directory);
int16_t SetSessionPassword(const char* password);
void SetAddFilter(ArqAddFilter filter, void* context);
int16_t SetExtractMode(uint16_t mode);
void SetExtractSink(ArqDataSink sink, void* context);
void SetProgressHook(ArqProgressHook hook, void* context);
// ArqExecute, in execute_pass.cpp; ArqListEntries, in archive/read; and
// ArqResultName, in result_names.cpp.
int16_t RunExecutePass();
// ArqPlanExtraction, in execute_pass.cpp beside the pass whose choices it repeats.
int16_t PlanExtraction(ArqExtractPlan* plan);
int16_t ListArchiveEntries(ArqEntryVisitor visit, void* context);
// ArqListSelected, in job_choice.cpp.
int16_t ListSelectedEntries(ArqEntryVisitor visit, void* context);
const char* ResultCodeName(int16_t code);

// Reports one progress event to the caller's hook, if one is set.
void ReportProgress(const ArqProgress& progress);

// The archive's file name in archiveDirectory: the name's last component.
const char* ArchiveLeaf();
// True when the archive's name, opened now, gives the file of that id.
bool ArchiveNameMeans(const PlatFileId& id);
// The temporary archive is not wanted: its handle is closed, the file is
// removed through its directory's handle as long as that name still means the
// file this session made, and the session forgets its names.
void DiscardTempArchive();
// The temporary archive is no longer the session's to remove (it took the
// archive's place, or is kept because it could not): its names are forgotten.
void ForgetTempArchive();

}  // namespace arq

#endif
