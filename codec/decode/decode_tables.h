// Huffman decoding: the lookup tables and tree nodes built from the code
// lengths of a block header, reading the headers, and decoding one main
// symbol or one match position through the bit input.
//
// Safety contract. Whatever bytes the stream holds, the decoder (this header
// and lz_decoder.h):
//   - never reads or writes outside its own arrays, its input block or the
//     caller's buffer (the 4096-byte piece buffer, or the window and the
//     chunk's count bytes behind it);
//   - always ends: every header loop advances, every tree walk is at most
//     16 - tableBits steps, every symbol of the fast loop writes at least one
//     byte, and every DecodePiece or DecodeChunk call either fills its piece
//     or returns with decodeError set;
//   - reports a malformed stream through its input's decodeError, never by
//     crashing. Once the flag is set nothing more is decoded until the next
//     DecodeStart.
// Malformed input that sets decodeError:
//   - a bit-length count above 19 or a main count above 510;
//   - a one-symbol value (count 0) at or above its alphabet's size (19, 510
//     or 13): a bit-length value of 19 or more would give main lengths up to
//     29, a main or position value that large names no symbol;
//   - a code length above 16 (the length code can spell up to 20);
//   - a zero run of main code lengths reaching past position 509;
//   - an over-subscribed code (the lengths ask for more codes than exist),
//     found by summing 2^(16 - length) over all symbols, so 16-bit wrapping
//     of the start codes hides nothing, and a tree that would need more than
//     NODE_COUNT nodes;
//   - a lookup that meets a node number outside the node arrays, a symbol
//     entry claiming more than 16 bits, or a walk longer than 16 - tableBits
//     steps (only a damaged table can hold one).
// Every table is cleared before it is filled, so patterns left unassigned by
// an incomplete code decode to symbol 0, never to an entry of an earlier block.
// A match that reaches before the stream's first byte copies whatever the
// piece buffer or the window holds there: the copy stays inside the buffer.
// Past its stored end a stream reads as zero bits; the format's 16-bit
// look-ahead may take two such bytes, and a stream that needs a third (that
// consumes a bit beyond its stored bits) sets decodeError: it claims more
// output than it holds. The fast loop takes in only bytes that were read, so
// it never meets that case; the careful path checks every bit it consumes.
#ifndef ARQ_CODEC_DECODE_TABLES_H
#define ARQ_CODEC_DECODE_TABLES_H

#include "base/internal.h"
#include "codec/common/codec_constants.h"
#include "codec/decode/bit_input.h"

namespace arq {

// A lookup table entry: a symbol with its code length, so one read gives
// both, or a tree node number (at or above the alphabet's size) where the
// code is longer than the table's width. Node entries carry no length.
constexpr uint16_t ENTRY_SYMBOL_MASK = 0x3FF;  // symbol or node: 0 to 1018
constexpr int ENTRY_LENGTH_SHIFT = 10;         // code length: 0 to 16

// The decoder's tables and the block counter.
struct CodeTables {
    uint8_t symbolLength[SYMBOL_CODES];  // main code lengths
    uint8_t auxLength[BITLEN_CODES];     // bit-length, then position code lengths
    uint16_t left[NODE_COUNT];           // child on a 0 bit
    uint16_t right[NODE_COUNT];          // child on a 1 bit
    uint16_t* symbolTable;  // SYMBOL_TABLE_SIZE entries; null until the first DecodeStart
    uint16_t auxTable[AUX_TABLE_SIZE];  // bit-length, then position code
    // Both tables hold entries as above; left and right hold plain symbol
    // and node numbers, and a symbol found there takes its length from the
    // lengths array.
    uint16_t blockRemaining;  // main symbols left in the block; 0: a header comes next
};

// All the state of one decoder, which its caller owns: the stream's input,
// the tables of the current block and the match not yet copied out.
// Decoders share nothing (the CRC table aside, which is built before the
// first stream and only read), so several decode at once on several threads.
// Zero-initialised it is ready for DecodeStart; ReleaseDecoder (lz_decoder.h)
// frees what the streams allocated.
struct Decoder {
    BitInput input;
    CodeTables tables;
    int32_t matchRemaining;  // bytes of the pending match not yet copied
    uint16_t matchDistance;  // 1 to 4096: how far back the pending match copies from
};

// Builds the table of 2^tableBits entries and the tree nodes for count
// symbols with the given code lengths. Sets decodeError on lengths that are
// not a prefix code (over-subscribed, above 16, too many nodes). Table
// patterns no code claims decode as symbol 0 with symbol 0's length.
void MakeDecodeTable(Decoder& d, uint16_t count, const uint8_t* lengths, int tableBits,
                     uint16_t* table);
// Fields 2-3 (19, 5, BITLEN_SKIP_INDEX) or 6-7 (13, 4, NO_SKIP_INDEX) of a block header.
void ReadAuxLengths(Decoder& d, uint16_t count, int countBits, uint16_t skipIndex);
// Fields 4-5: the main code lengths.
void ReadSymbolLengths(Decoder& d);
// The next main symbol (0 to 509), reading a block header first when the
// block is used up. Returns 0 with decodeError set on a malformed header.
uint16_t DecodeSymbol(Decoder& d);
// The next match position (0 to 4095). Returns 0 with decodeError set on a
// damaged table.
uint16_t DecodePosition(Decoder& d);

// Resolves a table entry for a code longer than the table's width (or a
// damaged entry): walks the tree with the look-ahead bits (next bit in bit
// 63), at most 16 - tableBits steps. Returns an entry of the table's kind
// for the symbol found, with its length from lengths, or DAMAGED_ENTRY when
// the table is damaged.
constexpr uint32_t DAMAGED_ENTRY = 0xFFFFFFFFu;
uint32_t ResolveLongCode(const CodeTables& tables, uint32_t entry, uint64_t bits, uint16_t size,
                         int tableBits, const uint8_t* lengths);

}  // namespace arq

#endif
