// The block encoder: the symbol buffer's layout, the exact bits of block
// headers and symbols, when a block is sent, the output limit, and the buffer
// shrinking on short memory; blocks of many shapes decode back.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/codec/codec_test_util.h"
#include "tests/codec/stream_fixture.h"
#include "tests/support/internal_access.h"

namespace arq {
namespace {

using testing::BitPacker;
using testing::TestEncoder;

// Runs a whole stream of the given symbols through the encoder and returns its bytes.
struct Symbol {
    uint16_t symbol;
    uint16_t position;
};

// bufferLimit, when not 0, caps the symbol buffer's allocation: the buffer
// is taken again under that limit.
std::string EncodeStream(const std::vector<Symbol>& symbols, size_t bufferLimit = 0) {
    TestEncoder test;
    BlockEncoder& e = test.blocks();
    if (bufferLimit != 0) {
        ReleaseSymbolBuffer(e);
        MemSetSizeLimit(bufferLimit);
        EXPECT_EQ(AllocateSymbolBuffer(e), ARQ_OK);
        MemSetSizeLimit(0);
    }
    StartBlockEncoder(e);
    for (const Symbol& s : symbols) OutputSymbol(e, s.symbol, s.position);
    EndBlockEncoder(e);
    EXPECT_FALSE(e.output.unpackable);
    return test.Bytes();
}

std::vector<Symbol> LiteralsOf(const std::vector<int>& bytes) {
    std::vector<Symbol> out;
    for (int b : bytes) out.push_back({static_cast<uint16_t>(b), 0});
    return out;
}

// Literals and matches fill groups of eight behind a flag byte that marks the matches.
TEST(BlockEncoder, LaysOutGroupsWithFlagBytes) {
    TestEncoder test;
    BlockEncoder& e = test.blocks();
    StartBlockEncoder(e);
    OutputSymbol(e, 0x41, 0);
    OutputSymbol(e, 256, 0);
    for (uint16_t b = 0x42; b <= 0x47; ++b) OutputSymbol(e, b, 0);
    OutputSymbol(e, 0x50, 0);
    const std::vector<uint8_t> expected = {0x40, 0x41, 0x00, 0x00, 0x00, 0x42, 0x43,
                                           0x44, 0x45, 0x46, 0x47, 0x00, 0x50};
    ASSERT_EQ(e.bufferPos, expected.size());
    EXPECT_EQ(std::vector<uint8_t>(e.symbolBuffer, e.symbolBuffer + e.bufferPos), expected);
    EXPECT_EQ(e.symbolFreq[0x41], 1);
    EXPECT_EQ(e.symbolFreq[256], 1);
    EXPECT_EQ(e.positionFreq[0], 1);
}

// A match record keeps its length less 3 and its position high byte first;
// each position is counted in the slot of its significant bits.
TEST(BlockEncoder, RecordsMatchesAndCountsPositionSlots) {
    struct Case {
        uint16_t position;
        uint16_t slot;
    };
    const Case cases[] = {{0, 0}, {1, 1},     {2, 2},     {3, 2},
                          {4, 3}, {2047, 11}, {2048, 12}, {4095, 12}};
    for (const Case& c : cases) {
        EXPECT_EQ(PositionSlot(c.position), c.slot) << "position " << c.position;
        TestEncoder test;
        BlockEncoder& e = test.blocks();
        StartBlockEncoder(e);
        OutputSymbol(e, 509, c.position);
        EXPECT_EQ(e.symbolBuffer[0], 0x80);
        EXPECT_EQ(e.symbolBuffer[1], 253);
        EXPECT_EQ(e.symbolBuffer[2], c.position >> 8);
        EXPECT_EQ(e.symbolBuffer[3], c.position & 0xFF);
        EXPECT_EQ(e.positionFreq[c.slot], 1) << "position " << c.position;
    }
}

// The 256 byte values once each: all main lengths 8, a one-symbol bit-length
// code (symbol 10), no positions, and each literal's code is its byte value.
TEST(BlockEncoder, WritesTheHeaderOfA256LiteralBlock) {
    std::vector<int> bytes;
    for (int b = 0; b < 256; ++b) bytes.push_back(b);
    BitPacker expected;
    expected.Put("00000001 00000000").Put("00000 01010").Put("1 00000000").Put("0000 0000");
    for (int b = 0; b < 256; ++b) expected.Put(8, static_cast<uint32_t>(b));
    EXPECT_EQ(EncodeStream(LiteralsOf(bytes)), expected.Bytes());
}

// One match alone: one-symbol main and position codes cost nothing, so only
// the extra bits of position 5 (slot 3: the bits 01) follow the header.
TEST(BlockEncoder, WritesOnlyExtraBitsForOneSymbolCodes) {
    BitPacker expected;
    expected.Put(16, 1).Put("00000 00000").Put(9, 0).Put(9, 256).Put(4, 0).Put(4, 3).Put("01");
    EXPECT_EQ(EncodeStream({{256, 5}}), expected.Bytes());
}

// A run of 19 zero main lengths goes out as bit-length symbols 0 and 1 and
// the 4 bits 1111; a run of 20 as symbol 2 and 9 zero bits.
TEST(BlockEncoder, SendsRunsOf19And20ZeroLengths) {
    // Literals 0 and 20: lengths 1, 0 x 19, 1. Bit-length counts: symbol 3
    // twice, 0 and 1 once, giving lengths 2, 2, 0, 1 (codes 10, 11, -, 0).
    BitPacker run19;
    run19.Put(16, 2)
        .Put(5, 4)
        .Put("010 010 000")
        .Put("00")
        .Put("001")
        .Put(9, 21)
        .Put("0")
        .Put("10 11 1111")
        .Put("0")
        .Put("0000 0000")
        .Put("0 1");
    EXPECT_EQ(EncodeStream(LiteralsOf({0, 20})), run19.Bytes());

    // Literals 0 and 21: lengths 1, 0 x 20, 1. Bit-length symbols 2 and 3,
    // one bit each (codes 0 and 1).
    BitPacker run20;
    run20.Put(16, 2)
        .Put(5, 4)
        .Put("000 000 001")
        .Put("00")
        .Put("001")
        .Put(9, 22)
        .Put("1")
        .Put("0 000000000")
        .Put("1")
        .Put("0000 0000")
        .Put("0 1");
    EXPECT_EQ(EncodeStream(LiteralsOf({0, 21})), run20.Bytes());
}

// Code lengths as length codes: up to 6 in 3 bits, longer as ones closed by a
// zero; after the third bit-length entry a 2-bit count of skipped zeros (up
// to three); the position alphabet writes its zeros one by one.
TEST(BlockEncoder, WritesAuxLengthsWithTheirZeroSkip) {
    struct Case {
        const char* name;
        std::vector<uint8_t> lengths;
        uint16_t count;
        int countBits;
        uint16_t skipIndex;
        const char* bits;
    };
    const Case cases[] = {
        {"three zeros skipped",
         {1, 2, 3, 0, 0, 0, 4},
         19,
         5,
         BITLEN_SKIP_INDEX,
         "00111 001 010 011 11 100"},
        {"no zero to skip", {2, 2, 2, 2}, 19, 5, BITLEN_SKIP_INDEX, "00100 010 010 010 00 010"},
        {"one zero skipped", {3, 3, 2, 0, 2}, 19, 5, BITLEN_SKIP_INDEX, "00101 011 011 010 01 010"},
        {"skip stops after three",
         {1, 2, 3, 0, 0, 0, 0, 5},
         19,
         5,
         BITLEN_SKIP_INDEX,
         "01000 001 010 011 11 000 101"},
        {"long lengths",
         {0, 7, 8, 0, 16},
         13,
         4,
         NO_SKIP_INDEX,
         "0101 000 1110 11110 000 1111111111110"},
        {"trailing zeros not sent", {1, 1, 0, 0, 0}, 13, 4, NO_SKIP_INDEX, "0010 001 001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEncoder test;
        BlockEncoder& e = test.blocks();
        for (int i = 0; i < BITLEN_CODES; ++i) e.auxLength[i] = 0;
        for (size_t i = 0; i < c.lengths.size(); ++i) e.auxLength[i] = c.lengths[i];
        WriteAuxLengths(e, c.count, c.countBits, c.skipIndex);
        PutBits(e.output, 7, 0);
        BitPacker expected;
        expected.Put(c.bits);
        EXPECT_EQ(test.Bytes(), expected.Bytes());
    }
}

// With the full buffer the first block goes out when a group opens at
// bufferPos 16360 or later: after 1818 groups of 8 literals, 14544 symbols.
TEST(BlockEncoder, SendsABlockWhenAGroupFindsTooLittleRoom) {
    TestEncoder test;
    BlockEncoder& e = test.blocks();
    StartBlockEncoder(e);
    ASSERT_EQ(e.symbolBufferSize, SYMBOL_BUFFER_SIZE);
    for (int i = 0; i < 14544; ++i) OutputSymbol(e, static_cast<uint16_t>(i % 200), 0);
    EXPECT_EQ(e.bufferPos, 16362);
    EXPECT_EQ(e.output.compressedCount, 0u) << "nothing is sent before a group opens";
    OutputSymbol(e, 7, 0);
    EXPECT_GT(e.output.compressedCount, 0u);
    EXPECT_EQ(e.bufferPos, 2) << "the new group starts the buffer again";
    EXPECT_EQ(e.symbolFreq[7], 1) << "the counts start again with the new block";
    EndBlockEncoder(e);
    std::string stream = test.Bytes();
    ASSERT_GE(stream.size(), 2u);
    EXPECT_EQ(static_cast<uint8_t>(stream[0]) << 8 | static_cast<uint8_t>(stream[1]), 14544);
}

// Once the limit refuses a byte, the block stops, later symbols are dropped
// and the end writes nothing more: the stream stays at the limit.
TEST(BlockEncoder, StopsAtTheOutputLimit) {
    std::vector<int> bytes;
    for (int i = 0; i < 20000; ++i) bytes.push_back((i * 37) % 256);
    TestEncoder test(100);
    BlockEncoder& e = test.blocks();
    StartBlockEncoder(e);
    for (int b : bytes) OutputSymbol(e, static_cast<uint16_t>(b), 0);
    EXPECT_TRUE(e.output.unpackable);
    EXPECT_EQ(e.output.compressedCount, 100u);
    EndBlockEncoder(e);
    EXPECT_EQ(test.Bytes().size(), 100u);
}

// On short memory the buffer shrinks by tenths, down to the smallest size in
// that series that holds a group (27 bytes); below that the result is
// ARQ_NO_MEMORY and nothing is held.
TEST(BlockEncoder, ShrinksItsBufferOnShortMemory) {
    struct Case {
        size_t limit;
        int16_t result;
        uint16_t size;
    };
    const Case cases[] = {{0, ARQ_OK, 16384},   {16383, ARQ_OK, 14742}, {14741, ARQ_OK, 13266},
                          {100, ARQ_OK, 99},    {27, ARQ_OK, 27},       {26, ARQ_NO_MEMORY, 0},
                          {1, ARQ_NO_MEMORY, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        BlockEncoder e{};
        long liveBefore = MemLiveBlocks();
        MemSetSizeLimit(c.limit);
        EXPECT_EQ(AllocateSymbolBuffer(e), c.result);
        MemSetSizeLimit(0);
        EXPECT_EQ(e.symbolBufferSize, c.size);
        EXPECT_EQ(MemLiveBlocks() - liveBefore, c.result == ARQ_OK ? 1 : 0);
        ReleaseSymbolBuffer(e);
        EXPECT_EQ(MemLiveBlocks(), liveBefore);
        EXPECT_EQ(e.symbolBuffer, nullptr);
    }
}

// A valid random mix of literals and matches with the decoded bytes it stands for.
struct SymbolMix {
    std::vector<Symbol> symbols;
    std::string bytes;
};

SymbolMix RandomMix(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    SymbolMix mix;
    while (mix.symbols.size() < count) {
        if (mix.bytes.size() < 2 || random() % 3 != 0) {
            // Skewed literals, so the main code has lengths of many sizes.
            uint16_t b = static_cast<uint16_t>((random() % 256) & (random() % 256));
            mix.symbols.push_back({b, 0});
            mix.bytes.push_back(static_cast<char>(b));
        } else {
            uint16_t length = static_cast<uint16_t>(3 + (random() % 254 >> (random() % 8)));
            size_t reach = mix.bytes.size() < 4096 ? mix.bytes.size() : 4096;
            uint16_t position = static_cast<uint16_t>((random() % reach) >> (random() % 12));
            mix.symbols.push_back({static_cast<uint16_t>(length + 253), position});
            size_t from = mix.bytes.size() - position - 1;
            for (uint16_t k = 0; k < length; ++k) mix.bytes.push_back(mix.bytes[from + k]);
        }
    }
    return mix;
}

// Blocks of many shapes decode back, with the full buffer and with the
// smallest one (a block per group of eight symbols).
TEST(BlockEncoder, BlocksOfAnyShapeDecodeBack) {
    struct Case {
        size_t limit;
        size_t symbols;
        uint32_t seed;
    };
    const Case cases[] = {{0, 40000, 1}, {0, 3000, 2}, {27, 3000, 3}, {1000, 20000, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "limit " << c.limit << " seed " << c.seed);
        SymbolMix mix = RandomMix(c.symbols, c.seed);
        std::string stream = EncodeStream(mix.symbols, c.limit);
        testing::Decoded d = testing::DecodeBytes(stream, static_cast<uint32_t>(mix.bytes.size()));
        ASSERT_TRUE(d.ok);
        EXPECT_TRUE(d.bytes == mix.bytes);
    }
}

}  // namespace
}  // namespace arq
