// The match finder as it was first written, kept beside the tests as the
// reference the fast one must agree with position by position: separate
// arrays per field, and the children of all nodes in lists behind one table
// of (node + 8 x byte) slots.
#ifndef ARQ_TESTS_CODEC_REFERENCE_MATCH_FINDER_H
#define ARQ_TESTS_CODEC_REFERENCE_MATCH_FINDER_H

#include <cstdint>
#include <string>

namespace arq::testing {

struct ReferenceFinder {
    static constexpr int TEXT_SIZE = 8448;
    static constexpr int HASH_BASE = 8192;
    uint8_t textBuffer[TEXT_SIZE];
    uint8_t nodeDepth[4352];
    uint8_t childCount[4352];
    uint16_t nodePosition[4352];
    uint16_t parent[8192];
    uint16_t prevLink[8192];
    uint16_t nextLink[14584];
    uint16_t freeNode;
    uint16_t textPos;
    int16_t matchStart;
    int32_t matchLength;
    int32_t remaining;
    const std::string* source;
    size_t read;
};

// Starts on source (its first 4352 bytes read, the first position inserted).
void ReferenceStart(ReferenceFinder& f, const std::string& source);
void ReferenceAdvance(ReferenceFinder& f);

}  // namespace arq::testing

#endif
