// What the execute pass and the session close need of the writing side:
// entry creation and copying, the add phase and the commit of a rewrite.
#ifndef ARQ_ARCHIVE_WRITING_SIDE_H
#define ARQ_ARCHIVE_WRITING_SIDE_H

#include "archive/base/entry_record.h"

namespace arq {

constexpr const char* STORED_EXTENSIONS = ".ARQ.ZIP.ZOO.ARC.ARJ.LBR.PAK.LZH";

int16_t AddEntry(EntryRecord* record);
int16_t WriteEntryData(EntryRecord* record);
int16_t StoreEntryData(EntryRecord* record);
int16_t CopyEntry(int16_t from, int16_t to, EntryRecord* record);

// The add phase of a writable session with jobs: sets *rewrite when an add or
// delete job is queued, and sets the session's changed flag for add jobs.
// Returns ARQ_OK, or the failure that ends the pass (nothing is committed then).
struct AddPhaseResult {
    bool rewrite;
    int16_t result;
};
AddPhaseResult RunAddPhase(EntryRecord* record);

// True when an entry of this stored name was written by this pass's add phase
// (an add job replaces exactly those old entries).
bool AddedThisPass(const char* storedName);

// Puts the temporary output archive in the archive's place after a clean pass
// (ArqClose with changed set). Returns ARQ_OK or what failed; the old archive
// stays in place on failure.
int16_t CommitTempArchive();

}  // namespace arq

#endif
