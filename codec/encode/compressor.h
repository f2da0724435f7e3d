// The compressor: one source into one compressed stream through the match
// finder and the block encoder. All of its state is one object, the encoder,
// which its caller owns; encoders share nothing, so several compress at once
// on several threads, each stream the same bytes it would be alone.
#ifndef ARQ_CODEC_COMPRESSOR_H
#define ARQ_CODEC_COMPRESSOR_H

#include "base/entry_record.h"
#include "codec/encode/bit_output.h"
#include "codec/encode/block_encoder.h"
#include "codec/encode/match_finder.h"

namespace arq {

struct Encoder {
    MatchFinder finder;
    BlockEncoder blocks;  // with the bit output: counts, CRC, scrambling, sink
};

// A new encoder and its symbol buffer (one group's worth at least), through
// MemAlloc. Null when memory runs out; nothing is held then.
Encoder* CreateEncoder();
void DestroyEncoder(Encoder* encoder);  // null is accepted

// Whoever wants to follow a long source: report runs after every read that
// brought bytes, with the count of source bytes read so far.
struct ReadProgress {
    void (*report)(void* context, uint32_t bytesRead);
    void* context;
};

// Compresses the source into the sink. Before the call the caller presets
// encoder.blocks.output: unpackable false, scrambling and scrambleKeys as the
// entry needs. Returns ARQ_OK (then check unpackable: set, the stream would
// have grown past the source read so far and is incomplete) or ARQ_ABORTED
// when the entry's status asks for an abort (the stream is closed after the
// symbols produced so far). Fills the entry's compressedSize (bytes written),
// originalSize (bytes read) and entryCrc. The CRC table must be built. The
// progress report (optional) has no say in the stream.
int16_t CompressEntry(Encoder& encoder, const ByteSource& source, const ByteSink& sink,
                      EntryRecord* entry, const ReadProgress* progress = nullptr);

// Sources and sinks for the common cases. A file is read and written through
// the file table: a handle cast into the context.
uint32_t ReadFromFile(void* handle, uint8_t* buffer, uint32_t count);
void WriteToFile(void* handle, const uint8_t* bytes, uint32_t count);
inline void* HandleContext(int16_t handle) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(handle));
}

// Memory: a source over bytes already read, a sink into a buffer of fixed
// capacity (a stream never grows past its source, so the source's size is
// always enough).
struct MemorySource {
    const uint8_t* bytes;
    uint32_t size;
    uint32_t offset;
};
uint32_t ReadFromMemory(void* memorySource, uint8_t* buffer, uint32_t count);
struct MemorySink {
    uint8_t* bytes;
    uint32_t capacity;
    uint32_t size;
};
void WriteToMemory(void* memorySink, const uint8_t* bytes, uint32_t count);

}  // namespace arq

#endif
