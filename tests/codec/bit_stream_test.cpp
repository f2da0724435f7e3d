// The decoder's bit input: bit order, the look-ahead and its zero bits past
// the stored end, the CRC over stored bytes, unscrambling, and reads across
// the edges of every block size. (The encoder's side: bit_output_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "stream_fixture.h"
#include "tests/support/internal_access.h"

namespace arq {
namespace {

using testing::BitPacker;
using testing::Bytes;
using testing::StreamFile;

class BitStream : public testing::DecoderTest {
  protected:
    void SetUp() override { ASSERT_EQ(CrcBuildTable(), ARQ_OK); }
};

// Bits are read most significant first: 0xA5 gives 5 for 3 bits, then 5 for 5 bits.
TEST_F(BitStream, ReadsMostSignificantBitFirst) {
    StreamFile stream(d, Bytes({0xA5}));
    InitBitInput(d.input);
    EXPECT_EQ(GetBits(d.input, 3), 5);
    EXPECT_EQ(GetBits(d.input, 5), 5);
}

// 12 34 read as 16 bits gives 0x1234, then endless zero bits without reading further.
TEST_F(BitStream, StoredEndReadsAsZeroBits) {
    StreamFile stream(d, Bytes({0x12, 0x34, 0xFF, 0xFF}), 2);
    InitBitInput(d.input);
    EXPECT_EQ(d.input.compressedCount, 0u);
    EXPECT_EQ(GetBits(d.input, 16), 0x1234);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(GetBits(d.input, 16), 0);
    EXPECT_EQ(~d.input.crc, ~CrcUpdateBuffer(0xFFFFFFFFu, "\x12\x34", 2));
}

// The look-ahead may take two zero bytes past the stored end; needing a third
// marks the stream malformed (it claims more output than it holds).
TEST_F(BitStream, ThirdBytePastTheEndIsMalformed) {
    StreamFile stream(d, Bytes({0x12, 0x34}));
    InitBitInput(d.input);
    EXPECT_EQ(GetBits(d.input, 16), 0x1234);
    EXPECT_EQ(d.input.decodeError, 0);
    EXPECT_EQ(GetBits(d.input, 1), 0);
    EXPECT_EQ(d.input.decodeError, 1);
}

// GetBits(d.input, 0) gives 0 and consumes nothing; GetBits(d.input, 16) gives the whole
// look-ahead.
TEST_F(BitStream, ZeroAndSixteenBitReads) {
    StreamFile stream(d, Bytes({0xBE, 0xEF, 0x5A}));
    InitBitInput(d.input);
    EXPECT_EQ(GetBits(d.input, 0), 0);
    EXPECT_EQ(d.input.bitBuffer, 0xBEEF);
    EXPECT_EQ(GetBits(d.input, 16), 0xBEEF);
    EXPECT_EQ(GetBits(d.input, 8), 0x5A);
}

// With nothing stored, InitBitInput fetches nothing and the CRC stays preset.
TEST_F(BitStream, EmptyStoredStream) {
    StreamFile stream(d, Bytes({0xFF, 0xFF}), 0);
    InitBitInput(d.input);
    EXPECT_EQ(GetBits(d.input, 16), 0);
    EXPECT_EQ(d.input.crc, 0xFFFFFFFFu);
    EXPECT_EQ(d.input.compressedCount, 0u);
}

// Fields of every width 1 to 16 read back what was packed, across byte edges.
TEST_F(BitStream, MixedWidthsReadBack) {
    std::mt19937 random(1);
    BitPacker bits;
    std::vector<std::pair<int, uint16_t>> fields;
    for (int i = 0; i < 2000; ++i) {
        int n = 1 + static_cast<int>(random() % 16);
        auto value = static_cast<uint16_t>(random() & ((1u << n) - 1));
        fields.emplace_back(n, value);
        bits.Put(n, value);
    }
    StreamFile stream(d, bits.Bytes());
    InitBitInput(d.input);
    for (const auto& [n, value] : fields) ASSERT_EQ(GetBits(d.input, n), value) << n;
}

// A read failure inside the stored size gives 0xFF bytes, which the CRC covers.
TEST_F(BitStream, FailedReadGivesFFBytes) {
    BitInput& s = d.input;
    s.handle = -1;
    s.compressedCount = 2;
    s.crc = 0xFFFFFFFFu;
    s.scrambling = 0;
    InitBitInput(d.input);
    EXPECT_EQ(GetBits(d.input, 16), 0xFFFF);
    EXPECT_EQ(s.crc, CrcUpdateBuffer(0xFFFFFFFFu, "\xFF\xFF", 2));
}

// Scrambled input: the CRC covers the stored bytes, the bits are the plain ones.
TEST_F(BitStream, UnscramblesAfterTheCrc) {
    const std::string plain = "plain text";
    ScrambleKeys keys;
    ASSERT_EQ(InitScrambleKeys(&keys, "pw"), ARQ_OK);
    std::string stored;
    for (char c : plain)
        stored.push_back(static_cast<char>(ScrambleByte(&keys, static_cast<uint8_t>(c))));

    StreamFile stream(d, stored);
    ASSERT_EQ(InitScrambleKeys(&d.input.scrambleKeys, "pw"), ARQ_OK);
    d.input.scrambling = 1;
    InitBitInput(d.input);
    std::string read;
    for (size_t i = 0; i < plain.size(); ++i)
        read.push_back(static_cast<char>(GetBits(d.input, 8)));
    EXPECT_EQ(read, plain);
    EXPECT_EQ(d.input.crc,
              CrcUpdateBuffer(0xFFFFFFFFu, stored.data(), static_cast<uint32_t>(stored.size())));
}

// The input blocks the tests below read through: as large as memory allows,
// the smallest the halving gives, and the spare bytes inside the state.
struct BlockCase {
    const char* what;
    size_t memoryLimit;  // 0: none
};
const BlockCase BLOCKS[] = {{"64 KiB block", 0}, {"256-byte block", 300}, {"spare bytes", 100}};

// Starts the bit input on the open stream with its block made anew under limit.
void StartWithBlock(Decoder& d, size_t limit) {
    FreeBitInput(d.input);
    MemSetSizeLimit(limit);
    InitBitInput(d.input);
    MemSetSizeLimit(0);
}

// Whatever the block size: consuming the stored bits is fine, and the first
// bit beyond them marks the stream malformed, at the call that takes it; the
// bits read are the stored ones, then zeros; every stored byte is read and
// covered by the CRC.
TEST_F(BitStream, MalformedExactlyWhenConsumingPastTheStoredBits) {
    std::mt19937 random(4);
    for (const BlockCase& block : BLOCKS) {
        SCOPED_TRACE(block.what);
        for (int run = 0; run < 60; ++run) {
            BitPacker bits;
            std::vector<std::pair<int, uint16_t>> fields;
            const size_t stored = random() % 300;
            while (bits.BitCount() < 8 * stored) {
                int n = static_cast<int>(random() % 17);
                auto value = static_cast<uint16_t>(n == 0 ? 0 : random() & ((1u << n) - 1));
                bits.Put(n, value);
                fields.emplace_back(n, value);
            }
            std::string bytes = bits.Bytes().substr(0, stored);
            StreamFile stream(d, bytes + "\xFF\xFF");  // bytes past the claimed size are never read
            d.input.compressedCount = static_cast<uint32_t>(stored);
            StartWithBlock(d, block.memoryLimit);
            size_t consumed = 0;
            for (size_t k = 0; k < fields.size() + 4; ++k) {
                int n = k < fields.size() ? fields[k].first : 16;
                uint16_t expected = k < fields.size() ? fields[k].second : 0;
                // A field that runs past the end reads its stored bits, then zeros.
                if (k < fields.size() && consumed + n > 8 * stored) {
                    size_t inside = 8 * stored - std::min(consumed, 8 * stored);
                    expected = static_cast<uint16_t>(
                        inside == 0 ? 0 : (expected >> (n - inside)) << (n - inside));
                }
                ASSERT_EQ(GetBits(d.input, n), expected) << "run " << run << " field " << k;
                consumed += static_cast<size_t>(n);
                ASSERT_EQ(d.input.decodeError, consumed > 8 * stored)
                    << "run " << run << " consumed " << consumed << " of " << 8 * stored;
            }
            EXPECT_EQ(d.input.compressedCount, 0u);
            EXPECT_EQ(d.input.crc,
                      CrcUpdateBuffer(0xFFFFFFFFu, bytes.data(), static_cast<uint32_t>(stored)));
        }
    }
}

// Fields read back across block edges of every block size, also scrambled.
TEST_F(BitStream, ReadsAcrossBlockEdges) {
    std::mt19937 random(6);
    BitPacker bits;
    std::vector<std::pair<int, uint16_t>> fields;
    while (bits.BitCount() < 8 * 70000) {
        int n = 1 + static_cast<int>(random() % 16);
        auto value = static_cast<uint16_t>(random() & ((1u << n) - 1));
        fields.emplace_back(n, value);
        bits.Put(n, value);
    }
    const std::string plain = bits.Bytes();
    for (bool scrambled : {false, true}) {
        std::string stored = plain;
        if (scrambled) {
            ScrambleKeys keys;
            ASSERT_EQ(InitScrambleKeys(&keys, "pw"), ARQ_OK);
            for (char& c : stored)
                c = static_cast<char>(ScrambleByte(&keys, static_cast<uint8_t>(c)));
        }
        for (const BlockCase& block : BLOCKS) {
            SCOPED_TRACE(::testing::Message() << block.what << (scrambled ? ", scrambled" : ""));
            StreamFile stream(d, stored);
            if (scrambled) {
                ASSERT_EQ(InitScrambleKeys(&d.input.scrambleKeys, "pw"), ARQ_OK);
                d.input.scrambling = true;
            }
            StartWithBlock(d, block.memoryLimit);
            for (const auto& [n, value] : fields) ASSERT_EQ(GetBits(d.input, n), value);
            EXPECT_EQ(d.input.decodeError, 0);
            EXPECT_EQ(d.input.crc, CrcUpdateBuffer(0xFFFFFFFFu, stored.data(),
                                                   static_cast<uint32_t>(stored.size())));
        }
    }
}

}  // namespace
}  // namespace arq
