// The bit output of one compressed stream, owned by its encoder: bits are
// assembled into bytes from bit 7 down; each byte is scrambled when the entry
// is, counted and run through the CRC as stored, and collected into pieces
// that go to the stream's sink. A byte is refused once the stream has grown
// as long as the source read so far, which marks the stream unpackable.
#ifndef ARQ_CODEC_BIT_OUTPUT_H
#define ARQ_CODEC_BIT_OUTPUT_H

#include "base/internal.h"
#include "codec/common/scrambler.h"

namespace arq {

// Where the bytes of a stream go: a file of the caller's, or memory. The
// sink's own failures (a full disk) are the caller's to find afterwards, as
// they were when bytes went out one by one.
struct ByteSink {
    void (*write)(void* context, const uint8_t* bytes, uint32_t count);
    void* context;
};

constexpr uint16_t OUTPUT_PIECE_SIZE = 4096;

struct BitOutput {
    uint32_t compressedCount;  // stream bytes emitted so far
    uint32_t originalCount;    // source bytes read so far: the output limit
    bool unpackable;           // a byte was refused: store the file instead
    uint32_t crc;              // running CRC-32 of the bytes as stored
    bool scrambling;           // bytes pass through the scrambler first
    ScrambleKeys scrambleKeys;
    uint8_t subBitBuffer;  // the byte being assembled, filled from bit 7 down
    uint16_t bitCount;     // free bits left in subBitBuffer, 1 to 8
    ByteSink sink;
    uint16_t pieceCount;  // bytes of piece not yet handed to the sink
    uint8_t piece[OUTPUT_PIECE_SIZE];
};

// Starts the bits of a stream: nothing pending. The counts, the CRC register,
// the flag and the scrambling are the caller's to preset.
void InitBitOutput(BitOutput& out);
// Appends the low n bits of x (n 0 to 16, x below 2^n), most significant first.
void PutBits(BitOutput& out, int n, uint16_t x);
// Hands the bytes collected so far to the sink.
void FlushBitOutput(BitOutput& out);

}  // namespace arq

#endif
