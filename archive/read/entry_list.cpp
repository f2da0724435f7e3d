// ArqListEntries: walks the open session's archive from its first header to
// its end and hands each header to the caller's visitor. It reads with its
// own record and leaves the session's state alone; the next pass seeks to the
// archive's start itself.
#include "archive/common/entry_header.h"
#include "archive/session/session.h"
#include "base/abort_request.h"
#include "base/file_table.h"

namespace arq {

int16_t ListArchiveEntries(ArqEntryVisitor visit, void* context) {
    if (visit == nullptr) return ARQ_BAD_ARGUMENT;
    const ArchiveSession& session = Session();
    if (!FileHandleValid(session.archiveHandle)) return ARQ_BAD_ARCHIVE;

    EntryRecord record{};
    record.inHandle = session.archiveHandle;
    record.outHandle = -1;
    bool endOfFile = false;
    int16_t result = ReadFirstEntryHeader(&record, &endOfFile);
    while (result == ARQ_OK) {
        if (AbortRequested()) return ARQ_ABORTED;
        ArqEntryInfo info{};
        info.name = record.name;
        info.originalSize = record.originalSize;
        info.compressedSize = record.compressedSize;
        info.entryCrc = record.entryCrc;
        info.fileTime = record.fileTime;
        info.fileMode = record.fileMode;
        info.method = record.method;
        info.hostSystem = record.hostSystem;
        info.versionNeeded = record.versionNeeded;
        info.scrambled = (record.flags & FLAG_SCRAMBLED) != 0;
        visit(&info, context);
        result = ReadNextEntryHeader(&record, &endOfFile);
    }
    return IsToleratedEnd(result, endOfFile) ? static_cast<int16_t>(ARQ_OK) : result;
}

}  // namespace arq
