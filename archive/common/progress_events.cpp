// Progress events built in one place, so every job kind reports its entries
// with the same fields.
#include "archive/common/progress_events.h"

#include "archive/session/session.h"

namespace arq {

// A null record leaves the method, both sizes and both byte counts at the zeros the
// value-initialised struct starts with.
ArqProgress EntryEvent(ArqProgressEvent event, ArqJobKind kind, const char* name,
                       const EntryRecord* record, int16_t result, ArqSkipReason reason) {
    ArqProgress progress{};
    progress.event = event;
    progress.kind = kind;
    progress.name = name;
    progress.result = result;
    progress.reason = reason;
    if (record != nullptr) {
        progress.method = record->method;
        progress.originalSize = record->originalSize;
        progress.compressedSize = record->compressedSize;
        progress.bytesTotal = record->originalSize;
        // For a 100000-byte record, ARQ_EVENT_ENTRY_DONE gives 100000 of 100000, while another
        // event gives 0 of 100000.
        progress.bytesDone = event == ARQ_EVENT_ENTRY_DONE ? record->originalSize : 0;
    }
    return progress;
}

ArqProgress EntryBytesEvent(ArqJobKind kind, const char* name, const EntryRecord* record,
                            uint32_t done, uint32_t total) {
    ArqProgress progress = EntryEvent(ARQ_EVENT_BYTES, kind, name, record);
    // These assignments must come after EntryEvent, which for this event sets bytesDone to 0 and
    // takes the total from the record.
    progress.bytesDone = done;
    progress.bytesTotal = total;
    // The caller's total also replaces the record's size, so the two fields agree even when record
    // is null or holds another size.
    progress.originalSize = total;
    return progress;
}

void ReportEntryBytes(ArqJobKind kind, const char* name, const EntryRecord* record, uint32_t done,
                      uint32_t total) {
    ReportProgress(EntryBytesEvent(kind, name, record, done, total));
}

void ReportWalkEnd(int16_t result) {
    ArqProgress progress{};
    progress.event = ARQ_EVENT_WALK_END;
    // No entry belongs to this event: the name is empty rather than null, and kind, sizes and
    // counts stay zero.
    progress.name = "";
    progress.result = result;
    ReportProgress(progress);
}

}  // namespace arq
