// Huffman code construction. A min-heap merges the two rarest nodes until one
// is left; the tree is walked only to count leaves per depth; the counts are
// fitted into 16 bits; then lengths go out along the order in which symbols
// left the heap, the longest to the first. Ties follow the heap alone, so the
// same counts always give the same code. The tree lives in the builder's own
// child arrays.
#include "codec/encode/code_builder.h"

namespace arq {
namespace {

void AppendToSortList(CodeBuilder& builder, uint16_t symbol) {
    builder.sortList[builder.sortCount++] = symbol;
}

}  // namespace

void DownHeap(CodeBuilder& builder, uint16_t i) {
    const uint16_t* freq = builder.freq;
    uint16_t k = builder.heap[i];
    while (2 * i <= builder.heapSize) {
        uint16_t j = static_cast<uint16_t>(2 * i);
        // Of two equal children the one at 2i is taken.
        if (j < builder.heapSize && freq[builder.heap[j]] > freq[builder.heap[j + 1]]) ++j;
        // A moving entry stops above a child of equal count.
        if (freq[k] <= freq[builder.heap[j]]) break;
        builder.heap[i] = builder.heap[j];
        i = j;
    }
    builder.heap[i] = k;
}

void CountLengths(CodeBuilder& builder, uint16_t node) {
    if (node < builder.leafCount) {
        uint16_t depth = builder.walkDepth < MAX_CODE_LENGTH ? builder.walkDepth : MAX_CODE_LENGTH;
        ++builder.lengthCount[depth];
        return;
    }
    ++builder.walkDepth;
    CountLengths(builder, builder.left[node]);
    CountLengths(builder, builder.right[node]);
    --builder.walkDepth;
}

void MakeLengths(CodeBuilder& builder, uint16_t root) {
    for (uint16_t& n : builder.lengthCount) n = 0;
    builder.walkDepth = 0;
    CountLengths(builder, root);

    // Each leaf deeper than 16 was counted at 16; the 16-bit sum then exceeds
    // 2^16 by exactly the excess that the loop below removes one unit at a time.
    uint16_t cum = 0;
    for (int len = 1; len <= MAX_CODE_LENGTH; ++len)
        cum = static_cast<uint16_t>(cum + (builder.lengthCount[len] << (MAX_CODE_LENGTH - len)));
    for (uint16_t n = cum; n != 0; --n) {
        --builder.lengthCount[MAX_CODE_LENGTH];
        // Split the longest shorter code into two codes one bit longer.
        for (int len = MAX_CODE_LENGTH - 1; len >= 1; --len) {
            if (builder.lengthCount[len] != 0) {
                --builder.lengthCount[len];
                builder.lengthCount[len + 1] =
                    static_cast<uint16_t>(builder.lengthCount[len + 1] + 2);
                break;
            }
        }
    }

    // The symbols that left the heap first get the longest codes.
    uint16_t next = 0;
    for (int len = MAX_CODE_LENGTH; len >= 1; --len) {
        for (uint16_t n = builder.lengthCount[len]; n != 0; --n)
            builder.lengths[builder.sortList[next++]] = static_cast<uint8_t>(len);
    }
}

void MakeCodes(const CodeBuilder& builder, uint16_t count, const uint8_t* lengths,
               uint16_t* codes) {
    // start[0] serves symbols of length 0, whose codes are never written.
    uint16_t start[MAX_CODE_LENGTH + 2] = {};
    for (int len = 1; len <= MAX_CODE_LENGTH; ++len)
        start[len + 1] = static_cast<uint16_t>((start[len] + builder.lengthCount[len]) << 1);
    for (uint16_t i = 0; i < count; ++i) codes[i] = start[lengths[i]]++;
}

uint16_t MakeTree(CodeBuilder& builder, uint16_t count, uint16_t* freq, uint8_t* lengths,
                  uint16_t* codes) {
    uint16_t* left = builder.left;
    uint16_t* right = builder.right;
    builder.leafCount = count;
    builder.freq = freq;
    builder.lengths = lengths;
    uint16_t next = count;
    builder.heapSize = 0;
    builder.heap[1] = 0;
    for (uint16_t i = 0; i < count; ++i) {
        lengths[i] = 0;
        if (freq[i] != 0) builder.heap[++builder.heapSize] = i;
    }
    if (builder.heapSize < 2) {
        codes[builder.heap[1]] = 0;
        return builder.heap[1];
    }
    for (uint16_t i = builder.heapSize / 2; i >= 1; --i) DownHeap(builder, i);

    builder.sortList = codes;
    builder.sortCount = 0;
    uint16_t k = 0;
    do {
        uint16_t i = builder.heap[1];
        if (i < count) AppendToSortList(builder, i);
        builder.heap[1] = builder.heap[builder.heapSize--];
        DownHeap(builder, 1);
        uint16_t j = builder.heap[1];
        if (j < count) AppendToSortList(builder, j);
        k = next++;
        freq[k] = static_cast<uint16_t>(freq[i] + freq[j]);
        builder.heap[1] = k;
        DownHeap(builder, 1);
        left[k] = i;
        right[k] = j;
    } while (builder.heapSize > 1);

    MakeLengths(builder, k);
    MakeCodes(builder, count, lengths, codes);
    return k;
}

}  // namespace arq
