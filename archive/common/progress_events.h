// The one builder of the execute pass's progress events: an entry's event
// from what its record says, the byte events of large entries and the end of
// the walk. The Report functions hand them to the session's hook through
// ReportProgress; extraction hands its byte events to its own hook.
#ifndef ARQ_ARCHIVE_PROGRESS_EVENTS_H
#define ARQ_ARCHIVE_PROGRESS_EVENTS_H

#include "base/entry_record.h"
#include "base/internal.h"

namespace arq {

// Entries from this size on report their bytes while they are extracted,
// tested or added: every BYTE_EVENT_STEP bytes and at their end.
inline constexpr uint32_t BYTE_EVENT_STEP = 65536;

inline bool ReportsBytes(uint32_t size) {
    return size >= BYTE_EVENT_STEP;
}

// True when done has crossed a step since reported, or reached total.
inline bool ByteEventDue(uint32_t reported, uint32_t done, uint32_t total) {
    return done == total || done / BYTE_EVENT_STEP != reported / BYTE_EVENT_STEP;
}

// An event about one entry; method and sizes come from record (may be null),
// and an entry that is done counts all its bytes.
ArqProgress EntryEvent(ArqProgressEvent event, ArqJobKind kind, const char* name,
                       const EntryRecord* record, int16_t result = ARQ_OK,
                       ArqSkipReason reason = ARQ_SKIP_NONE);

// The bytes of the entry in hand so far, out of total: the event, and the
// event reported to the session's hook.
ArqProgress EntryBytesEvent(ArqJobKind kind, const char* name, const EntryRecord* record,
                            uint32_t done, uint32_t total);
void ReportEntryBytes(ArqJobKind kind, const char* name, const EntryRecord* record, uint32_t done,
                      uint32_t total);

// The end of the walk over the archive: ARQ_END_OF_ARCHIVE or what ended it.
void ReportWalkEnd(int16_t result);

}  // namespace arq

#endif
