// An encoder's own bit output: the same bytes, counts and CRC as the bit
// output of the process-wide codec state for any fields, its bytes handed to
// the sink in pieces, the output limit, and scrambling before the CRC.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/codec/codec_test_util.h"
#include "tests/codec/stream_fixture.h"
#include "tests/support/internal_access.h"

namespace arq {
namespace {

using testing::Bytes;
using testing::OutputFile;
using testing::TestEncoder;

using Fields = std::vector<std::pair<int, uint16_t>>;

Fields RandomFields(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    Fields fields;
    for (size_t i = 0; i < count; ++i) {
        int n = static_cast<int>(random() % 17);
        fields.emplace_back(n, static_cast<uint16_t>(n == 0 ? 0 : random() & ((1u << n) - 1)));
    }
    return fields;
}

// Fields go out most significant bit first, whole bytes only, whatever their
// widths: as the bit output of the process-wide codec state puts them, byte
// for byte, with the same count, free bits, flag and CRC.
TEST(BitOutput, PutsFieldsAsTheProcessWideOutputDoes) {
    struct Case {
        const char* what;
        Fields fields;
        uint32_t limit;
    };
    const Case cases[] = {
        {"16 bits on an empty byte", {{16, 0xABCD}}, 100},
        {"3 + 5 bits", {{3, 5}, {5, 5}}, 100},
        {"closing 7 zero bits after 3 pending", {{3, 7}, {7, 0}}, 100},
        {"a field across two bytes", {{4, 0xF}, {12, 0x123}, {4, 0xA}}, 100},
        {"nothing at all", {{0, 0}}, 100},
        {"thousands of fields over several pieces", RandomFields(20000, 1), 1u << 20},
        {"fields that meet the limit", RandomFields(3000, 2), 700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string expected;
        CodecState global{};
        {
            OutputFile out(c.limit);
            for (const auto& [n, x] : c.fields) PutBits(n, x);
            global = Codec();
            expected = out.Close();
        }
        TestEncoder test(c.limit);
        BitOutput& out = test.output();
        for (const auto& [n, x] : c.fields) PutBits(out, n, x);
        std::string written = test.Bytes();
        EXPECT_TRUE(written == expected);
        EXPECT_EQ(out.compressedCount, global.compressedCount);
        EXPECT_EQ(out.bitCount, global.bitCount);
        EXPECT_EQ(out.unpackable, global.unpackable);
        EXPECT_EQ(out.crc, global.crc) << "the CRC covers what the sink received";
        EXPECT_EQ(out.crc, CrcUpdateBuffer(0xFFFFFFFFu, written.data(),
                                           static_cast<uint32_t>(written.size())));
    }
}

struct Pieces {
    std::vector<uint32_t> sizes;
};

void CountPiece(void* context, const uint8_t*, uint32_t count) {
    static_cast<Pieces*>(context)->sizes.push_back(count);
}

// The sink receives full pieces of 4096 bytes as they fill, the rest when the
// output is flushed, and nothing for an empty flush.
TEST(BitOutput, HandsBytesToTheSinkInPieces) {
    TestEncoder test;
    BitOutput& out = test.output();
    Pieces pieces;
    out.sink = ByteSink{CountPiece, &pieces};
    for (int i = 0; i < 10000; ++i) PutBits(out, 8, static_cast<uint16_t>(i & 0xFF));
    EXPECT_EQ(pieces.sizes, (std::vector<uint32_t>{4096, 4096}));
    FlushBitOutput(out);
    FlushBitOutput(out);
    EXPECT_EQ(pieces.sizes, (std::vector<uint32_t>{4096, 4096, 10000 - 8192}));
    EXPECT_EQ(out.compressedCount, 10000u);
}

// With 4 source bytes read a fifth stream byte is refused and marks the
// stream; nothing after it is counted, written or added to the CRC.
TEST(BitOutput, LimitRefusesTheFifthByte) {
    TestEncoder test(4);
    BitOutput& out = test.output();
    for (int i = 0; i < 4; ++i) PutBits(out, 8, static_cast<uint16_t>(0x10 + i));
    EXPECT_FALSE(out.unpackable);
    PutBits(out, 8, 0x99);
    EXPECT_TRUE(out.unpackable);
    PutBits(out, 16, 0x9999);
    EXPECT_EQ(out.compressedCount, 4u);
    EXPECT_EQ(test.Bytes(), Bytes({0x10, 0x11, 0x12, 0x13}));
    EXPECT_EQ(out.crc, CrcUpdateBuffer(0xFFFFFFFFu, "\x10\x11\x12\x13", 4));
}

// Scrambled output: bytes leave scrambled, and the count and CRC cover them
// as stored.
TEST(BitOutput, ScramblesBeforeTheCrc) {
    ScrambleKeys keys;
    ASSERT_EQ(InitScrambleKeys(&keys, "pw"), ARQ_OK);
    std::string expected;
    for (char c : std::string("abc"))
        expected.push_back(static_cast<char>(ScrambleByte(&keys, static_cast<uint8_t>(c))));
    TestEncoder test;
    BitOutput& out = test.output();
    ASSERT_EQ(InitScrambleKeys(&out.scrambleKeys, "pw"), ARQ_OK);
    out.scrambling = true;
    PutBits(out, 8, 'a');
    PutBits(out, 16, ('b' << 8) | 'c');
    EXPECT_EQ(test.Bytes(), expected);
    EXPECT_EQ(out.compressedCount, 3u);
    EXPECT_EQ(out.crc, CrcUpdateBuffer(0xFFFFFFFFu, expected.data(), 3));
}

}  // namespace
}  // namespace arq
