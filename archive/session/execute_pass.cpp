// ArqExecute: the one pass over the archive. A writable session first runs
// the add phase; then the scan phase reads the archive header by header,
// chooses each entry's job and extracts, tests, drops or copies it. Entry
// names are outside input: an extracted file lands inside its destination or
// not at all, and it replaces its target only by an atomic rename (never,
// when existing files are kept). With a data sink no file is written.
#include <cstring>

#include "archive/common/entry_header.h"
#include "archive/common/password_check.h"
#include "archive/common/progress_events.h"
#include "archive/common/wildcard.h"
#include "archive/read/entry_extract.h"
#include "archive/session/session.h"
#include "archive/write/writing_side.h"
#include "base/abort_request.h"
#include "base/ascii_names.h"
#include "base/bounded_string.h"
#include "base/file_helpers.h"
#include "base/file_table.h"
#include "base/mem.h"
#include "codec/common/crc32.h"
#include "platform/platform.h"
#include "platform/windows_names.h"

namespace arq {
namespace {

constexpr int SEEK_FROM_START = 0;
constexpr size_t TARGET_SIZE = MAX_TARGET_PATH + 1;

// How the handling of one entry ended, and with it perhaps the scan.
enum class Ending {
    none,        // go on with the next header
    scanError,   // the archive cannot be read on: the scan ends with that code
    entryFailed  // this entry could not be extracted: a reading pass goes on with the next
                 // one and ends in ARQ_FAILED; a rewrite ends here
};

struct Outcome {
    Ending ending;
    int16_t result;
};

constexpr Outcome CarryOn() {
    return {Ending::none, ARQ_OK};
}

// What the scan phase keeps for the whole pass and for the current entry.
struct Scan {
    EntryRecord* record;
    bool rewrite;
    bool stop;
    bool skip;
    bool replaced;                     // this pass added an entry of the same name
    int16_t testFailure;               // first failure of a test job; the scan goes on after it
    int16_t entryFailure;              // first entry an extract job could not write
    char storedName[ENTRY_NAME_SIZE];  // the entry's name as read
    // The directories extraction writes into, each opened once: the job's
    // destination, and the directory below it the last entry went to.
    const JobSpec* destinationJob;
    PlatDir* destination;
    PlatDir* targetDirectory;
    char targetDirectoryName[ENTRY_NAME_SIZE];  // relative to the destination
    bool targetDirectoryExact;                  // looked up exactly
    Extractor* extractor;                       // the pass's decoder, password and sink
};

void CloseTargetDirectory(Scan& scan) {
    if (scan.targetDirectory != nullptr && scan.targetDirectory != scan.destination)
        PlatDirClose(scan.targetDirectory);
    scan.targetDirectory = nullptr;
    scan.targetDirectoryName[0] = '\0';
}

void CloseDirectories(Scan& scan) {
    CloseTargetDirectory(scan);
    PlatDirClose(scan.destination);
    scan.destination = nullptr;
    scan.destinationJob = nullptr;
}

// The job's destination, made when missing and opened once for the pass.
PlatDir* DestinationOf(Scan& scan, const JobSpec& job) {
    if (scan.destinationJob == &job && scan.destination != nullptr) return scan.destination;
    CloseDirectories(scan);
    const char* where = job.destination[0] != '\0' ? job.destination : ".\\";
    if (!IsDirectory(where)) {
        char probe[TARGET_SIZE];
        if (BoundedCopy(probe, sizeof probe, where) && BoundedAppend(probe, sizeof probe, "X"))
            MakeDirectories(probe);
    }
    scan.destination = PlatDirOpen(where);
    if (scan.destination != nullptr) scan.destinationJob = &job;
    return scan.destination;
}

// The directory below the destination that relative (a stored path's
// directory part, "" for the destination itself) names, made when missing,
// entered one component at a time and never through a link.
PlatDir* TargetDirectoryOf(Scan& scan, PlatDir* destination, const char* relative, bool exact) {
    if (scan.targetDirectory != nullptr && scan.targetDirectoryExact == exact &&
        std::strcmp(scan.targetDirectoryName, relative) == 0)
        return scan.targetDirectory;
    CloseTargetDirectory(scan);
    scan.targetDirectoryExact = exact;
    PlatDir* dir =
        relative[0] == '\0' ? destination : PlatDirOpenBeneath(destination, relative, true);
    if (dir != nullptr &&
        BoundedCopy(scan.targetDirectoryName, sizeof scan.targetDirectoryName, relative))
        scan.targetDirectory = dir;
    return dir;
}

// The file-name part of a path, found without changing the path.
const char* NamePart(const char* path) {
    return NamePartOf(path, Separators::Local);
}

// Where the host opens some names as devices in every directory (Windows:
// CON, NUL, COM1, ...), an entry of such a name would reach the device, not
// a file below the destination. Elsewhere they are plain names.
#ifdef _WIN32
constexpr bool HOST_DEVICE_NAMES = true;
#else
constexpr bool HOST_DEVICE_NAMES = false;
#endif

// What is wrong with one component (length bytes at start) of a name about
// to be written, ARQ_OK when nothing. A component made only of dots and
// blanks is ".", "..", or a name some systems trim down to one of them.
int16_t ComponentProblem(const char* start, size_t length) {
    size_t dots = 0;
    bool plain = false;
    for (size_t i = 0; i < length; ++i) {
        auto c = static_cast<unsigned char>(start[i]);
        if (c < 0x20 || c == 0x7F) return ARQ_NAME_CONTROL;
        if (c == '.')
            ++dots;
        else if (c != ' ')
            plain = true;
    }
    if (!plain) return dots >= 2 ? ARQ_NAME_OUTSIDE : ARQ_NAME_EMPTY_PART;
    if (HOST_DEVICE_NAMES && IsWindowsDeviceName(start, length)) return ARQ_NAME_DEVICE;
    return ARQ_OK;
}

// Why a stored name may not be written below a destination (ARQ_OK: it
// may): it must be relative, without a drive, and every component a plain
// name. Without kept paths only the file-name part is used, and only it is
// checked. A ".." anywhere outranks the other problems of a name: it is what
// the name is.
int16_t StoredNameProblem(const char* name, bool keepPath) {
    if (!keepPath) {
        const char* part = NamePart(name);
        return ComponentProblem(part, std::strlen(part));
    }
    if (name[0] == '\\') return ARQ_NAME_ABSOLUTE;
    if (std::strchr(name, ':') != nullptr) return ARQ_NAME_DRIVE;
    int16_t first = ARQ_OK;
    const char* start = name;
    for (;;) {
        const char* end = std::strchr(start, '\\');
        size_t length = end != nullptr ? static_cast<size_t>(end - start) : std::strlen(start);
        int16_t problem = ComponentProblem(start, length);
        if (problem == ARQ_NAME_OUTSIDE) return problem;
        if (first == ARQ_OK) first = problem;
        if (end == nullptr) return first;
        start = end + 1;
    }
}

// True when a directory on the way from the destination to the target is a
// symbolic link: writing through it could reach outside the destination.
bool PassesThroughLink(char* target, size_t destinationLength) {
    for (size_t i = destinationLength; target[i] != '\0'; ++i) {
        if (target[i] != '\\') continue;
        target[i] = '\0';
        bool link = PlatIsSymbolicLink(target) == 1;
        target[i] = '\\';
        if (link) return true;
    }
    return false;
}

void Report(const Scan& scan, ArqProgressEvent event, ArqJobKind kind, int16_t result,
            ArqSkipReason reason = ARQ_SKIP_NONE) {
    ReportProgress(EntryEvent(event, kind, scan.storedName, scan.record, result, reason));
}

// The first job in queue order that takes the entry.
JobSpec* ChooseJob(const Scan& scan) {
    return arq::ChooseJob(scan.storedName, scan.record->hostSystem, scan.replaced);
}

// Copies the entry unchanged into the rewritten archive, header and data,
// unless this pass replaced it. The record holds the header as read.
Outcome KeepEntry(Scan& scan) {
    ArchiveSession& session = Session();
    scan.skip = scan.replaced;  // a copied entry's data is consumed by the copy
    if (scan.replaced) return CarryOn();
    EntryRecord* record = scan.record;
    record->outHandle = session.tempHandle;
    int16_t copied = CopyEntry(session.archiveHandle, session.tempHandle, record);
    if (copied < 0) {
        Report(scan, ARQ_EVENT_ENTRY_FAILED, ARQ_KIND_COPY, copied);
        return {Ending::scanError, copied};
    }
    Report(scan, ARQ_EVENT_ENTRY_DONE, ARQ_KIND_COPY, ARQ_OK);
    return CarryOn();
}

// An entry that a job passes over (a wrong password, a read-only target)
// stays in a rewritten archive, as every entry no job takes does.
Outcome PassOver(Scan& scan) {
    return scan.rewrite ? KeepEntry(scan) : CarryOn();
}

// Gives the record back the name and length it had when it was read.
void RestoreStoredName(Scan& scan) {
    BoundedCopy(scan.record->name, sizeof scan.record->name, scan.storedName);
    scan.record->nameLength = static_cast<uint16_t>(std::strlen(scan.storedName));
}

// After an extracted or tested entry of a rewrite, the entry is also kept:
// back to the start of its data and copied with its stored name.
Outcome KeepExtractedEntry(Scan& scan, int32_t dataStart) {
    if (!scan.rewrite || scan.replaced) return CarryOn();
    if (FileSeek(scan.record->inHandle, dataStart, SEEK_FROM_START) != dataStart)
        return {Ending::scanError, ARQ_FAILED};
    RestoreStoredName(scan);
    Outcome kept = KeepEntry(scan);
    scan.skip = false;
    return kept;
}

// What the extract mode makes of the target: write it, keep what is there
// (reason says why), or fail the entry because no regular file is there.
// Replacing, every target is written (a read-only file is passed over apart).
enum class Verdict { write, keep, notAFile };

Verdict Judge(uint16_t mode, bool present, const StatRecord& existing, uint32_t entryTime,
              ArqSkipReason* reason) {
    *reason = ARQ_SKIP_NONE;
    if (!present || mode == ARQ_EXTRACT_REPLACE || mode == ARQ_EXTRACT_OVERWRITE)
        return Verdict::write;
    // A link reads as no file: it is neither kept nor followed.
    if ((existing.mode & 0x8000) == 0) return Verdict::notAFile;
    if (mode == ARQ_EXTRACT_KEEP_EXISTING) {
        *reason = ARQ_SKIP_EXISTS;
        return Verdict::keep;
    }
    if (entryTime > existing.modTime) return Verdict::write;
    *reason = ARQ_SKIP_NOT_NEWER;
    return Verdict::keep;
}

// Judges the target as it stands now, in dir.
Verdict JudgeNow(PlatDir* dir, const char* leaf, uint32_t entryTime, ArqSkipReason* reason) {
    StatRecord existing{};
    bool present = PlatStatAt(dir, leaf, &existing) == 0;
    return Judge(Session().extractMode, present, existing, entryTime, reason);
}

// Puts the complete temporary file tempLeaf in place as leaf. Keeping
// existing files, the rename never replaces a name, so a file that appeared
// while the entry was decoded stays (*kept says so); replacing only older
// files, the target is judged again just before the rename.
int16_t RenameIntoPlace(PlatDir* dir, const char* tempLeaf, const char* leaf, uint32_t entryTime,
                        ArqSkipReason* kept) {
    uint16_t mode = Session().extractMode;
    if (mode == ARQ_EXTRACT_KEEP_EXISTING) {
        bool taken = false;
        if (PlatRenameNoReplaceAt(dir, tempLeaf, leaf, &taken) == 0) return ARQ_OK;
        if (!taken) return ARQ_FAILED;
        *kept = ARQ_SKIP_EXISTS;
        return ARQ_OK;
    }
    if (mode == ARQ_EXTRACT_NEWER) {
        Verdict verdict = JudgeNow(dir, leaf, entryTime, kept);
        if (verdict == Verdict::notAFile) return ARQ_NOT_A_FILE;
        if (verdict == Verdict::keep) return ARQ_OK;
    }
    return PlatRenameAt(dir, tempLeaf, leaf) == 0 ? static_cast<int16_t>(ARQ_OK)
                                                  : static_cast<int16_t>(ARQ_FAILED);
}

// Decodes the entry into the file open at handle in dir and puts it in place
// as leaf: time and mode go on the open file first (a read-only file may
// refuse a new time), the close is checked, and then the rename alone
// replaces the old target, which stays should anything fail. A temporary file
// that did not take the target's place is removed only while its name is
// still the file this pass made. A file made without a name (*tempLeaf null)
// is given leaf once it is complete, while nothing has that name: until then
// nobody sees it, and a failure takes it away with its close. Should leaf
// have been taken meanwhile, the extract mode decides: keeping existing
// files, the new file goes with its close; otherwise it gets a temporary name
// and the rename puts it in place like any other. *kept is set when the
// entry was decoded but what took the name meanwhile stays.
int16_t ExtractInPlace(Scan& scan, PlatDir* dir, int16_t handle, char** tempLeaf, const char* leaf,
                       ArqSkipReason* kept) {
    EntryRecord* record = scan.record;
    record->outHandle = handle;
    ExtractProgress progress{ARQ_KIND_EXTRACT, scan.storedName, dir};
    int16_t result = ExtractEntry(*scan.extractor, record, &progress);
    record->outHandle = -1;
    PlatFileId made{};
    bool known = FileIdentify(handle, &made) == ARQ_OK;
    if (result == ARQ_OK) {
        FileSetTimeHandle(handle, record->fileTime);
        FileSetModeHandle(handle, record->fileMode);
    }
    bool linked = false;
    if (result == ARQ_OK && *tempLeaf == nullptr) {
        bool taken = false;
        linked = FileLinkAt(handle, dir, leaf, &taken) == ARQ_OK;
        if (!linked && taken && Session().extractMode == ARQ_EXTRACT_KEEP_EXISTING)
            *kept = ARQ_SKIP_EXISTS;
        else if (!linked)
            result = taken ? LinkTempNameAt(handle, dir, TEMP_PREFIX, tempLeaf)
                           : static_cast<int16_t>(ARQ_FAILED);
    }
    if (FileClose(handle) < 0 && result == ARQ_OK && *kept == ARQ_SKIP_NONE)
        result = ARQ_WRITE_ERROR;
    if (linked) {
        if (result != ARQ_OK && known) PlatDeleteOwnAt(dir, leaf, &made);
        return result;
    }
    if (*tempLeaf == nullptr) return result;
    if (result == ARQ_OK) result = RenameIntoPlace(dir, *tempLeaf, leaf, record->fileTime, kept);
    if ((result != ARQ_OK || *kept != ARQ_SKIP_NONE) && known)
        PlatDeleteOwnAt(dir, *tempLeaf, &made);
    return result;
}

Outcome EntryFailure(Scan& scan, ArqJobKind kind, int16_t result) {
    Report(scan, ARQ_EVENT_ENTRY_FAILED, kind, result);
    return {Ending::entryFailed, result};
}

// What both extraction and test answer before decoding: a scrambled entry
// without the right password is passed over, and data that would run past the
// end of the archive ends the scan. True with *outcome set when the entry is
// not to be decoded.
bool RefusedBeforeDecoding(Scan& scan, ArqJobKind kind, Outcome* outcome) {
    if (!CheckPassword(scan.record, scan.extractor->password)) {
        Report(scan, ARQ_EVENT_ENTRY_SKIPPED, kind, ARQ_OK, ARQ_SKIP_WRONG_PASSWORD);
        *outcome = PassOver(scan);
        return true;
    }
    int16_t fits = CheckEntryDataFits(scan.record);
    if (fits < 0) {
        Report(scan, ARQ_EVENT_ENTRY_FAILED, kind, fits);
        *outcome = {Ending::scanError, fits};
        return true;
    }
    return false;
}

// An extract job with a data sink: the entry's bytes go to the caller as
// they are decoded, and nothing touches the disk. Its CRC is known only at
// the end, so a failed check is reported after the bytes; a sink that
// refuses bytes ends the pass.
Outcome SendToSink(Scan& scan) {
    EntryRecord* record = scan.record;
    Outcome refused{};
    if (RefusedBeforeDecoding(scan, ARQ_KIND_EXTRACT, &refused)) return refused;
    int32_t dataStart = FileTell(record->inHandle);
    RestoreStoredName(scan);  // the name the sink is given
    record->outHandle = OUTPUT_CALLER;
    ExtractProgress progress{ARQ_KIND_EXTRACT, scan.storedName};
    int16_t result = ExtractEntry(*scan.extractor, record, &progress);
    record->outHandle = -1;
    if (result == ARQ_WRITE_ERROR) {
        Report(scan, ARQ_EVENT_ENTRY_FAILED, ARQ_KIND_EXTRACT, result);
        return {Ending::scanError, result};
    }
    if (result < 0) return EntryFailure(scan, ARQ_KIND_EXTRACT, result);
    scan.skip = false;
    Report(scan, ARQ_EVENT_ENTRY_DONE, ARQ_KIND_EXTRACT, ARQ_OK);
    return KeepExtractedEntry(scan, dataStart);
}

// Extraction of one entry of an extract job (the data is consumed on
// success, or the entry is passed over with skip still set).
Outcome ExtractOne(Scan& scan, const JobSpec& job) {
    ArchiveSession& session = Session();
    EntryRecord* record = scan.record;
    record->outHandle = -1;
    bool keepPath = session.keepStoredDirectories;

    // A name that could not be written is refused with a sink too, so that
    // both ways take the same entries.
    if (int16_t problem = StoredNameProblem(scan.storedName, keepPath); problem != ARQ_OK)
        return EntryFailure(scan, ARQ_KIND_EXTRACT, problem);
    if (session.extractSink != nullptr) return SendToSink(scan);
    // Destination plus the stored path or its file-name part; a target that
    // does not fit is refused, never cut to another name.
    char target[TARGET_SIZE];
    char named[ENTRY_NAME_SIZE];
    BoundedCopy(named, sizeof named, keepPath ? scan.storedName : NamePart(scan.storedName));
    // A case-keeping name is looked up exactly as stored; an upper-case one
    // ignoring case, or exactly once it is lower-cased.
    bool lower = session.lowerCase && record->hostSystem != HOST_CASE_KEEPING;
    if (lower)
        for (char* p = named; *p != '\0'; ++p) *p = LowerAscii(*p);
    bool exact = lower || ExactEntryNames(record->hostSystem);
    const char* part = named;
    if (!BoundedCopy(target, sizeof target, job.destination) ||
        !BoundedAppend(target, sizeof target, part))
        return EntryFailure(scan, ARQ_KIND_EXTRACT, ARQ_BAD_ARGUMENT);
    // The directories are entered by handle, one at a time, never through a
    // link: a link on the way fails here, whatever it points to.
    char relative[ENTRY_NAME_SIZE];
    BoundedCopy(relative, sizeof relative, part);
    *const_cast<char*>(NamePart(relative)) = '\0';
    PlatDir* destination = DestinationOf(scan, job);
    PlatDir* dir = nullptr;
    if (destination != nullptr) {
        ExactNamesScope exactNames(exact);
        dir = TargetDirectoryOf(scan, destination, relative, exact);
    }
    if (dir == nullptr) {
        bool throughLink = keepPath && PassesThroughLink(target, std::strlen(job.destination));
        int16_t why = throughLink ? static_cast<int16_t>(ARQ_NAME_THROUGH_LINK)
                                  : static_cast<int16_t>(ARQ_FILE_ERROR);
        return EntryFailure(scan, ARQ_KIND_EXTRACT, why);
    }
    const char* leaf = NamePart(part);
    ExactNamesScope exactNames(exact);

    // A read-only target is overwritten only when the mode says so; a
    // scrambled entry without the right password is not for this caller.
    // Both are passed over, and so is a file the extract mode keeps, its data
    // never decoded.
    StatRecord existing{};
    bool present = PlatStatAt(dir, leaf, &existing) == 0;
    ArqSkipReason keep = ARQ_SKIP_NONE;
    Verdict verdict = Judge(session.extractMode, present, existing, record->fileTime, &keep);
    if (verdict == Verdict::notAFile) return EntryFailure(scan, ARQ_KIND_EXTRACT, ARQ_NOT_A_FILE);
    // A file the mode keeps is kept, read-only or not: that is what was
    // asked for. Only a file that would be replaced is passed over for
    // being read-only.
    if (verdict == Verdict::keep) {
        Report(scan, ARQ_EVENT_ENTRY_SKIPPED, ARQ_KIND_EXTRACT, ARQ_OK, keep);
        return PassOver(scan);
    }
    if (present && (existing.mode & 0x8000) != 0 && (existing.mode & 0x80) == 0 &&
        session.extractMode != ARQ_EXTRACT_OVERWRITE) {
        Report(scan, ARQ_EVENT_ENTRY_SKIPPED, ARQ_KIND_EXTRACT, ARQ_OK, ARQ_SKIP_READ_ONLY_TARGET);
        return PassOver(scan);
    }
    Outcome refused{};
    if (RefusedBeforeDecoding(scan, ARQ_KIND_EXTRACT, &refused)) return refused;

    // A new target is made without a name until it is complete; one that
    // replaces a file needs a named temporary file for the rename.
    char* tempLeaf = nullptr;
    int16_t handle = -1;
    if (!present) handle = MakeUnnamedFileAt(dir);
    if (handle < 0) handle = MakeTempFileAt(dir, TEMP_PREFIX, &tempLeaf);
    if (handle < 0) {
        MemFree(tempLeaf);
        return EntryFailure(scan, ARQ_KIND_EXTRACT, handle);
    }

    int32_t dataStart = FileTell(record->inHandle);
    // The record names the file being made where it can hold its path (the
    // data is written through the directory's handle either way).
    if (!BoundedCopy(record->name, sizeof record->name, target))
        BoundedCopy(record->name, sizeof record->name, scan.storedName);
    record->nameLength = static_cast<uint16_t>(std::strlen(record->name));
    ArqSkipReason kept = ARQ_SKIP_NONE;
    int16_t result = ExtractInPlace(scan, dir, handle, &tempLeaf, leaf, &kept);
    MemFree(tempLeaf);
    if (result < 0) return EntryFailure(scan, ARQ_KIND_EXTRACT, result);
    scan.skip = false;
    RestoreStoredName(scan);
    if (kept != ARQ_SKIP_NONE)
        Report(scan, ARQ_EVENT_ENTRY_SKIPPED, ARQ_KIND_EXTRACT, ARQ_OK, kept);
    else
        Report(scan, ARQ_EVENT_ENTRY_DONE, ARQ_KIND_EXTRACT, ARQ_OK);
    return KeepExtractedEntry(scan, dataStart);
}

// A test job decodes the entry into nothing: the bytes only feed the CRC, so
// a test needs no room and no directory it may write. A failure is reported
// and the scan goes on with the next entry.
Outcome TestOne(Scan& scan) {
    EntryRecord* record = scan.record;
    record->outHandle = -1;
    Outcome refused{};
    if (RefusedBeforeDecoding(scan, ARQ_KIND_TEST, &refused)) return refused;

    int32_t dataStart = FileTell(record->inHandle);
    record->outHandle = OUTPUT_SINK;
    ExtractProgress progress{ARQ_KIND_TEST, scan.storedName};
    int16_t result = ExtractEntry(*scan.extractor, record, &progress);
    record->outHandle = -1;
    RestoreStoredName(scan);
    scan.skip = false;
    if (result < 0) {
        Report(scan, ARQ_EVENT_ENTRY_FAILED, ARQ_KIND_TEST, result);
        if (scan.testFailure == ARQ_OK) scan.testFailure = result;
        // The data was checked to lie inside the archive: go on after it.
        int32_t next =
            static_cast<int32_t>(static_cast<int64_t>(dataStart) + record->compressedSize);
        if (FileSeek(record->inHandle, next, SEEK_FROM_START) != next)
            return {Ending::scanError, ARQ_FAILED};
        return KeepExtractedEntry(scan, dataStart);
    }
    Report(scan, ARQ_EVENT_ENTRY_DONE, ARQ_KIND_TEST, ARQ_OK);
    return KeepExtractedEntry(scan, dataStart);
}

// A job that took an entry may be done with it; the scan stops once every
// job is done.
void ApplyDoneRule(Scan& scan, JobSpec* job) {
    if (NoteEntryTaken(job)) scan.stop = true;
}

Outcome HandleEntry(Scan& scan) {
    ArchiveSession& session = Session();
    EntryRecord* record = scan.record;
    BoundedCopy(scan.storedName, sizeof scan.storedName, record->name);
    scan.replaced =
        scan.rewrite && AddedThisPass(scan.storedName, ExactEntryNames(record->hostSystem));
    scan.skip = true;

    JobSpec* job = ChooseJob(scan);
    if (job == nullptr) return scan.rewrite ? KeepEntry(scan) : CarryOn();
    switch (job->operation) {
        case JobOperation::Delete:
            if (!session.readOnly) {
                session.changed = true;
                Report(scan, ARQ_EVENT_ENTRY_DONE, ARQ_KIND_DELETE, ARQ_OK);
            }
            return CarryOn();
        case JobOperation::Add:
            return CarryOn();  // replaced by the entry the add phase wrote
        case JobOperation::Done:
            // A rewrite must not lose the entry a finished job stands for.
            return scan.rewrite ? KeepEntry(scan) : CarryOn();
        case JobOperation::Extract: {
            Outcome outcome = ExtractOne(scan, *job);
            if (outcome.ending == Ending::none) ApplyDoneRule(scan, job);
            return outcome;
        }
        case JobOperation::Test: {
            Outcome outcome = TestOne(scan);
            if (outcome.ending == Ending::none) ApplyDoneRule(scan, job);
            return outcome;
        }
        default:
            return scan.rewrite ? KeepEntry(scan) : CarryOn();
    }
}

// The scan phase. Returns how it ended: the tolerated ends of an archive (the
// end marker, an empty file, a file that ends right after a complete entry)
// and a stop by the done rule give Ending::none.
Outcome ScanEntries(Scan& scan) {
    ArchiveSession& session = Session();
    EntryRecord* record = scan.record;
    record->inHandle = session.archiveHandle;
    // A status left by the add phase is local to its file; an abort stays.
    if (record->status != EntryStatus::Abort) record->status = EntryStatus::CarryOn;
    if (FileSeek(record->inHandle, 0, SEEK_FROM_START) != 0) {
        ReportWalkEnd(ARQ_FILE_ERROR);
        return {Ending::scanError, ARQ_FILE_ERROR};
    }
    scan.stop = false;

    for (;;) {
        // A requested abort ends the scan before the next entry, and an entry
        // it cut short is not passed over as a failed one.
        if (AbortRequested()) {
            ReportWalkEnd(ARQ_ABORTED);
            return {Ending::scanError, ARQ_ABORTED};
        }
        bool endOfFile = false;
        int16_t read = ReadEntryHeader(record, &endOfFile);
        if (read < 0) {
            bool tolerated = IsToleratedEnd(read, endOfFile);
            ReportWalkEnd(tolerated ? static_cast<int16_t>(ARQ_END_OF_ARCHIVE) : read);
            if (tolerated) return CarryOn();
            return {Ending::scanError, read};
        }
        int32_t dataStart = FileTell(record->inHandle);
        Outcome outcome = HandleEntry(scan);
        if (AbortRequested()) continue;
        if (outcome.ending == Ending::entryFailed && !scan.rewrite) {
            // One entry that cannot be written costs that entry only: the
            // scan goes on after its data, which must lie inside the archive.
            if (scan.entryFailure == ARQ_OK) scan.entryFailure = outcome.result;
            scan.skip = true;
            if (FileSeek(record->inHandle, dataStart, SEEK_FROM_START) != dataStart) {
                ReportWalkEnd(ARQ_READ_ERROR);
                return {Ending::scanError, ARQ_READ_ERROR};
            }
            outcome = CarryOn();
        }
        if (outcome.ending != Ending::none) {
            ReportWalkEnd(outcome.result);
            return outcome;
        }
        if (scan.skip) {
            int16_t skipped = SkipEntryData(record);
            if (skipped < 0) {
                ReportWalkEnd(skipped);
                return {Ending::scanError, skipped};
            }
        }
        if (record->status != EntryStatus::CarryOn) {
            scan.stop = true;
            if (record->status != EntryStatus::Abort && record->status != EntryStatus::Stopped)
                record->status = EntryStatus::Stopped;
        }
        if (scan.stop) {
            ReportWalkEnd(ARQ_OK);
            return CarryOn();
        }
    }
}

// The scan phase with the extractor its entries are decoded with: made for
// the pass from the session's password, data sink and progress hook,
// released after it.
Outcome ScanArchive(Scan& scan) {
    const ArchiveSession& session = Session();
    Extractor extractor{};
    extractor.password = session.password;
    extractor.sink = session.extractSink;
    extractor.sinkContext = session.extractSinkContext;
    extractor.progressHook = session.progressHook;
    extractor.progressContext = session.progressContext;
    scan.extractor = &extractor;
    Outcome outcome = ScanEntries(scan);
    scan.extractor = nullptr;
    ReleaseExtractor(extractor);
    return outcome;
}

}  // namespace

int16_t RunExecutePass() {
    ArchiveSession& session = Session();
    if (!session.ready) return ARQ_BAD_ARCHIVE;
    if (!FileHandleValid(session.archiveHandle)) return ARQ_FILE_ERROR;
    if (!session.readOnly && !FileHandleValid(session.tempHandle)) return ARQ_TEMP_FILE_ERROR;
    if (CrcBuildTable() != ARQ_OK) return ARQ_NO_MEMORY;
    auto* record = static_cast<EntryRecord*>(MemAllocZero(sizeof(EntryRecord)));
    if (record == nullptr) return ARQ_NO_MEMORY;

    Scan scan{};
    scan.record = record;
    bool writingPass = !session.readOnly && session.jobs != nullptr;
    if (writingPass) scan.rewrite = RunAddPhase(record).rewrite;

    Outcome outcome = ScanArchive(scan);
    CloseDirectories(scan);
    // However far the pass came, a request that arrived during it stops it:
    // nothing is committed, and the caller learns why.
    if (AbortRequested()) outcome = {Ending::scanError, ARQ_ABORTED};

    int16_t writingFailure = ARQ_OK;
    if (writingPass) {
        if (outcome.ending != Ending::none) {
            // The temporary archive is unfinished: it must not be committed.
            NoteWritingFailure(outcome.ending == Ending::entryFailed
                                   ? static_cast<int16_t>(ARQ_FAILED)
                                   : outcome.result);
        } else if (session.changed) {
            record->outHandle = session.tempHandle;
            record->name[0] = '\0';
            record->nameLength = 0;
            SettleEndMarker(record);
            int16_t marked = WriteEntryHeader(record);
            if (marked < 0) NoteWritingFailure(marked);
        }
        EndWritingPass();
        writingFailure = WritingFailure();
    }
    MemFree(record);

    bool aborted = outcome.ending == Ending::scanError && outcome.result == ARQ_ABORTED;
    if (!aborted && (outcome.ending == Ending::entryFailed || scan.entryFailure < 0))
        return ARQ_FAILED;
    session.ready = false;
    if (outcome.ending == Ending::scanError) return outcome.result;
    if (writingFailure < 0) return writingFailure;
    return scan.testFailure < 0 ? ARQ_FAILED : ARQ_OK;
}

}  // namespace arq

