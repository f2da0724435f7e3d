// The compressor driver: one source file into one compressed stream through
// the match finder and the block encoder.
#ifndef ARQ_CODEC_COMPRESSOR_H
#define ARQ_CODEC_COMPRESSOR_H

#include "archive/base/entry_record.h"

namespace arq {

// Before the call: Codec().inputHandle is the source at its first byte,
// outputHandle the archive where the stream goes, unpackable 0, scrambling and
// scrambleKeys prepared. Returns ARQ_OK (check unpackable), ARQ_NO_MEMORY or
// ARQ_ABORTED; fills compressedSize, originalSize and entryCrc.
int16_t CompressEntry(EntryRecord* entry);

}  // namespace arq

#endif
