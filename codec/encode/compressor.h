// The compressor: one source into one compressed stream through the match
// finder and the block encoder. All of its state is one object, the encoder,
// which its caller owns; encoders share nothing, so several compress at once
// on several threads, each stream the same bytes it would be alone.
#ifndef ARQ_CODEC_COMPRESSOR_H
#define ARQ_CODEC_COMPRESSOR_H

#include "base/entry_record.h"
#include "codec/encode/bit_output.h"
#include "codec/encode/block_encoder.h"
#include "codec/encode/chain_finder.h"
#include "codec/encode/match_finder.h"

namespace arq {

// Levels of effort: 1 the quickest, 9 the smallest stream. A level names one
// stream for a source, whoever compresses it.
constexpr uint8_t FASTEST_LEVEL = 1;
constexpr uint8_t DEFAULT_LEVEL = 6;
constexpr uint8_t SMALLEST_LEVEL = 9;
// Below this level the hash chains find matches, from it on the tree.
constexpr uint8_t FIRST_TREE_LEVEL = 6;

// The cost-based parse of the highest levels: the longest match at each
// position of a stretch of source, then the cheapest way through it.
constexpr uint16_t PARSE_STRETCH = 4096;
struct ParseStretch {
    uint16_t length[PARSE_STRETCH];    // longest match there, clipped; below 3: none
    uint16_t position[PARSE_STRETCH];  // its position value (distance - 1)
    uint8_t byte[PARSE_STRETCH];
    uint32_t cost[PARSE_STRETCH + 1];  // bits from here to the stretch's end
    uint16_t step[PARSE_STRETCH];      // 1: a literal; 3 or more: a match that long
};

struct Encoder {
    // One stream uses one finder; they share the memory.
    union {
        MatchFinder finder;
        ChainFinder chains;
    };
    BlockEncoder blocks;  // with the bit output: counts, CRC, scrambling, sink
    ParseStretch stretch;
    uint8_t level;  // 1 to 9; DEFAULT_LEVEL when made, and 0 counts as it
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

// Tells the progress report about source bytes read since it last heard.
inline void ReportRead(const ReadProgress* progress, uint32_t read, uint32_t* reported) {
    if (progress == nullptr || progress->report == nullptr || read == *reported) return;
    *reported = read;
    progress->report(progress->context, read);
}

// The hash-chain levels' loop (FASTEST_LEVEL up to FIRST_TREE_LEVEL - 1):
// everything the source holds through the block encoder, which is started
// and is ended by the caller. Sets the output's originalCount.
void CompressWithChains(Encoder& encoder, const ByteSource& source, EntryRecord* entry, int level,
                        const ReadProgress* progress);

// Compresses the source into the sink at the encoder's level. Before the call the caller presets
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
