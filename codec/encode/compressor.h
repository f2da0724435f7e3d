// The compressor driver: one source file into one compressed stream through
// the match finder and the block encoder.
#ifndef ARQ_CODEC_COMPRESSOR_H
#define ARQ_CODEC_COMPRESSOR_H

#include "base/entry_record.h"

namespace arq {

// Whoever wants to follow a long source: report runs after every read that
// brought bytes, with the count of source bytes read so far.
struct ReadProgress {
    void (*report)(void* context, uint32_t bytesRead);
    void* context;
};

// Before the call: Codec().inputHandle is the source at its first byte,
// outputHandle the archive where the stream goes, unpackable 0, scrambling and
// scrambleKeys prepared. Returns ARQ_OK (check unpackable), ARQ_NO_MEMORY or
// ARQ_ABORTED; fills compressedSize, originalSize and entryCrc. The progress
// report (optional) has no say in the stream.
int16_t CompressEntry(EntryRecord* entry, const ReadProgress* progress = nullptr);

}  // namespace arq

#endif
