// What the execute pass and the session close need of the writing side:
// entry creation and copying, the add phase and the commit of a rewrite.
//
// The contract of one writing pass:
//  1. The execute pass of a writable session with jobs calls RunAddPhase first.
//     It forgets the failures and added names of any earlier pass, writes the
//     new entries at the start of the temporary output archive and answers
//     whether the scan phase must rewrite the archive.
//  2. In the scan phase an old entry for which AddedThisPass answers true has
//     been replaced and is dropped; kept entries are copied with CopyEntry.
//  3. Every failed AddEntry and CopyEntry notes its failure itself
//     (NoteWritingFailure); the execute pass notes any other failure that leaves
//     the temporary archive unfinished (an end marker that cannot be written,
//     a pass that ends early). ArqExecute returns WritingFailure() when it is
//     negative, so the caller learns what failed.
//  4. At its end (or when it returns early) the execute pass calls
//     EndWritingPass to free the names of the pass; the failure stays noted.
//  5. ArqClose calls CommitTempArchive when changed is set, before it closes
//     the archive's handle (and so its lock). After a noted failure the commit discards the
//     temporary archive and returns that failure; the old archive stays.
#ifndef ARQ_ARCHIVE_WRITING_SIDE_H
#define ARQ_ARCHIVE_WRITING_SIDE_H

#include "archive/common/progress_events.h"
#include "base/entry_record.h"
#include "codec/common/scrambler.h"
#include "codec/encode/compressor.h"
#include "platform/platform.h"

