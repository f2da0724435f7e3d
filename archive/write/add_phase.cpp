// The add phase of the execute pass: every file an add job's pattern finds,
// and every file the caller listed (opened from its directory's handle while
// it is still the file listed), becomes a new entry at the start of the
// temporary output archive. Also the state of one writing pass: the names it
// wrote (an add replaces exactly the old entries of those names) and the
// first failure, which forbids the commit.
//
// With more than one thread the files are still found, named, opened and
// written by this thread in the walk's order, and every event is reported in
// that order; only the making of each entry's data (compressing, or the
// decision to store) moves to a pool of threads. A file is read whole into
// memory when it is small enough and the bytes held stay within a budget;
// larger files are compressed here in place once the entries before them are
// written. The archive is byte for byte the one a single thread writes.
#include <cstring>

#include "archive/common/progress_events.h"
#include "archive/session/session.h"
#include "archive/write/entry_naming.h"
#include "archive/write/entry_pool.h"
#include "archive/write/walker.h"
#include "archive/write/writing_side.h"
#include "base/abort_request.h"
#include "base/ascii_names.h"
#include "base/bounded_string.h"
#include "base/file_helpers.h"
#include "base/file_table.h"
#include "base/mem.h"
#include "base/state_reset.h"
#include "codec/common/crc32.h"

