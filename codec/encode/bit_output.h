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
    uint32_t crc;              // running CRC-32 of the bytes as stored, up to the last flush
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
// Hands the bytes collected so far to the sink, after running them through
// the CRC.
void FlushBitOutput(BitOutput& out);

namespace bits {

// The output limit: true when one more byte may be written.
inline bool MayEmit(BitOutput& out) {
    if (out.compressedCount >= out.originalCount) {
        out.unpackable = true;
        return false;
    }
    return true;
}

// One finished byte of an encoder's stream: scrambled when the stream is,
// counted, and kept in the piece; the CRC takes the piece when it is flushed.
inline void EmitToPiece(BitOutput& out, uint8_t byte) {
    if (out.scrambling) byte = ScrambleByte(&out.scrambleKeys, byte);
    ++out.compressedCount;
    out.piece[out.pieceCount++] = byte;
    if (out.pieceCount == OUTPUT_PIECE_SIZE) FlushBitOutput(out);
}

}  // namespace bits

// Appends the low n bits of x (n 0 to 16, x below 2^n), most significant
// first. A byte is refused, and the stream marked unpackable, once the bytes
// written have reached the bytes read.
inline void PutBits(BitOutput& out, int n, uint16_t x) {
    if (n < 0) return;
    if (n > 16) n = 16;
    const uint32_t value = x;
    if (n < out.bitCount) {
        out.bitCount = static_cast<uint16_t>(out.bitCount - n);
        out.subBitBuffer = static_cast<uint8_t>(out.subBitBuffer | (value << out.bitCount));
        return;
    }
    // The pending byte is complete. When it is refused n keeps its value: the
    // stream is abandoned anyway, and nothing below can index out of range.
    if (bits::MayEmit(out)) {
        n -= out.bitCount;
        bits::EmitToPiece(out, static_cast<uint8_t>((value >> n) | out.subBitBuffer));
    }
    if (n < 8) {
        out.bitCount = static_cast<uint16_t>(8 - n);
        out.subBitBuffer = static_cast<uint8_t>(value << out.bitCount);
        return;
    }
    if (bits::MayEmit(out)) bits::EmitToPiece(out, static_cast<uint8_t>(value >> (n - 8)));
    out.bitCount = static_cast<uint16_t>(16 - n);
    out.subBitBuffer = static_cast<uint8_t>(value << out.bitCount);
}

}  // namespace arq

#endif
