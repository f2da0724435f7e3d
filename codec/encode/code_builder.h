// Huffman code construction for the encoder: from one block's symbol counts to
// code lengths of at most 16 bits and the canonical codes that go with them,
// exactly as the decoder rebuilds them from the transmitted lengths.
#ifndef ARQ_CODEC_CODE_BUILDER_H
#define ARQ_CODEC_CODE_BUILDER_H

#include "base/internal.h"
#include "codec/common/codec_constants.h"

namespace arq {

// The working state of MakeTree, one per encoder. The tree lives in left and
// right: the child taken from the heap first, and the other one.
struct CodeBuilder {
    uint16_t leafCount;               // node numbers below it are symbols
    uint16_t heap[SYMBOL_CODES + 1];  // min-heap by frequency in entries 1..heapSize
    uint16_t heapSize;
    uint16_t* sortList;  // symbols in the order they leave the heap (caller's codes)
    uint16_t sortCount;  // entries of sortList filled so far
    uint16_t lengthCount[MAX_CODE_LENGTH + 1];  // symbols per code length
    uint16_t walkDepth;                         // depth of the node CountLengths visits
    const uint16_t* freq;                       // the counts the heap is ordered by
    uint8_t* lengths;                           // the caller's lengths, filled by MakeLengths
    uint16_t left[NODE_COUNT];
    uint16_t right[NODE_COUNT];
};

// Builds the code for count symbols (510, 19 or 13). freq has 2*count-1
// entries: the symbols' counts, then room for the inner nodes' counts.
// lengths (count entries) receives the code lengths, codes (count entries)
// the right-aligned code values. Returns the root: an inner node (count or
// more) when two or more symbols occur; otherwise the one symbol that occurs,
// or 0 when none does, with every length 0 and codes[root] = 0.
uint16_t MakeTree(CodeBuilder& builder, uint16_t count, uint16_t* freq, uint8_t* lengths,
                  uint16_t* codes);

// Internal steps, open to tests.
void DownHeap(CodeBuilder& builder, uint16_t i);
void CountLengths(CodeBuilder& builder, uint16_t node);
void MakeLengths(CodeBuilder& builder, uint16_t root);
void MakeCodes(const CodeBuilder& builder, uint16_t count, const uint8_t* lengths, uint16_t* codes);

}  // namespace arq

#endif
