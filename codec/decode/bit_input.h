// The decoder's bit input: a 64-bit look-ahead register fed from a block of
// the stream, read through the file table IO_BLOCK_SIZE bytes at a time when
// memory allows. The block's stored bytes run through the CRC as they are
// read and are then unscrambled, so compressedCount counts the stored bytes
// not yet read and crc covers every byte read so far.
//
// What the decoder sees is the bit stream of the format, unchanged: bits most
// significant first, zero bits past the stored end, and a stream that has
// consumed one bit more than it stores is malformed (decodeError): the
// format's 16-bit look-ahead may take two zero bytes past the end, never a
// third. bitBuffer shows the next 16 bits after every operation.
#ifndef ARQ_CODEC_DECODE_BIT_INPUT_H
#define ARQ_CODEC_DECODE_BIT_INPUT_H

#include "base/internal.h"
#include "codec/common/scrambler.h"

namespace arq {

// Block bytes for when not even the smallest block can be allocated.
constexpr size_t INPUT_SPARE_SIZE = 64;

// One stream's input, part of its decoder: the caller presets handle,
// compressedCount, crc, scrambling and scrambleKeys before the stream starts.
struct BitInput {
    int16_t handle;            // file-table handle the stored bytes come from
    uint32_t compressedCount;  // stored bytes not yet read
    uint32_t crc;              // running CRC-32 of the stored bytes read
    bool scrambling;           // stored bytes pass through the scrambler
    ScrambleKeys scrambleKeys;
    bool decodeError;    // the stream is malformed; nothing more is decoded
    uint16_t bitBuffer;  // the next 16 bits, after every public operation

    // The look-ahead: the next stream bit in bit 63, `count` bits counted.
    // Below them the register holds either the bits that follow in the stream
    // (a wide load takes in more than it counts) or zeros, never anything
    // else, so taking in the following bytes again is an OR of the same bits.
    uint64_t bits;
    uint32_t count;
    uint32_t zeroBytes;   // zero bytes taken in past the stored end
    const uint8_t* next;  // first block byte not yet counted into bits
    const uint8_t* end;   // end of the bytes read into the block
    uint8_t* block;       // MemAlloc'd on first use and kept, or spare
    size_t blockSize;
    uint8_t spare[INPUT_SPARE_SIZE];

    // Where the stored bytes come from instead of handle, when set: pull
    // fills exactly count bytes (0xFF for any it could not have) and has run
    // them through its own CRC and scrambler already, so such a stream needs
    // neither the file table nor the process's CRC table, and crc and
    // scrambling are left alone. The caller then also provides block.
    void (*pull)(void* context, uint8_t* bytes, size_t count);
    void* pullContext;
};

// Starts the stream: an empty register and the first block read (the block
// is allocated on first use and kept).
void InitBitInput(BitInput& in);
// The next n bits (0 to 16), consumed; the look-ahead is shown.
uint16_t GetBits(BitInput& in, int n);

// Reads the next block: the bytes not yet counted move to the block's start
// and the rest of it is filled from the stream (at most compressedCount).
void ReadInputBlock(BitInput& in);
// Brings bitBuffer up to date after the register was worked on directly.
void ShowBitBuffer(BitInput& in);
// True when nothing is left of the stream but zero bits: every stored byte
// has been read and the look-ahead holds no 1 bit.
bool BitInputDrained(const BitInput& in);
// Releases the block; the input is empty again (the next stream allocates
// a block anew).
void FreeBitInput(BitInput& in);

// The careful operations, for block headers and the decoder's careful path.
// They leave bitBuffer alone; each public operation shows it once when it is
// done (ShowBitBuffer).
//
// Counts at least need bits (need at most 57) into the register: bytes from
// the block, a new block when it is used up, and zero bytes once every
// stored byte has been read. Taking bits in is never an error.
void TakeInBytes(BitInput& in, uint32_t need);
// After zero bytes were taken in: marks the stream malformed once fewer bits
// remain than those zero bytes hold, that is once a stored bit is missing.
void CheckPastEnd(BitInput& in);

inline void TakeIn(BitInput& in, uint32_t need) {
    if (in.count < need) TakeInBytes(in, need);
}
// The next n bits (1 to 32) without consuming them.
inline uint32_t PeekBits(BitInput& in, uint32_t n) {
    TakeIn(in, n);
    return static_cast<uint32_t>(in.bits >> (64 - n));
}
// Consumes n bits (0 to 32).
inline void SkipBits(BitInput& in, uint32_t n) {
    TakeIn(in, n);
    in.bits <<= n;
    in.count -= n;
    if (in.zeroBytes != 0) CheckPastEnd(in);
}
// The next n bits (0 to 16), consumed.
inline uint16_t TakeBits(BitInput& in, uint32_t n) {
    if (n == 0) return 0;
    auto value = static_cast<uint16_t>(PeekBits(in, n));
    SkipBits(in, n);
    return value;
}
// The format's 16-bit look-ahead.
inline uint16_t PeekBits16(BitInput& in) {
    return static_cast<uint16_t>(PeekBits(in, 16));
}

}  // namespace arq

#endif
