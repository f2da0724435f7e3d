// The block encoder: buffers the compressor's literals and matches with their
// counts, and writes them as blocks of the compressed stream, each with its
// own three prefix codes, whenever the buffer fills and once at the end.
#ifndef ARQ_CODEC_BLOCK_ENCODER_H
#define ARQ_CODEC_BLOCK_ENCODER_H

#include "base/internal.h"
#include "codec/common/codec_constants.h"

namespace arq {

constexpr uint16_t SYMBOL_BUFFER_SIZE = 0x4000;  // first size tried
constexpr uint16_t FLUSH_MARGIN = 24;
// Smallest buffer worth having: one group (a flag byte and eight match records).
constexpr uint16_t SYMBOL_BUFFER_MIN_SIZE = FLUSH_MARGIN + 1;
constexpr uint16_t SYMBOL_FREQ_SIZE = 2 * SYMBOL_CODES - 1;      // 1019
constexpr uint16_t POSITION_FREQ_SIZE = 2 * POSITION_CODES - 1;  // 25
constexpr uint16_t BITLEN_FREQ_SIZE = 2 * BITLEN_CODES - 1;      // 37

// Groups of up to eight symbols: a flag byte (bit 7 - k set when symbol k is a
// match), then one byte per literal and three per match (length - 3, then the
// position value high byte first).
struct BlockEncoder {
    uint8_t* symbolBuffer;
    uint16_t symbolBufferSize;  // 0 when no buffer is allocated
    uint16_t bufferPos;
    uint16_t flagPos;
    uint16_t flagMask;  // 0 when the next symbol opens a group
};

// Allocates the symbol buffer (shrinking by tenths on short memory down to a
// size that still holds a group), clears the counts and starts the bit output.
// Returns ARQ_OK, or ARQ_NO_MEMORY when not even the smallest buffer is had.
int16_t StartBlockEncoder();
// symbol 0..255 is a literal, 256..509 a match of symbol - 253 bytes whose
// position value (distance - 1, 0..4095) is position; position is ignored
// for a literal.
void OutputSymbol(uint16_t symbol, uint16_t position);
// Sends what is buffered (unless the output limit was met), completes the last
// byte and frees the buffer.
void EndBlockEncoder();

// Internal steps, open to tests.
void SendBlock();
void CountBitLenFreq();
void WriteSymbolLengths();
void WriteAuxLengths(uint16_t count, int countBits, uint16_t skipIndex);
void EncodeSymbol(uint16_t symbol);
void EncodePosition(uint16_t position);
uint16_t PositionSlot(uint16_t position);  // number of significant bits

// Test access.
const BlockEncoder& BlockEncoderState();
const uint16_t* SymbolFreq();
const uint16_t* PositionFreq();
const uint16_t* BitLenFreq();
const uint16_t* SymbolCode();
const uint16_t* AuxCode();
// Every OutputSymbol call is reported here first; null switches it off.
using SymbolObserver = void (*)(uint16_t symbol, uint16_t position);
void SetSymbolObserver(SymbolObserver observer);

}  // namespace arq

#endif
