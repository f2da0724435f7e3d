// Constants of the compressed stream shared by the decoder and the encoder:
// window, match lengths, the three alphabets, their count fields and the
// widths of the decoder's lookup tables.
#ifndef ARQ_CODEC_CODEC_CONSTANTS_H
#define ARQ_CODEC_CODEC_CONSTANTS_H

#include "base/internal.h"

namespace arq {

constexpr uint16_t WINDOW_SIZE = 4096;
constexpr int WINDOW_BITS = 12;
constexpr uint16_t MIN_MATCH = 3;
constexpr uint16_t MAX_MATCH = 256;

// Alphabet sizes: main (256 literals + 254 match lengths), bit-length, position.
constexpr uint16_t SYMBOL_CODES = 510;
constexpr uint16_t BITLEN_CODES = 19;
constexpr uint16_t POSITION_CODES = 13;

// Inner tree nodes for codes longer than a table's width; node numbers of a
// table start at its alphabet size, so 2 x 510 - 1 covers the main code.
constexpr uint16_t NODE_COUNT = 1019;

// Widths of the count fields of a block header.
constexpr int SYMBOL_COUNT_BITS = 9;
constexpr int BITLEN_COUNT_BITS = 5;
constexpr int POSITION_COUNT_BITS = 4;

// After this many bit-length code lengths a 2-bit zero run follows.
constexpr uint16_t BITLEN_SKIP_INDEX = 3;
constexpr uint16_t NO_SKIP_INDEX = 0xFFFF;

// Lookup tables are indexed by the top bits of the 16-bit look-ahead.
constexpr int SYMBOL_TABLE_BITS = 12;
constexpr int AUX_TABLE_BITS = 8;
constexpr uint16_t SYMBOL_TABLE_SIZE = 1u << SYMBOL_TABLE_BITS;  // 4096 entries, 8192 bytes
constexpr uint16_t AUX_TABLE_SIZE = 1u << AUX_TABLE_BITS;        // 256 entries

constexpr int MAX_CODE_LENGTH = 16;

}  // namespace arq

#endif
