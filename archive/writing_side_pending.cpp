// Placeholders for the writing side while it is being built; each goes away
// as its real operation lands. They refuse, so nothing is written by them.
#include "writing_side.h"

namespace arq {

int16_t AddEntry(EntryRecord*) { return ARQ_FAILED; }
int16_t WriteEntryData(EntryRecord*) { return ARQ_FAILED; }
int16_t StoreEntryData(EntryRecord*) { return ARQ_FAILED; }
int16_t CopyEntry(int16_t, int16_t, EntryRecord*) { return ARQ_FAILED; }
AddPhaseResult RunAddPhase(EntryRecord*) { return {false, ARQ_FAILED}; }
bool AddedThisPass(const char*) { return false; }
int16_t CommitTempArchive() { return ARQ_FAILED; }

}  // namespace arq
