// Extraction of one entry: from the archive, positioned at the entry's data,
// into an output file that the caller has opened (the execute pass gives a
// fresh file in the target's directory), into nothing for a test, or to the
// caller's data sink. All its state is the caller's Extractor.
#ifndef ARQ_ARCHIVE_ENTRY_EXTRACT_H
#define ARQ_ARCHIVE_ENTRY_EXTRACT_H

#include "base/entry_record.h"
#include "codec/decode/decode_tables.h"
#include "platform/platform.h"

namespace arq {

// What the extraction of entries needs between them, owned by its caller:
// the decoder, the password scrambled entries are opened with, the data sink
// OUTPUT_CALLER hands bytes to and the hook told about the bytes of large
// entries. Extractors share nothing, so entries of
// different archives (each on its own handles) extract at once on several
// threads, given the CRC table was built first. Zero-initialised it is
// ready; ReleaseExtractor frees what its streams allocated.
struct Extractor {
    Decoder decoder;
    const char* password;  // null: none; the caller keeps it alive
    ArqDataSink sink;      // null: OUTPUT_CALLER takes nothing
    void* sinkContext;
    ArqProgressHook progressHook;  // null: no byte events
    void* progressContext;
};

void ReleaseExtractor(Extractor& extractor);

// What the byte events of a large entry say about it (they go to the
// extractor's hook), and where its bytes land.
struct ExtractProgress {
    ArqJobKind kind;
    const char* name;              // the entry's stored name
    PlatDir* directory = nullptr;  // the target's directory, asked for room; null: by name
};

// An outHandle that writes nothing: the bytes only feed the CRC. A test of an
// entry needs neither room nor a writable directory.
inline constexpr int16_t OUTPUT_SINK = -2;
// An outHandle that hands the bytes to the extractor's data sink, under the
// record's name; a sink that refuses them is a write failure.
inline constexpr int16_t OUTPUT_CALLER = -3;

// Extracts the entry of the record from inHandle into outHandle (or
// OUTPUT_SINK, OUTPUT_CALLER). The record's name is the path of the file being made (its
// file system is asked for room).
// Returns:
//   ARQ_OK               written and the CRC matches, or a scrambled entry
//                        passed over for the extractor's password missing or
//                        wrong (nothing
//                        written, the data skipped);
//   ARQ_FILE_ERROR       a handle is negative;
//   ARQ_BAD_HEADER       the entry's data reaches past the end of the archive;
//   ARQ_SIZE_MISMATCH    a stored entry whose two sizes differ;
//   ARQ_NOT_ENOUGH_SPACE originalSize exceeds the free space (or it is unknown);
//   ARQ_NO_MEMORY        no buffer, no CRC table or no decoder table;
//   ARQ_BAD_ARCHIVE      the compressed stream is malformed;
//   ARQ_CRC_ERROR        the CRC of the stored bytes differs, or the method is
//                        not one this library can unpack;
//   ARQ_READ_ERROR       stored data could not be read in full;
//   ARQ_WRITE_ERROR      the output took fewer bytes than given;
//   ARQ_ABORTED          the record's status asked for an abort.
// After ARQ_OK and ARQ_CRC_ERROR the archive stands after the entry's data.
int16_t ExtractEntry(Extractor& extractor, EntryRecord* record,
                     const ExtractProgress* progress = nullptr);

}  // namespace arq

#endif
