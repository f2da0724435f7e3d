// The quick levels' match finder: hash chains over a buffer of source, the
// newest position of every three-byte hash first, each position linked to the
// previous one of its hash within the window. A search walks a bounded number
// of links, so it trades the longest match for speed; levels 1 to 5 use it.
#ifndef ARQ_CODEC_CHAIN_FINDER_H
#define ARQ_CODEC_CHAIN_FINDER_H

#include "base/internal.h"
#include "codec/common/codec_constants.h"
#include "codec/encode/match_finder.h"

namespace arq {

// Source read at once behind the window; the buffer holds the window, this
// and a longest match of look-ahead.
constexpr uint32_t CHAIN_READ_SIZE = 0x10000;
constexpr uint32_t CHAIN_BUFFER_SIZE = WINDOW_SIZE + CHAIN_READ_SIZE + MAX_MATCH;
constexpr int CHAIN_HASH_BITS = 15;
constexpr uint32_t CHAIN_HASH_SIZE = 1u << CHAIN_HASH_BITS;
constexpr int32_t NO_POSITION = -1;

struct ChainFinder {
    // Bytes behind end are zero: comparisons read eight bytes at a time.
    uint8_t text[CHAIN_BUFFER_SIZE + TEXT_PADDING];
    int32_t head[CHAIN_HASH_SIZE];  // newest buffer index of each hash, NO_POSITION
    int32_t prev[WINDOW_SIZE];      // by index mod 4096: the one before of its hash
    int32_t end;                    // bytes held in text
    bool sourceDone;                // the source has answered 0
    ByteSource source;
    uint32_t bytesRead;
};

// How hard a level searches.
struct ChainLevel {
    uint16_t chainSteps;  // links walked at most per search
    uint16_t niceLength;  // a match this long ends the search
    bool lazy;            // a match waits one position for a longer one
};
// The setting of level 1..5.
const ChainLevel& ChainLevelOf(int level);

}  // namespace arq

#endif
