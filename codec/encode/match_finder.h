// The match finder: a tree of every string that starts in the last 4096
// bytes, one leaf per position, an inner node where strings diverge, one root
// per first byte. Inserting the string at the current position yields its
// longest earlier match.
#ifndef ARQ_CODEC_MATCH_FINDER_H
#define ARQ_CODEC_MATCH_FINDER_H

#include "base/internal.h"
#include "codec/common/codec_constants.h"

namespace arq {

constexpr uint16_t TEXT_BUFFER_SIZE = 2 * WINDOW_SIZE + MAX_MATCH;  // 8448
// Bytes behind the text buffer, always zero: comparisons read eight bytes at
// a time and may look past the last byte they count.
constexpr uint16_t TEXT_PADDING = 8;
constexpr uint16_t PENDING_FLAG = 0x8000;
constexpr uint16_t ROOT_BASE = 4096;        // root of first byte b is ROOT_BASE + b
constexpr uint16_t NODE_ARRAY_SIZE = 4352;  // inner nodes and roots: 0 .. 4351
constexpr uint16_t NODE_NUMBERS = 8192;     // every node number: 0 .. 8191
constexpr uint16_t INNER_NODE_LAST = 4095;
constexpr uint16_t FIRST_READ_SIZE = 2 * WINDOW_SIZE + MAX_MATCH - WINDOW_SIZE;  // 4352
// Children an inner node keeps in its own record; a place number of
// INLINE_CHILDREN means the child is kept elsewhere (the overflow table, or
// the root table when the parent is a root).
constexpr uint8_t INLINE_CHILDREN = 7;
constexpr uint8_t ELSEWHERE = INLINE_CHILDREN;
// Children of inner nodes beyond the seven each keeps itself: fewer than one
// per leaf, so never more than 4096, and the table is never more than half
// full.
constexpr int OVERFLOW_BITS = 13;
constexpr uint32_t OVERFLOW_SIZE = 1u << OVERFLOW_BITS;
constexpr uint32_t OVERFLOW_MASK = OVERFLOW_SIZE - 1;

// Where the source bytes come from: up to count bytes into buffer, the number
// placed there returned (0 at the end).
struct ByteSource {
    uint32_t (*read)(void* context, uint8_t* buffer, uint32_t count);
    void* context;
};

// Numbers of nodes: 0 none; 1 to 4095 inner nodes; 4096 + b the root of
// first byte b; 4096 to 8191 leaves too, leaf p for the string at text
// position p. Roots and leaves share numbers: a root has an inner record and
// no link, a leaf a link and no inner record. Positions in the tree are not
// rewritten when the buffer moves down: a stored position at or above textPos
// names the string 4096 bytes lower now.
//
// An inner node's record is 32 bytes: what a search reads at a node (its
// depth, position and the children it keeps with their bytes) is one line.
struct InnerNode {
    // A recent text position of a string below; PENDING_FLAG when it has not
    // yet been passed on to the parent. Roots: 0.
    uint16_t position;
    uint16_t childXor;  // all its children's numbers XORed: the last one left
    uint8_t depth;      // bytes all strings below share (2 to 255); roots: 1
    uint8_t childCount;
    uint8_t placesUsed;     // bit k set: child[k] and childEdge[k] hold a child
    uint8_t overflowCount;  // children kept in the overflow table
    // The bytes of the children kept here. The eighth is no place's: the
    // eight are compared with a byte as one word.
    uint8_t childEdge[INLINE_CHILDREN + 1];
    uint16_t child[INLINE_CHILDREN];
    uint16_t unusedToo;
};
static_assert(sizeof(InnerNode) == 32);

// How a node hangs in the tree: below which node, by which byte, in which of
// the parent's places. Inner nodes and leaves alike, by node number.
struct NodeLink {
    uint16_t parent;  // 0: not in the tree; free inner node: the next free one
    uint8_t edge;
    uint8_t place;  // 0 .. 6 in the parent's record, or ELSEWHERE
};

// A child of an inner node kept in the overflow table: key is
// (parent << 8 | byte), 0 for an empty entry; home is the entry the key
// hashes to, which a removal needs to close the gap it leaves.
struct OverflowEdge {
    uint32_t key;
    uint16_t child;
    uint16_t home;
};

struct MatchFinder {
    uint8_t textBuffer[TEXT_BUFFER_SIZE + TEXT_PADDING];
    // Inner nodes and roots; record 0 takes the writes meant for no node.
    InnerNode inner[NODE_ARRAY_SIZE];
    NodeLink link[NODE_NUMBERS];
    // A leaf replaced by a newer occurrence of the same 256 bytes leads to
    // that newer leaf (index: leaf - 4096).
    uint16_t replacedBy[WINDOW_SIZE];
    // The child of each root for each second byte: every string's first two
    // bytes select its place below the roots at once.
    uint16_t rootChild[256 * 256];
    OverflowEdge overflow[OVERFLOW_SIZE];
    uint16_t freeNode;    // first free inner node; 0 when none is left
    uint16_t textPos;     // 4096 .. 8191
    int16_t matchStart;   // buffer index of the longest match found
    int32_t matchLength;  // its length, 0 .. 256
    int32_t remaining;    // bytes read from textPos on, not yet passed
    ByteSource source;
    uint32_t bytesRead;  // source bytes read so far
};

// Starts a source: the text buffer from zeros (so every stream depends on its
// source alone), no string in the tree, every inner node free, then the first
// 4352 bytes read and the string at the first position inserted.
void StartMatchFinder(MatchFinder& f, const ByteSource& source);
// Moves to the next position: slides the buffer and reads more source when
// textPos reaches 8192, then removes the leaving string and inserts the new one.
void AdvancePosition(MatchFinder& f);
// count times AdvancePosition.
void AdvancePositions(MatchFinder& f, int32_t count);

// Internal steps, open to tests.
void InitMatchFinder(MatchFinder& f);
uint16_t FindChild(const MatchFinder& f, uint16_t q, uint8_t b);  // 0: none
void AttachChild(MatchFinder& f, uint16_t q, uint8_t b, uint16_t r);
void InsertNode(MatchFinder& f);
void DeleteNode(MatchFinder& f);

}  // namespace arq

#endif
