// The match finder: a tree of every string that starts in the last 4096
// bytes, one leaf per position, an inner node where strings diverge, one root
// per first byte, child lists reached through a hash of (node, next byte).
// Inserting the string at the current position yields its longest earlier match.
#ifndef ARQ_CODEC_MATCH_FINDER_H
#define ARQ_CODEC_MATCH_FINDER_H

#include "base/internal.h"
#include "codec/common/codec_constants.h"

namespace arq {

constexpr uint16_t TEXT_BUFFER_SIZE = 2 * WINDOW_SIZE + MAX_MATCH;  // 8448
constexpr uint16_t HASH_BASE = 8192;
constexpr uint16_t NEXT_LINK_SIZE = 14584;
constexpr uint16_t PENDING_FLAG = 0x8000;
constexpr uint16_t ROOT_BASE = 4096;          // root of first byte b is ROOT_BASE + b
constexpr uint16_t NODE_ARRAY_SIZE = 4352;    // inner nodes and roots: 0 .. 4351
constexpr uint16_t PARENT_ARRAY_SIZE = 8192;  // inner nodes and leaves: 0 .. 8191
constexpr uint16_t INNER_NODE_LAST = 4095;
constexpr uint16_t FIRST_READ_SIZE = 2 * WINDOW_SIZE + MAX_MATCH - WINDOW_SIZE;  // 4352

struct MatchFinder {
    uint8_t* textBuffer;     // TEXT_BUFFER_SIZE bytes
    uint8_t* nodeDepth;      // NODE_ARRAY_SIZE
    uint8_t* childCount;     // NODE_ARRAY_SIZE
    uint16_t* nodePosition;  // NODE_ARRAY_SIZE
    uint16_t* parent;        // PARENT_ARRAY_SIZE
    uint16_t* prevLink;      // PARENT_ARRAY_SIZE
    uint16_t* nextLink;      // NEXT_LINK_SIZE
    uint16_t freeNode;
    uint16_t textPos;     // 4096 .. 8191
    int16_t matchStart;   // buffer index of the longest match found
    int32_t matchLength;  // its length, 0 .. 256
    int32_t remaining;    // bytes read from textPos on, not yet passed
};

// The one process-wide instance, for the compressor and tests.
MatchFinder& Finder();

// Allocates the seven blocks in their fixed order (87792 bytes in all), the
// text buffer zero-filled so that every entry starts from the same contents.
// Every allocation is tried even after one failed. Returns ARQ_OK or ARQ_NO_MEMORY;
// blocks obtained stay until ReleaseMatchFinder.
int16_t AllocateMatchFinder();
void ReleaseMatchFinder();
void InitMatchFinder();
uint16_t FindChild(uint16_t q, uint8_t b);
void AttachChild(uint16_t q, uint8_t b, uint16_t r);
void SplitNode(uint16_t old);
void InsertNode();
void DeleteNode();
// Moves to the next position: slides the buffer and reads more source when
// textPos reaches 8192, then removes the leaving string and inserts the new one.
void AdvancePosition();

}  // namespace arq

#endif
