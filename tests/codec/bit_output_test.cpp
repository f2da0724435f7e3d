// An encoder's bit output: bit order and the pending byte, fields that read
// back through the decoder's input, its bytes handed to the sink in pieces,
// the output limit, and scrambling before the CRC.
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
using testing::StreamFile;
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
// widths; the pending byte keeps its free bits, and the count and the CRC
// cover exactly what the sink received.
TEST(BitOutput, PutsFieldsMostSignificantBitFirst) {
    struct Case {
        const char* what;
        Fields fields;
        std::string bytes;
        uint16_t bitCount;  // free bits left in the pending byte
    };
    const Case cases[] = {
        {"16 bits on an empty byte", {{16, 0xABCD}}, Bytes({0xAB, 0xCD}), 8},
        {"3 + 5 bits", {{3, 5}, {5, 5}}, Bytes({0xA5}), 8},
        {"closing 7 zero bits with none pending", {{8, 0x12}, {7, 0}}, Bytes({0x12}), 1},
        {"closing 7 zero bits after 3 pending", {{3, 7}, {7, 0}}, Bytes({0xE0}), 6},
        {"a field across two bytes", {{4, 0xF}, {12, 0x123}, {4, 0xA}}, Bytes({0xF1, 0x23}), 4},
        {"nothing at all", {{0, 0}}, "", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestEncoder test(1000);
        BitOutput& out = test.output();
        for (const auto& [n, x] : c.fields) PutBits(out, n, x);
        const std::string written = test.Bytes();
        EXPECT_EQ(written, c.bytes);
        EXPECT_EQ(out.bitCount, c.bitCount);
        EXPECT_EQ(out.compressedCount, c.bytes.size());
        EXPECT_FALSE(out.unpackable);
        EXPECT_EQ(out.crc, CrcUpdateBuffer(0xFFFFFFFFu, written.data(),
                                           static_cast<uint32_t>(written.size())));
    }
}

// Thousands of fields of every width, over several pieces, read back in the
// same fields through the decoder's bit input.
TEST(BitOutput, FieldsReadBackThroughTheBitInput) {
    const Fields fields = RandomFields(20000, 1);
    TestEncoder test(1u << 20);
    BitOutput& out = test.output();
    for (const auto& [n, x] : fields) PutBits(out, n, x);
    PutBits(out, 7, 0);
    const std::string written = test.Bytes();
    ASSERT_GT(written.size(), 2u * OUTPUT_PIECE_SIZE);
    EXPECT_EQ(out.crc,
              CrcUpdateBuffer(0xFFFFFFFFu, written.data(), static_cast<uint32_t>(written.size())));
    Decoder d{};
    {
        StreamFile stream(d, written);
        InitBitInput(d.input);
        for (const auto& [n, x] : fields) ASSERT_EQ(GetBits(d.input, n), x) << n;
        EXPECT_FALSE(d.input.decodeError);
    }
    ReleaseDecoder(d);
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

// The limit is reached when the bytes written equal the bytes read, so a
// stream may end exactly as long as its source.
TEST(BitOutput, StreamMayBeAsLongAsItsSource) {
    TestEncoder test(2);
    BitOutput& out = test.output();
    PutBits(out, 16, 0x1234);
    EXPECT_FALSE(out.unpackable);
    EXPECT_EQ(test.Bytes(), Bytes({0x12, 0x34}));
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
