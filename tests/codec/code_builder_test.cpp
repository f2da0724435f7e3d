// Huffman code construction: the exact lengths and codes for given counts
// (ties included), the 16-bit length limit, and the one-symbol cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/internal_access.h"

namespace arq {
namespace {

struct BuiltCode {
    uint16_t root;
    std::vector<uint16_t> freq;  // with the inner nodes' counts
    std::vector<uint8_t> lengths;
    std::vector<uint16_t> codes;
};

// With builder, the code is made by that one (reused from call to call).
BuiltCode Build(const std::vector<uint16_t>& counts, CodeBuilder* builder = nullptr) {
    BuiltCode out;
    size_t n = counts.size();
    out.freq.assign(2 * n - 1, 0);
    std::copy(counts.begin(), counts.end(), out.freq.begin());
    out.lengths.assign(n, 0xEE);
    out.codes.assign(n, 0xEEEE);
    auto own = std::make_unique<CodeBuilder>();
    out.root = MakeTree(builder != nullptr ? *builder : *own, static_cast<uint16_t>(n),
                        out.freq.data(), out.lengths.data(), out.codes.data());
    return out;
}

// The code of symbol i as a string of bits, "" for a symbol without a code.
std::vector<std::string> CodeStrings(const BuiltCode& code) {
    std::vector<std::string> out;
    for (size_t i = 0; i < code.lengths.size(); ++i) {
        std::string bits;
        for (int b = code.lengths[i] - 1; b >= 0; --b)
            bits += ((code.codes[i] >> b) & 1) ? '1' : '0';
        out.push_back(bits);
    }
    return out;
}

// Sum of 2^(16 - length) over the symbols with a code; 65536 for a complete code.
uint32_t KraftSum(const BuiltCode& code) {
    uint32_t sum = 0;
    for (uint8_t len : code.lengths)
        if (len != 0) sum += 1u << (16 - len);
    return sum;
}

// Canonical: ordered by (length, symbol), each code is the previous one plus
// one, shifted left by the growth in length.
void ExpectCanonical(const BuiltCode& code) {
    std::vector<uint16_t> order;
    for (uint16_t i = 0; i < code.lengths.size(); ++i)
        if (code.lengths[i] != 0) order.push_back(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint16_t a, uint16_t b) { return code.lengths[a] < code.lengths[b]; });
    uint32_t expected = 0;
    int lastLength = order.empty() ? 0 : code.lengths[order[0]];
    for (size_t k = 0; k < order.size(); ++k) {
        int len = code.lengths[order[k]];
        if (k > 0) expected = (expected + 1) << (len - lastLength);
        lastLength = len;
        EXPECT_EQ(code.codes[order[k]], expected) << "symbol " << order[k];
    }
}

struct CountCase {
    std::vector<uint16_t> counts;
    std::vector<uint8_t> lengths;
    std::vector<std::string> codes;  // "" where a symbol has no code
    uint16_t root;
};

// Counts with two or more symbols give exactly these lengths and codes; ties
// follow the heap, and the root is the last inner node made.
TEST(MakeTree, GivesTheExactCodeForCountSets) {
    const CountCase cases[] = {
        {{3, 0, 5, 0}, {1, 0, 1, 0}, {"0", "", "1", ""}, 4},
        {{1, 1, 1, 1}, {2, 2, 2, 2}, {"00", "01", "10", "11"}, 6},
        {{5, 1, 1, 2}, {1, 3, 3, 2}, {"0", "110", "111", "10"}, 6},
        {{2, 2, 2, 2, 2}, {3, 2, 2, 2, 3}, {"110", "00", "01", "10", "111"}, 8},
        {{4, 4, 1, 1, 2}, {2, 1, 4, 4, 3}, {"10", "0", "1110", "1111", "110"}, 8},
    };
    for (const CountCase& c : cases) {
        BuiltCode code = Build(c.counts);
        SCOPED_TRACE(::testing::PrintToString(c.counts));
        EXPECT_EQ(code.root, c.root);
        EXPECT_EQ(code.lengths, c.lengths);
        std::vector<std::string> strings = CodeStrings(code);
        for (size_t i = 0; i < c.counts.size(); ++i) {
            if (c.lengths[i] != 0) {
                EXPECT_EQ(strings[i], c.codes[i]) << "symbol " << i;
            }
        }
        uint32_t total = 0;
        for (uint16_t n : c.counts) total += n;
        EXPECT_EQ(code.freq[code.root], total) << "the root carries the block's symbol count";
    }
}

// With fewer than two occurring symbols the result is that symbol (or 0),
// every length is 0 and only that symbol's code is set, to 0.
TEST(MakeTree, FewerThanTwoSymbolsGiveNoTree) {
    struct Case {
        std::vector<uint16_t> counts;
        uint16_t root;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, 0},
        {{0, 0, 7, 0}, 2},
        {{9, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        BuiltCode code = Build(c.counts);
        SCOPED_TRACE(::testing::PrintToString(c.counts));
        EXPECT_EQ(code.root, c.root);
        EXPECT_EQ(code.codes[c.root], 0);
        for (uint8_t len : code.lengths) EXPECT_EQ(len, 0);
        for (size_t i = 0; i < c.counts.size(); ++i) {
            if (i != c.root) {
                EXPECT_EQ(code.codes[i], 0xEEEE) << "symbol " << i << " was touched";
            }
        }
    }
}

// Fibonacci counts make a tree 19 deep; the limit brings it to 16 bits, with
// six codes of 16, one of 15, none of 14, and 13 down to 1 for the rest.
TEST(MakeTree, LimitsCodesToSixteenBits) {
    std::vector<uint16_t> counts = {1, 1};
    while (counts.size() < 20)
        counts.push_back(counts[counts.size() - 1] + counts[counts.size() - 2]);
    ASSERT_EQ(counts.back(), 6765);
    BuiltCode code = Build(counts);
    const std::vector<uint8_t> expected = {16, 16, 16, 16, 16, 16, 15, 13, 12, 11,
                                           10, 9,  8,  7,  6,  5,  4,  3,  2,  1};
    EXPECT_EQ(code.lengths, expected);
    EXPECT_EQ(KraftSum(code), 65536u);
    ExpectCanonical(code);
}

// For many count sets of the main alphabet (skewed ones that need the limit
// among them) the code is complete, canonical and at most 16 bits long.
TEST(MakeTree, AlwaysGivesCompleteCanonicalCodesWithinTheLimit) {
    std::mt19937 random(1234);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint16_t> counts(SYMBOL_CODES, 0);
        int used = 2 + static_cast<int>(random() % (SYMBOL_CODES - 1));
        uint32_t budget = 60000;
        for (int k = 0; k < used; ++k) {
            uint16_t symbol = static_cast<uint16_t>(random() % SYMBOL_CODES);
            // Every other round the counts fall off exponentially, giving deep trees.
            uint32_t count =
                (round % 2 == 0) ? 1 + random() % 200 : 1 + (random() % 4096 >> (random() % 12));
            count = std::min(count, budget);
            if (count == 0) break;
            budget -= count;
            counts[symbol] = static_cast<uint16_t>(counts[symbol] + count);
        }
        BuiltCode code = Build(counts);
        int occurring = 0;
        for (size_t i = 0; i < counts.size(); ++i) {
            occurring += counts[i] != 0;
            EXPECT_EQ(code.lengths[i] != 0, counts[i] != 0) << "symbol " << i;
            EXPECT_LE(code.lengths[i], 16);
        }
        if (occurring < 2) continue;
        EXPECT_EQ(KraftSum(code), 65536u) << "round " << round;
        ExpectCanonical(code);
    }
}

// Two runs of one builder over the same counts give the same code: nothing
// carries between calls.
TEST(MakeTree, IsRepeatable) {
    std::vector<uint16_t> counts = {7, 0, 3, 3, 1, 9, 0, 2, 2, 2, 5, 1, 1};
    auto builder = std::make_unique<CodeBuilder>();
    BuiltCode first = Build(counts, builder.get());
    Build({1, 2, 3, 4, 5, 6, 7, 8}, builder.get());
    BuiltCode second = Build(counts, builder.get());
    EXPECT_EQ(first.lengths, second.lengths);
    EXPECT_EQ(first.codes, second.codes);
    EXPECT_EQ(first.freq, second.freq);
}

}  // namespace
}  // namespace arq