namespace arq {

// Extensions of files that are compressed already: such files are stored.
constexpr const char* STORED_EXTENSIONS = ".ARQ.ZIP.ZOO.ARC.ARJ.LBR.PAK.LZH";

// The extension of name (from its last '.') names a format that is
// compressed already. The search is for the text anywhere in the list, so
// ".Z", ".AR" and a bare "." count as well. Letter case is ignored.
bool HasStoredExtension(const char* name);

// Whether the session's password scrambles new entries' data, and the keys
// it starts from. ARQ_OK, or ARQ_NO_MEMORY without a CRC table.
int16_t PrepareDataScrambling(bool* scrambling, ScrambleKeys* keys);

struct MadeEntry;

// A new entry at the output's position, from the open file inHandle or, with
// made, from the data a pool thread made beforehand (inHandle unread). Either
// way the same writer puts out the same header, data and events. Returns
// ARQ_OK with the output after the entry's data, or: ARQ_FILE_ERROR (a
// negative handle), ARQ_BAD_ARGUMENT (an empty name or one longer than
// MAX_NAME_LENGTH, nothing written; a file too large for an archive below
// 2 GiB), ARQ_NO_MEMORY, ARQ_ABORTED, ARQ_INCOMPLETE_WRITE (output short of
// the data), ARQ_WRITE_ERROR (a write took fewer bytes than given) or
// ARQ_READ_ERROR (fewer bytes could be read than the file holds).
// On failure the output stands at the start of the failed entry's header, so
// whatever is written next replaces the entry cleanly.
// The data is compressed, or stored when the name's extension is in
// STORED_EXTENSIONS or compression does not pay.
// With a progressName, a file of 64 KiB or more reports ARQ_EVENT_BYTES
// (kind ARQ_KIND_ADD, under that name) every 64 KiB read and at its end.
// The compression runs on encoder when one is given, else on one of its own.
int16_t AddEntry(EntryRecord* record, const char* progressName = nullptr,
                 Encoder* encoder = nullptr, const MadeEntry* made = nullptr);

// Files up to this size may have their data made in memory, away from the
// file table and on any thread, while the writer goes on with other entries;
// larger ones are compressed in place, so no file sits whole in memory.
constexpr uint32_t MEMORY_ENTRY_LIMIT = 4u << 20;

// The byte events an entry made in memory can make due: each lifts the count
// reported, into a later step of BYTE_EVENT_STEP (the reads of a file of at
// most MEMORY_ENTRY_LIMIT bytes, and one more byte when it grew since its
// stat, reach that many steps past the first) or to the file's size, once.
constexpr uint8_t MOST_KEPT_EVENTS = (MEMORY_ENTRY_LIMIT + 1) / BYTE_EVENT_STEP + 1;

// One of the two ways of making an entry's data, compressing and storing, as
// a pool thread ran it.
struct MadeStep {
    int16_t result;
    bool sized;  // it left the sizes and CRC below in the record
    uint32_t compressedSize;
    uint32_t originalSize;
    uint32_t entryCrc;
    uint8_t kept;  // the byte events its reads made due, in MadeEntry::kept
};

// One entry's data made in memory from the whole file read beforehand.
struct MadeEntry {
    // Set before MakeEntryInMemory.
    uint8_t* file;  // the file's bytes, MemAlloc'd; freed once the data is made
    uint32_t fileSize;
    StatRecord stat;    // what the file's handle said
    bool storedByName;  // its extension says it is compressed already
    bool scrambling;    // the stream is scrambled, with keys prepared from the password
    ScrambleKeys scrambleKeys;
    EntryStatus status;
    // Made: the steps in the order they ran, then the data.
    MadeStep compressing;
    bool gaveUp;  // the stream would have grown past the file: stored instead
    MadeStep storing;
    uint32_t kept[MOST_KEPT_EVENTS];  // the bytes read at each event due, in order
    uint8_t keptCount;
    uint8_t* data;  // the stream, or the file stored; MemAlloc'd, null on failure
};
// Makes the data with the same maker AddEntry runs on a file, from the file's
// bytes into memory. Touches no file and no state of the library but the
// allocation hook and the CRC table (which must be built), so it runs on any
// thread. encoder: as for AddEntry.
void MakeEntryInMemory(Encoder* encoder, MadeEntry* made);
void FreeMadeEntry(MadeEntry* made);
// Copies one entry, header and data, from the archive being read (positioned
// at the entry's data, the record holding its header) to the output archive.
// ARQ_OK, ARQ_FILE_ERROR, ARQ_NO_MEMORY, ARQ_READ_ERROR, ARQ_WRITE_ERROR or
// ARQ_ABORTED (an abort was requested during the copy).
int16_t CopyEntry(int16_t from, int16_t to, EntryRecord* record);

// The full paths of the files a walk finds in one directory: that
// directory's full path, resolved once, and each file's name upper-cased, as
// the host's canonical form of such a file reads. A file that is a symbolic
// link may lead anywhere and is resolved on its own, and so is every file
// whose directory part is empty or names no directory that resolves.
struct FoundDirectory {
    char part[ARQ_MAX_DIRECTORY_PATH + 2];  // the walk's directory part, as given
    char* full;                             // its FullPath, MemAlloc'd; null when not had
    bool known;                             // full belongs to part
};
// FullPath(path) for a path the walk found (MemAlloc'd, or null), through
// directory; *composed tells whether it was put together from the
// directory's full path, its name upper-cased unless keepCase.
// ReleaseFoundDirectory frees what directory holds.
char* FoundFullPath(const char* path, FoundDirectory* directory, bool* composed,
                    bool keepCase = false);
void ReleaseFoundDirectory(FoundDirectory* directory);

// The files ArqAddListedFile queued, in their order. The session's listed add
// job (JobSpec::listed) stands for all of them.
struct ListedFile {
    char* path;    // as the caller gave it; events name the file so
    char* stored;  // the entry name, checked when it was listed
    PlatFileId seen;
    bool checkId;  // seen holds the id the file must still have
    bool followLink;
};
// A listed file's path may be longer than the host's classic path limit
// (its directory is opened once, by the host's long form where it has one).
constexpr size_t LISTED_PATH_SIZE = 4096;
size_t ListedFileCount();
const ListedFile* ListedFileAt(size_t index);
// Frees the list: at the session's close and at a reset.
void ForgetListedFiles();
// ArqAddListedFile: lists one file for the session's listed add job, queued
// with the first file. ARQ_OK, ARQ_BAD_ARCHIVE (no session ready),
// ARQ_BAD_ARGUMENT (a read-only session, an unusable path, a name the naming
// rules refuse or one listed before) or ARQ_NO_MEMORY.
int16_t ListFileToAdd(const char* path, const char* storedName, const ArqFileId* seen,
                      uint16_t flags);

struct AddPhaseResult {
    bool rewrite;    // an add or delete job is queued: the scan copies kept entries
    int16_t result;  // ARQ_OK, or the first failure of the phase (noted; no commit)
};
// The add phase of a writable session with jobs. Sets the session's changed
// flag for every add job. Failures:
//  - a file the walk finds but cannot open (or whose full path cannot be had)
//    is reported to the progress hook (ENTRY_SKIPPED, ARQ_SKIP_CANNOT_OPEN) and
//    the phase goes on with the other files, then answers ARQ_FILE_ERROR;
//  - two different files that would carry the same entry name (names that
//    differ only in case, or equal file-name parts when stored directories
//    are not kept) end the phase with ARQ_BAD_ARGUMENT; the same file found
//    twice is added once;
//  - a failed AddEntry ends the phase with its result.
// Whatever the failure, the pass is not committed. A listed file
// (ArqAddListedFile) that is no longer the regular file of the id it was
// listed with, or a link at its name not to be followed, is no failure: it is
// reported (ENTRY_SKIPPED, ARQ_SKIP_CHANGED), never read, and the phase goes on.
AddPhaseResult RunAddPhase(EntryRecord* record);

// The end marker's fixed block carries whatever entry the pass handled last
// (one it dropped too); with ArqSetReproducible it is cleared instead, so
// that the archive shows nothing of entries it no longer holds.
void SettleEndMarker(EntryRecord* record);

// ArqSetThreads: how many threads the add phase compresses on (0: one per
// processor), from the next pass on.
void SetThreadCount(uint16_t count);

// True when this pass wrote an entry of that stored name (ASCII case ignored
// unless exact).
bool AddedThisPass(const char* storedName, bool exact = false);

// The failures of the writing pass.
void NoteWritingFailure(int16_t result);  // keeps the first negative result
int16_t WritingFailure();                 // ARQ_OK, or the first failure noted
// Frees the names the pass wrote; the noted failure stays until the commit or
// the next RunAddPhase.
void EndWritingPass();

// Puts the temporary output archive in the archive's place after a clean pass,
// while the session still holds the archive's lock (the archive handle stays
// open; ArqClose closes it afterwards). It takes over the temporary archive's
// handle: the file is flushed to disk, read through that handle to its end
// marker, given the old archive's permissions on the open file and closed
// with its close checked. It is then renamed over the archive within the
// archive's directory (or by name from tempDirectory), but only while its
// name still means the file this session made. When the rename from
// tempDirectory fails, a copy is made under a new temporary name beside the
// archive, flushed, and renamed over the archive. A new archive without
// entries removes the old archive instead. Nothing is ever removed by name:
// a temporary file only through its directory's handle and while its name
// means the file this session made, and never once a rename has moved it.
// Results: ARQ_OK; the noted failure of the pass (temporary archive removed);
// ARQ_WRITE_ERROR when the temporary archive could not be flushed or is not
// complete (removed); ARQ_FAILED, ARQ_NOT_ENOUGH_SPACE or another code of the
// copy when the replacement cannot be made: then the old archive stays and the
// new one is kept under its temporary name (the session forgets it, so the
// close does not remove it).
int16_t CommitTempArchive();

}  // namespace arq

#endif