namespace arq {
namespace {

// One entry name the pass took for a file it found.
struct PassName {
    PassName* next;
    char* fullPath;  // canonical path of the file, null when it could not be had
    bool written;    // the entry is in the output (not a file that failed to open)
    char name[1];    // the entry name; the node is allocated to fit it
};

constexpr size_t NAME_BUCKETS = 4096;

constinit PassName* passNames[NAME_BUCKETS] = {};
constinit int16_t passFailure = ARQ_OK;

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

// The name the pass took that equals name, exactly or ignoring case.
PassName* FindName(const char* name, bool exact) {
    for (PassName* node = passNames[BucketOf(name)]; node != nullptr; node = node->next)
        if (exact ? std::strcmp(node->name, name) == 0 : SameIgnoringCase(node->name, name))
            return node;
    return nullptr;
}

// Takes ownership of fullPath (freed with the node, or at once on failure).
// Null when there is no memory for the node.
PassName* RememberName(const char* name, char* fullPath, bool written) {
    size_t length = std::strlen(name);
    auto* node = static_cast<PassName*>(MemAllocZero(sizeof(PassName) + length));
    if (node == nullptr) {
        MemFree(fullPath);
        return nullptr;
    }
    std::memcpy(node->name, name, length + 1);
    node->fullPath = fullPath;
    node->written = written;
    size_t bucket = BucketOf(name);
    node->next = passNames[bucket];
    passNames[bucket] = node;
    return node;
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

// Threads for adding, as ArqSetThreads chose: 0 for as many as the machine has.
constinit uint16_t threadSetting = 0;

void ResetPassState() {
    FreeNames();
    passFailure = ARQ_OK;
}

void ResetThreadSetting() {
    threadSetting = 0;
}

const bool registered = RegisterReset(ResetPassState);
const bool threadsRegistered = RegisterReset(ResetThreadSetting);

uint16_t ThreadsToUse() {
    constexpr uint16_t MOST_THREADS = 64;
    unsigned count = threadSetting != 0 ? threadSetting : PlatProcessorCount();
    if (count == 0) count = 1;
    return static_cast<uint16_t>(count < MOST_THREADS ? count : MOST_THREADS);
}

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
    bool keepCase;             // names in their own case, as case-keeping entries
    FoundDirectory directory;  // the full path of the directory the walk is in
};

bool NameFoundFile(const char* path, const char* fullPath, const AddJob& job, char* name) {
    return MakeEntryName(
        path, fullPath,
        NamingRules{job.keepStoredDirectories, job.keepPaths, job.baseDirectory, job.keepCase},
        name);
}

// What becomes of a file the walk found, decided in the walk's order.
enum class Examined {
    Next,    // left out (the archive itself, the same file found again), or skipped
    Failed,  // the phase ends here with failure, reported with the file
    Ended,   // the phase ends here with failure, nothing more to report
    Open,    // opened into in, named name, fullPath taken
    // Listed files only: their skips are reported by the caller.
    Skipped,  // could not be opened
    Changed,  // no longer the regular file the lister saw: never read
};

struct FoundFile {
    Examined outcome;
    int16_t failure;
    int16_t in;
    char* fullPath;  // the caller's to keep or free
    char name[ENTRY_NAME_SIZE];
};

// Everything before a file is added: its full path, the job's base directory,
// its entry name and the checks on it, and the open. A file that cannot be
// opened is handled by skipFile(path, name, fullPath), which takes fullPath
// and answers ARQ_OK to go on (Next) or the failure that ends the phase
// (Ended). The file is opened first when its full path was put together from
// its directory's, so that a name the host cannot open (one that two entries
// share but for case) is judged by its own full path, as it is otherwise.
template <typename SkipFile>
void ExamineFile(const char* path, AddJob& job, FoundFile* found, SkipFile skipFile) {
    found->outcome = Examined::Next;
    found->failure = ARQ_OK;
    found->in = -1;
    found->fullPath = nullptr;
    bool composed = false;
    char* fullPath = FoundFullPath(path, &job.directory, &composed, job.keepCase);
    int16_t in = -1;
    if (composed) {
        in = FileOpen(path, OPEN_READ);
        if (in < 0) {
            MemFree(fullPath);
            fullPath = FullPath(path);
        }
    }
    auto leave = [&](Examined outcome, int16_t failure) {
        if (in >= 0) FileClose(in);
        MemFree(fullPath);
        found->outcome = outcome;
        found->failure = failure;
    };
    // The archive's paths were had ignoring case (its name is upper-cased);
    // a file's own-case path is compared with them so.
    auto isPath = [&job](const char* full, const char* other) {
        return job.keepCase ? SameIgnoringCase(full, other) : std::strcmp(full, other) == 0;
    };
    if (fullPath != nullptr &&
        (isPath(fullPath, job.archiveFull) || isPath(fullPath, job.tempFull)))
        return leave(Examined::Next, ARQ_OK);
    // A case-keeping entry is named, and told from the files found before
    // it, by the path it was found under: a link is stored as a file of its
    // own name, beside its target.
    if (job.keepCase && fullPath != nullptr) {
        MemFree(fullPath);
        fullPath = SpelledFullPath(path);
    }
    if (job.keepStoredDirectories && job.baseDirectory == nullptr && fullPath != nullptr) {
        job.baseDirectory = MakeBaseDirectory(fullPath);
        if (job.baseDirectory == nullptr) return leave(Examined::Failed, ARQ_NO_MEMORY);
    }

    char* name = found->name;
    bool named = NameFoundFile(path, fullPath, job, name) && std::strlen(name) <= MAX_NAME_LENGTH;
    PassName* seen = named ? FindName(name, job.keepCase) : nullptr;
    if (seen != nullptr && seen->fullPath != nullptr && fullPath != nullptr &&
        std::strcmp(seen->fullPath, fullPath) == 0)
        return leave(Examined::Next, ARQ_OK);  // the same file again: it is in the archive once
    // Too long for a header, or a second file under the same entry name
    // (names that differ only in case, or equal names from two directories).
    if (!named || seen != nullptr) return leave(Examined::Failed, ARQ_BAD_ARGUMENT);

    if (in < 0 && !composed && fullPath != nullptr) in = FileOpen(path, OPEN_READ);
    if (in < 0) {
        int16_t failure = skipFile(path, name, fullPath);
        if (failure != ARQ_OK) {
            found->outcome = Examined::Ended;
            found->failure = failure;
        }
        return;
    }
    found->outcome = Examined::Open;
    found->in = in;
    found->fullPath = fullPath;
}

// The directory of a run of listed files, opened once for all of them.
struct ListedDirectory {
    char part[LISTED_PATH_SIZE + 2];  // the paths' directory part, as given
    PlatDir* dir;                     // null when it could not be opened
    bool tried;
};

void CloseListedDirectory(ListedDirectory& where) {
    PlatDirClose(where.dir);
    where.dir = nullptr;
    where.tried = false;
}

// The handle of the directory path lies in; leaf: its own name there.
PlatDir* ListedDirectoryOf(const char* path, ListedDirectory& where, const char** leaf) {
    *leaf = NamePartOf(path, Separators::GivenWithDrive);
    auto length = static_cast<size_t>(*leaf - path);
    if (where.tried && std::strncmp(where.part, path, length) == 0 && where.part[length] == '\0')
        return where.dir;
    CloseListedDirectory(where);
    std::memcpy(where.part, path, length);
    where.part[length] = '\0';
    char named[sizeof where.part];
    BoundedCopy(named, sizeof named, where.part);
    // The current directory, or a drive's: its "." names it.
    if (length == 0 || where.part[length - 1] == ':') BoundedAppend(named, sizeof named, ".");
    // The lister spelled every name as the directories hold them.
    ExactNamesScope exact(true);
    where.dir = PlatDirOpen(named);
    where.tried = true;
    return where.dir;
}

// Opens a listed file from its directory's handle: only while it is the
// regular file the lister saw (never through a link at its name unless
// asked), never the archive or its temporary archive.
void ExamineListed(const ListedFile& file, ListedDirectory& where, FoundFile* found) {
    found->outcome = Examined::Next;
    found->failure = ARQ_OK;
    found->in = -1;
    found->fullPath = nullptr;
    BoundedCopy(found->name, sizeof found->name, file.stored);
    const ArchiveSession& session = Session();
    // An entry name an add job of the same pass took already.
    if (FindName(file.stored, session.keepCase) != nullptr) {
        found->outcome = Examined::Failed;
        found->failure = ARQ_BAD_ARGUMENT;
        return;
    }
    const char* leaf = nullptr;
    PlatDir* dir = ListedDirectoryOf(file.path, where, &leaf);
    PlatFileId id{};
    PlatStream* stream = dir != nullptr ? PlatOpenFileAt(dir, leaf, file.followLink, &id) : nullptr;
    if (stream == nullptr) {
        PlatDirEntry entry{};
        bool there = dir != nullptr && PlatStatEntryAt(dir, leaf, file.followLink, &entry) == 0;
        bool changed = there ? entry.kind != PlatEntryKind::File ||
                                   (file.checkId && !SameFile(entry.id, file.seen))
                             : file.checkId;
        found->outcome = changed ? Examined::Changed : Examined::Skipped;
        return;
    }
    if (file.checkId && !SameFile(id, file.seen)) {
        PlatClose(stream);
        found->outcome = Examined::Changed;
        return;
    }
    if (SameFile(id, session.archiveId) || SameFile(id, session.tempId)) {
        PlatClose(stream);
        return;
    }
    int16_t in = FileAdopt(stream, file.path);
    found->outcome = in >= 0 ? Examined::Open : Examined::Skipped;
    found->in = in;
}

// The record's fields for a new entry named name from the file at in.
void PrepareRecord(EntryRecord* record, const char* name, int16_t in) {
    std::memcpy(record->name, name, ENTRY_NAME_SIZE);
    record->inHandle = in;
    record->outHandle = Session().tempHandle;
    record->versionMadeBy = LIBRARY_VERSION;
    record->versionNeeded = VERSION_NEEDED_DEFAULT;
    record->hostSystem = Session().keepCase ? HOST_CASE_KEEPING : HOST_THIS;
    record->flags = 0;
    record->reserved = 0;
}

// Adds an opened file in place, compressing on encoder (or one of its own);
// closes it. ARQ_OK, or the failure that ends the phase (reported).
int16_t AddOpenedFile(const char* path, FoundFile& found, EntryRecord* record, Encoder* encoder) {
    PrepareRecord(record, found.name, found.in);
    int16_t result = AddEntry(record, path, encoder);
    FileClose(found.in);
    record->inHandle = -1;
    if (result != ARQ_OK) {
        MemFree(found.fullPath);
        Report(ARQ_EVENT_ENTRY_FAILED, path, result, ARQ_SKIP_NONE, record);
        return result;
    }
    if (RememberName(found.name, found.fullPath, true) == nullptr) return ARQ_NO_MEMORY;
    Report(ARQ_EVENT_ENTRY_DONE, path, ARQ_OK, ARQ_SKIP_NONE, record);
    return ARQ_OK;
}

// What every add job of a pass shares.
struct AddPass {
    AddJob job;
    EntryRecord* record;
    int16_t failure;   // the first failure; no further file is added
    int16_t skipped;   // ARQ_FILE_ERROR once a found file could not be opened
    Encoder* encoder;  // this thread's, made at the first file compressed
};

Encoder* PassEncoder(AddPass& pass) {
    if (pass.encoder == nullptr) pass.encoder = CreateEncoder();
    return pass.encoder;
}

// One thread: what becomes of an examined file, at once.
void AddExamined(AddPass& pass, const char* path, FoundFile& found) {
    switch (found.outcome) {
        case Examined::Failed:
            Report(ARQ_EVENT_ENTRY_FAILED, path, found.failure, ARQ_SKIP_NONE, nullptr);
            pass.failure = found.failure;
            return;
        case Examined::Ended:
            pass.failure = found.failure;
            return;
        case Examined::Skipped:
            pass.skipped = ARQ_FILE_ERROR;
            Report(ARQ_EVENT_ENTRY_SKIPPED, path, ARQ_FILE_ERROR, ARQ_SKIP_CANNOT_OPEN, nullptr);
            return;
        case Examined::Changed:
            Report(ARQ_EVENT_ENTRY_SKIPPED, path, ARQ_OK, ARQ_SKIP_CHANGED, nullptr);
            return;
        case Examined::Open:
            pass.failure = AddOpenedFile(path, found, pass.record, PassEncoder(pass));
            return;
        case Examined::Next:
            return;
    }
}

// One thread: each file is added in place as it is found.
void AddFoundFile(AddPass& pass, const char* path) {
    FoundFile found;
    ExamineFile(path, pass.job, &found, [&pass](const char* at, const char* name, char* fullPath) {
        pass.skipped = ARQ_FILE_ERROR;
        Report(ARQ_EVENT_ENTRY_SKIPPED, at, ARQ_FILE_ERROR, ARQ_SKIP_CANNOT_OPEN, nullptr);
        bool kept = RememberName(name, fullPath, false) != nullptr;
        return static_cast<int16_t>(kept ? ARQ_OK : ARQ_NO_MEMORY);
    });
    AddExamined(pass, path, found);
}

// One thread, a listed file.
void AddListedFile(AddPass& pass, const ListedFile& file, ListedDirectory& where) {
    FoundFile found;
    ExamineListed(file, where, &found);
    AddExamined(pass, file.path, found);
}

// Several threads. A found file waits in its turn, in a ring in walk order:
// what its turn reports, and for a file read into memory the task that makes
// its data.
enum class Turn {
    Skipped,  // could not be opened
    Changed,  // a listed file that is no longer the one listed
    Failed,   // the phase ends with it, reported with the file
    Ended,    // the phase ends here without a report of its own
    Made,     // data made in memory, written in its turn
};

struct PendingFile {
    Turn turn;
    int16_t failure;   // Failed, Ended
    const char* path;  // walkPath, or a listed file's path (which outlives the phase)
    char walkPath[WALK_RESULT_SIZE];
    char name[ENTRY_NAME_SIZE];
    PassName* written;  // Made: the name to mark written
    MadeEntry made;
    PoolTask task;
};

// The bytes of files held in memory at once, streams included (a stream is
// never longer than its file), and the files waiting at most, per thread.
constexpr uint64_t MEMORY_BUDGET = 32u << 20;
constexpr uint16_t FILES_PER_THREAD = 32;

struct Pipeline {
    AddPass* pass;
    EntryPool* pool;
    PendingFile* ring;
    uint16_t capacity;
    uint16_t first;  // index of the oldest waiting file
    uint16_t count;
    uint64_t bytesHeld;
    bool listed;  // the files queued now are listed ones: their paths stay put
};

PendingFile& Oldest(Pipeline& line) {
    return line.ring[line.first];
}

void DropOldest(Pipeline& line) {
    PendingFile& p = Oldest(line);
    if (p.turn == Turn::Made) {
        line.bytesHeld -= 2ull * p.made.fileSize;
        FreeMadeEntry(&p.made);
    }
    line.first = static_cast<uint16_t>((line.first + 1) % line.capacity);
    --line.count;
}

// Writes the oldest waiting file's entry, or reports what its turn holds.
void WriteOldest(Pipeline& line) {
    AddPass& pass = *line.pass;
    PendingFile& p = Oldest(line);
    switch (p.turn) {
        case Turn::Skipped:
            pass.skipped = ARQ_FILE_ERROR;
            Report(ARQ_EVENT_ENTRY_SKIPPED, p.path, ARQ_FILE_ERROR, ARQ_SKIP_CANNOT_OPEN, nullptr);
            break;
        case Turn::Changed:
            Report(ARQ_EVENT_ENTRY_SKIPPED, p.path, ARQ_OK, ARQ_SKIP_CHANGED, nullptr);
            break;
        case Turn::Failed:
            pass.failure = p.failure;
            Report(ARQ_EVENT_ENTRY_FAILED, p.path, p.failure, ARQ_SKIP_NONE, nullptr);
            break;
        case Turn::Ended:
            pass.failure = p.failure;
            break;
        case Turn::Made: {
            AwaitTask(line.pool, &p.task, PassEncoder(pass));
            EntryRecord* record = pass.record;
            PrepareRecord(record, p.name, -1);
            int16_t result = AddEntry(record, p.path, nullptr, &p.made);
            if (result != ARQ_OK) {
                pass.failure = result;
                Report(ARQ_EVENT_ENTRY_FAILED, p.path, result, ARQ_SKIP_NONE, record);
                break;
            }
            p.written->written = true;
            Report(ARQ_EVENT_ENTRY_DONE, p.path, ARQ_OK, ARQ_SKIP_NONE, record);
            break;
        }
    }
    DropOldest(line);
}

// Files behind a failure are never added: their tasks are called back.
void DiscardWaiting(Pipeline& line) {
    while (line.count > 0) {
        PendingFile& p = Oldest(line);
        if (p.turn == Turn::Made) WithdrawTask(line.pool, &p.task);
        DropOldest(line);
    }
}

// Writes waiting files in their turn until at most keep wait, or a failure
// ends the phase (the rest is then discarded).
void WriteWaiting(Pipeline& line, uint16_t keep) {
    while (line.count > keep && line.pass->failure == ARQ_OK) WriteOldest(line);
    if (line.pass->failure != ARQ_OK) DiscardWaiting(line);
}

// A new waiting file, the newest; room is made first.
PendingFile* Queue(Pipeline& line, Turn turn, const char* path) {
    WriteWaiting(line, static_cast<uint16_t>(line.capacity - 1));
    if (line.pass->failure != ARQ_OK) return nullptr;
    PendingFile& p = line.ring[(line.first + line.count) % line.capacity];
    ++line.count;
    p.turn = turn;
    p.failure = ARQ_OK;
    if (line.listed) {
        p.path = path;
    } else {
        BoundedCopy(p.walkPath, sizeof p.walkPath, path);
        p.path = p.walkPath;
    }
    p.written = nullptr;
    std::memset(&p.made, 0, sizeof p.made);
    return &p;
}

void QueueEnd(Pipeline& line, Turn turn, const char* path, int16_t failure) {
    PendingFile* p = Queue(line, turn, path);
    if (p != nullptr) p->failure = failure;
}

// Reads the whole open file into a block of its own: size bytes expected, one
// more asked for so that a file grown since its stat shows as a wrong size.
uint8_t* ReadWhole(int16_t in, uint32_t size, uint32_t* got) {
    auto* bytes = static_cast<uint8_t*>(MemAlloc(size != 0 ? size + 1 : 1));
    if (bytes == nullptr) return nullptr;
    uint32_t done = 0;
    uint32_t wanted = size + 1;
    // Pieces no larger than the file: the handle's transfer buffer grows to
    // the largest piece asked for.
    while (done < wanted) {
        uint32_t left = wanted - done;
        auto piece = static_cast<uint16_t>(left < 32768 ? left : 32768);
        uint16_t n = FileRead(in, bytes + done, piece);
        if (n == 0) break;
        done += n;
    }
    *got = done;
    return bytes;
}

// Several threads: the examined file waits in its turn, read into memory, or,
// when it is large or memory is short, is added in place after the files
// before it.
void QueueExamined(Pipeline& line, const char* path, FoundFile& found) {
    AddPass& pass = *line.pass;
    switch (found.outcome) {
        case Examined::Failed:
        case Examined::Ended:
            QueueEnd(line, found.outcome == Examined::Failed ? Turn::Failed : Turn::Ended, path,
                     found.failure);
            return;
        case Examined::Skipped:
            Queue(line, Turn::Skipped, path);
            return;
        case Examined::Changed:
            Queue(line, Turn::Changed, path);
            return;
        case Examined::Next:
            return;
        case Examined::Open:
            break;
    }

    StatRecord stat{};
    bool inMemory = FileStatHandle(found.in, &stat) == ARQ_OK && stat.size <= MEMORY_ENTRY_LIMIT;
    if (inMemory) {
        // Room in the budget: the oldest files are written until the new one fits.
        while (line.count > 0 && line.bytesHeld + 2ull * stat.size > MEMORY_BUDGET &&
               pass.failure == ARQ_OK)
            WriteWaiting(line, static_cast<uint16_t>(line.count - 1));
    }
    uint32_t got = 0;
    uint8_t* bytes =
        inMemory && pass.failure == ARQ_OK ? ReadWhole(found.in, stat.size, &got) : nullptr;
    if (bytes == nullptr) {
        // In place, in its turn: everything before it is written first.
        WriteWaiting(line, 0);
        if (pass.failure == ARQ_OK) {
            pass.failure = AddOpenedFile(path, found, pass.record, PassEncoder(pass));
        } else {
            FileClose(found.in);
            MemFree(found.fullPath);
        }
        return;
    }
    FileClose(found.in);

    PendingFile* p = Queue(line, Turn::Made, path);
    if (p == nullptr) {
        MemFree(bytes);
        MemFree(found.fullPath);
        return;
    }
    std::memcpy(p->name, found.name, ENTRY_NAME_SIZE);
    p->made.stat = stat;
    p->made.file = bytes;
    p->made.fileSize = got;
    p->made.storedByName = HasStoredExtension(found.name);
    p->made.status = pass.record->status;
    p->written = RememberName(found.name, found.fullPath, false);
    int16_t scrambled = PrepareDataScrambling(&p->made.scrambling, &p->made.scrambleKeys);
    if (p->written == nullptr || scrambled != ARQ_OK) {
        p->turn = Turn::Ended;
        p->failure = ARQ_NO_MEMORY;
        MemFree(bytes);
        p->made.file = nullptr;
        return;
    }
    line.bytesHeld += 2ull * got;
    p->task.made = &p->made;
    SubmitTask(line.pool, &p->task);
}

// Several threads: the file waits in its turn, read into memory, or, when it
// is large or memory is short, is added in place after the files before it.
void QueueFoundFile(Pipeline& line, const char* path) {
    AddPass& pass = *line.pass;
    FoundFile found;
    ExamineFile(path, pass.job, &found, [&line](const char* at, const char* name, char* fullPath) {
        Queue(line, Turn::Skipped, at);
        // Without memory for the name the phase ends behind the skip, unreported.
        if (RememberName(name, fullPath, false) == nullptr)
            QueueEnd(line, Turn::Ended, at, ARQ_NO_MEMORY);
        return static_cast<int16_t>(ARQ_OK);
    });
    QueueExamined(line, path, found);
}

// Several threads, a listed file.
void QueueListedFile(Pipeline& line, const ListedFile& file, ListedDirectory& where) {
    FoundFile found;
    ExamineListed(file, where, &found);
    QueueExamined(line, file.path, found);
}

// Starts the pipeline's pool and ring; false when either cannot be had (the
// phase then runs on this thread alone).
bool StartPipeline(Pipeline& line, AddPass& pass, uint16_t threads) {
    line.pass = &pass;
    line.first = 0;
    line.count = 0;
    line.bytesHeld = 0;
    line.capacity = static_cast<uint16_t>(threads * FILES_PER_THREAD);
    line.ring = static_cast<PendingFile*>(MemAlloc(sizeof(PendingFile) * line.capacity));
    // The CRC table is read by every thread; it is built before any starts.
    if (line.ring == nullptr || CrcBuildTable() != ARQ_OK) {
        MemFree(line.ring);
        return false;
    }
    // This thread makes data too while it waits: one worker fewer.
    line.pool = StartEntryPool(static_cast<uint16_t>(threads - 1));
    if (line.pool == nullptr) {
        MemFree(line.ring);
        return false;
    }
    return true;
}

void StopPipeline(Pipeline& line) {
    WriteWaiting(line, 0);
    StopEntryPool(line.pool);
    MemFree(line.ring);
}

}  // namespace

char* FoundFullPath(const char* path, FoundDirectory* directory, bool* composed, bool keepCase) {
    *composed = false;
    const char* name = NamePartOf(path, Separators::GivenWithDrive);
    auto partLength = static_cast<size_t>(name - path);
    // Only a part that ends in a separator names a directory by itself ("C:"
    // alone is the drive's current directory, which the host may not know).
    if (partLength == 0 || partLength >= sizeof directory->part ||
        !IsSeparator(path[partLength - 1], Separators::Given))
        return FullPath(path);
    if (!directory->known || std::strncmp(directory->part, path, partLength) != 0 ||
        directory->part[partLength] != '\0') {
        ReleaseFoundDirectory(directory);
        std::memcpy(directory->part, path, partLength);
        directory->part[partLength] = '\0';
        directory->full = FullPath(directory->part);
        directory->known = true;
    }
    if (directory->full == nullptr || PlatIsSymbolicLink(path) != 0) return FullPath(path);
    size_t fullLength = std::strlen(directory->full);
    bool separated = fullLength > 0 && directory->full[fullLength - 1] == '\\';
    if (fullLength + (separated ? 0 : 1) + std::strlen(name) > MAX_FULL_PATH) return nullptr;
    const size_t size = fullLength + (separated ? 0 : 1) + std::strlen(name) + 1;
    auto* full = static_cast<char*>(MemAlloc(size));
    if (full == nullptr) return nullptr;
    std::memcpy(full, directory->full, fullLength + 1);
    if (!separated) BoundedAppend(full, size, "\\");
    char* at = full + std::strlen(full);
    BoundedAppend(full, size, name);
    if (!keepCase)
        for (; *at != '\0'; ++at) *at = UpperAscii(*at);
    *composed = true;
    return full;
}

void ReleaseFoundDirectory(FoundDirectory* directory) {
    MemFree(directory->full);
    directory->full = nullptr;
    directory->known = false;
}

namespace {

// The listed files, in their order; a run of files of one directory is
// opened from one handle of it.
void AddListedFiles(AddPass& pass, Pipeline& line, bool parallel) {
    ListedDirectory where{};
    line.listed = true;
    for (size_t i = 0; i < ListedFileCount() && pass.failure == ARQ_OK; ++i) {
        if (AbortRequested()) {
            pass.failure = ARQ_ABORTED;
            break;
        }
        const ListedFile& file = *ListedFileAt(i);
        if (parallel)
            QueueListedFile(line, file, where);
        else
            AddListedFile(pass, file, where);
    }
    line.listed = false;  // later jobs' walks queue their paths by copy
    CloseListedDirectory(where);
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
    AddPass pass{};
    pass.record = record;
    char* archiveFull = FullPath(session.archiveName);
    char* tempFull = FullPath(session.tempName);
    if (archiveFull == nullptr || tempFull == nullptr) pass.failure = ARQ_FILE_ERROR;
    // New entries go at the start of the temporary archive.
    if (pass.failure == ARQ_OK && FileSeek(session.tempHandle, 0, 0) != 0)
        pass.failure = ARQ_FILE_ERROR;
    pass.job.archiveFull = archiveFull;
    pass.job.tempFull = tempFull;
    pass.job.keepStoredDirectories = session.keepStoredDirectories;
    pass.job.keepPaths = session.keepPaths;
    pass.job.keepCase = session.keepCase;
    // Case-keeping names are looked up as they are spelled, from here on.
    ExactNamesScope exact(session.keepCase);

    Pipeline line{};
    uint16_t threads = ThreadsToUse();
    bool parallel = threads > 1 && pass.failure == ARQ_OK && StartPipeline(line, pass, threads);

    for (JobSpec* job = session.jobs; job != nullptr; job = job->next) {
        if (job->operation != JobOperation::Add) continue;
        if (job->listed) {
            AddListedFiles(pass, line, parallel);
        } else if (pass.failure == ARQ_OK) {
            // The pattern as given: its directory is the caller's host path.
            int16_t walk = WalkStart(job->casePattern, session.keepCase, session.includeHidden);
            // A walk that cannot start ends the phase after the files found before it.
            if (walk != ARQ_OK && parallel) WriteWaiting(line, 0);
            if (walk != ARQ_OK && pass.failure == ARQ_OK) pass.failure = walk;
            while (pass.failure == ARQ_OK) {
                // The files waiting are then discarded, never written.
                if (AbortRequested()) {
                    pass.failure = ARQ_ABORTED;
                    break;
                }
                const char* path = WalkNext();
                if (path == nullptr) break;
                if (session.addFilter != nullptr &&
                    !session.addFilter(path, session.addFilterContext))
                    continue;
                if (parallel) {
                    QueueFoundFile(line, path);
                } else {
                    AddFoundFile(pass, path);
                }
            }
        }
        session.changed = true;
        MemFree(pass.job.baseDirectory);
        pass.job.baseDirectory = nullptr;
        ReleaseFoundDirectory(&pass.job.directory);
        WalkEnd();
    }
    if (parallel) StopPipeline(line);
    DestroyEncoder(pass.encoder);
    MemFree(archiveFull);
    MemFree(tempFull);
    phase.result = pass.failure != ARQ_OK ? pass.failure : pass.skipped;
    NoteWritingFailure(phase.result);
    return phase;
}

void SetThreadCount(uint16_t count) {
    threadSetting = count;
}

bool AddedThisPass(const char* storedName, bool exact) {
    if (storedName == nullptr) return false;
    const PassName* node = FindName(storedName, exact);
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
