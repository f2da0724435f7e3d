// The block encoder: buffers the compressor's literals and matches with their
// counts, and writes them as blocks of the compressed stream, each with its
// own three prefix codes, whenever the buffer fills and once at the end.
#ifndef ARQ_CODEC_BLOCK_ENCODER_H
#define ARQ_CODEC_BLOCK_ENCODER_H

#include <bit>

#include "base/internal.h"
#include "codec/common/codec_constants.h"
#include "codec/encode/bit_output.h"
#include "codec/encode/code_builder.h"

namespace arq {

constexpr uint16_t SYMBOL_BUFFER_SIZE = 0x4000;  // first size tried
constexpr uint16_t FLUSH_MARGIN = 24;
// Smallest buffer worth having: one group (a flag byte and eight match records).
constexpr uint16_t SYMBOL_BUFFER_MIN_SIZE = FLUSH_MARGIN + 1;
constexpr uint16_t SYMBOL_FREQ_SIZE = 2 * SYMBOL_CODES - 1;      // 1019
constexpr uint16_t POSITION_FREQ_SIZE = 2 * POSITION_CODES - 1;  // 25
constexpr uint16_t BITLEN_FREQ_SIZE = 2 * BITLEN_CODES - 1;      // 37

// Told about every OutputSymbol call first (tests follow the compressor's
// decisions through it).
struct SymbolObserver {
    void (*observe)(void* context, uint16_t symbol, uint16_t position);
    void* context;
};

// Groups of up to eight symbols: a flag byte (bit 7 - k set when symbol k is a
// match), then one byte per literal and three per match (length - 3, then the
// position value high byte first). Beside the buffer: the block's counts, the
// codes built from them, the code builder and the bit output they go through.
struct BlockEncoder {
    uint8_t* symbolBuffer;      // allocated by AllocateSymbolBuffer
    uint16_t symbolBufferSize;  // 0 when no buffer is allocated
    uint16_t bufferPos;
    uint16_t flagPos;
    uint16_t flagMask;  // 0 when the next symbol opens a group
    // Entries beyond each alphabet are MakeTree's room for inner nodes.
    uint16_t symbolFreq[SYMBOL_FREQ_SIZE];
    uint16_t positionFreq[POSITION_FREQ_SIZE];
    uint16_t bitLenFreq[BITLEN_FREQ_SIZE];
    uint8_t symbolLength[SYMBOL_CODES];  // main code lengths
    uint16_t symbolCode[SYMBOL_CODES];
    uint8_t auxLength[BITLEN_CODES];  // bit-length, then position code lengths
    uint16_t auxCode[BITLEN_CODES];
    CodeBuilder builder;
    BitOutput output;
    SymbolObserver observer;
    bool sentAny;  // a block of this stream was sent: its code lengths are above
};

// The symbol buffer, shrinking by tenths on short memory (16384, 14742,
// 13266, ...) down to a size that still holds a group. Returns ARQ_OK (a
// buffer already held is kept), or ARQ_NO_MEMORY when not even the smallest
// size can be had.
int16_t AllocateSymbolBuffer(BlockEncoder& e);
void ReleaseSymbolBuffer(BlockEncoder& e);

// Starts a stream: clears the counts and starts the bit output. The buffer
// must be allocated.
void StartBlockEncoder(BlockEncoder& e);
// A new group of eight symbols opens, after a block is sent when fewer than
// FLUSH_MARGIN + 1 bytes are free. False when the output limit ended the
// stream meanwhile (the symbol is then dropped).
bool OpenGroup(BlockEncoder& e);

inline uint16_t PositionSlot(uint16_t position) {  // number of significant bits
    return static_cast<uint16_t>(std::bit_width(position));
}

// symbol 0..255 is a literal, 256..509 a match of symbol - 253 bytes whose
// position value (distance - 1, 0..4095) is position; position is ignored
// for a literal. Once the limit has refused a byte the stream is given up: a
// later symbol would only pile up in a buffer that is never sent.
inline void OutputSymbol(BlockEncoder& e, uint16_t symbol, uint16_t position) {
    if (e.observer.observe != nullptr) e.observer.observe(e.observer.context, symbol, position);
    if (e.output.unpackable) return;
    e.flagMask = static_cast<uint16_t>(e.flagMask >> 1);
    if (e.flagMask == 0 && !OpenGroup(e)) return;
    e.symbolBuffer[e.bufferPos++] = static_cast<uint8_t>(symbol);
    ++e.symbolFreq[symbol];
    if (symbol < 256) return;
    e.symbolBuffer[e.flagPos] |= static_cast<uint8_t>(e.flagMask);
    e.symbolBuffer[e.bufferPos] = static_cast<uint8_t>(position >> 8);
    e.symbolBuffer[e.bufferPos + 1] = static_cast<uint8_t>(position & 0xFF);
    e.bufferPos = static_cast<uint16_t>(e.bufferPos + 2);
    ++e.positionFreq[PositionSlot(position)];
}
// Sends what is buffered (unless the output limit was met), completes the last
// byte and hands everything to the sink. The buffer stays for the next stream.
void EndBlockEncoder(BlockEncoder& e);

// Internal steps, open to tests.
void SendBlock(BlockEncoder& e);
void CountBitLenFreq(BlockEncoder& e);
void WriteSymbolLengths(BlockEncoder& e);
void WriteAuxLengths(BlockEncoder& e, uint16_t count, int countBits, uint16_t skipIndex);
void EncodeSymbol(BlockEncoder& e, uint16_t symbol);
void EncodePosition(BlockEncoder& e, uint16_t position);

}  // namespace arq

#endif