namespace arq {

int16_t PlanExtraction(ArqExtractPlan* plan) {
    if (plan == nullptr) return ARQ_BAD_ARGUMENT;
    *plan = ArqExtractPlan{};
    const ArchiveSession& session = Session();
    if (!session.ready) return ARQ_BAD_ARCHIVE;
    if (!FileHandleValid(session.archiveHandle)) return ARQ_FILE_ERROR;
    size_t jobCount = 0;
    for (const JobSpec* job = session.jobs; job != nullptr; job = job->next) ++jobCount;
    // The done rule of the pass, on flags of the plan's own: the jobs stay
    // as they are for ArqExecute.
    auto* done = static_cast<bool*>(MemAllocZero(jobCount + 1));
    auto* record = static_cast<EntryRecord*>(MemAllocZero(sizeof(EntryRecord)));
    if (done == nullptr || record == nullptr) {
        MemFree(done);
        MemFree(record);
        return ARQ_NO_MEMORY;
    }
    record->inHandle = session.archiveHandle;
    record->outHandle = -1;
    bool endOfFile = false;
    int16_t result = ReadFirstEntryHeader(record, &endOfFile);
    while (result == ARQ_OK) {
        if (AbortRequested()) {
            result = ARQ_ABORTED;
            break;
        }
        // The first job whose pattern takes the entry has it, done or not.
        JobSpec* chosen = ChooseJob(record->name, record->hostSystem, false);
        size_t index = 0;
        for (const JobSpec* job = session.jobs; job != chosen; job = job->next) ++index;
        if (chosen != nullptr && chosen->operation == JobOperation::Extract && !done[index] &&
            StoredNameProblem(record->name, session.keepStoredDirectories) == ARQ_OK) {
            // A stored entry whose sizes differ is refused unread; its
            // claim is no claim.
            const bool unequal =
                record->method == METHOD_STORED && record->originalSize != record->compressedSize;
            if (!unequal && CheckPassword(record, session.password)) {
                ++plan->entries;
                plan->totalBytes += record->originalSize;
            }
            if (!session.shellPatterns && !HasWildcards(chosen->pattern)) done[index] = true;
        }
        result = ReadNextEntryHeader(record, &endOfFile);
    }
    MemFree(record);
    MemFree(done);
    return IsToleratedEnd(result, endOfFile) ? static_cast<int16_t>(ARQ_OK) : result;
}

}  // namespace arq
