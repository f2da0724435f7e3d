// The bit input and output: bit order, the look-ahead and its zero bits past
// the stored end, the CRC over stored bytes, scrambling on both sides and the
// output limit that marks a stream unpackable.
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
using testing::OutputFile;
using testing::StreamFile;

class BitStream : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(CrcBuildTable(), ARQ_OK); }
};

// Bits are read most significant first: 0xA5 gives 5 for 3 bits, then 5 for 5 bits.
TEST_F(BitStream, ReadsMostSignificantBitFirst) {
    StreamFile stream(Bytes({0xA5}));
    InitBitInput();
    EXPECT_EQ(GetBits(3), 5);
    EXPECT_EQ(GetBits(5), 5);
}

// 12 34 read as 16 bits gives 0x1234, then endless zero bits without reading further.
TEST_F(BitStream, StoredEndReadsAsZeroBits) {
    StreamFile stream(Bytes({0x12, 0x34, 0xFF, 0xFF}), 2);
    InitBitInput();
    EXPECT_EQ(Codec().compressedCount, 0u);
    EXPECT_EQ(GetBits(16), 0x1234);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(GetBits(16), 0);
    EXPECT_EQ(~Codec().crc, ~CrcUpdateBuffer(0xFFFFFFFFu, "\x12\x34", 2));
}

// The look-ahead may take two zero bytes past the stored end; needing a third
// marks the stream malformed (it claims more output than it holds).
TEST_F(BitStream, ThirdBytePastTheEndIsMalformed) {
    StreamFile stream(Bytes({0x12, 0x34}));
    InitBitInput();
    EXPECT_EQ(GetBits(16), 0x1234);
    EXPECT_EQ(Codec().decodeError, 0);
    EXPECT_EQ(GetBits(1), 0);
    EXPECT_EQ(Codec().decodeError, 1);
}

// GetBits(0) gives 0 and consumes nothing; GetBits(16) gives the whole look-ahead.
TEST_F(BitStream, ZeroAndSixteenBitReads) {
    StreamFile stream(Bytes({0xBE, 0xEF, 0x5A}));
    InitBitInput();
    EXPECT_EQ(GetBits(0), 0);
    EXPECT_EQ(Codec().bitBuffer, 0xBEEF);
    EXPECT_EQ(GetBits(16), 0xBEEF);
    EXPECT_EQ(GetBits(8), 0x5A);
}

// With nothing stored, InitBitInput fetches nothing and the CRC stays preset.
TEST_F(BitStream, EmptyStoredStream) {
    StreamFile stream(Bytes({0xFF, 0xFF}), 0);
    InitBitInput();
    EXPECT_EQ(GetBits(16), 0);
    EXPECT_EQ(Codec().crc, 0xFFFFFFFFu);
    EXPECT_EQ(Codec().compressedCount, 0u);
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
    StreamFile stream(bits.Bytes());
    InitBitInput();
    for (const auto& [n, value] : fields) ASSERT_EQ(GetBits(n), value) << n;
}

// A read failure inside the stored size gives 0xFF bytes, which the CRC covers.
TEST_F(BitStream, FailedReadGivesFFBytes) {
    CodecState& s = Codec();
    s.inputHandle = -1;
    s.compressedCount = 2;
    s.crc = 0xFFFFFFFFu;
    s.scrambling = 0;
    InitBitInput();
    EXPECT_EQ(GetBits(16), 0xFFFF);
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

    StreamFile stream(stored);
    ASSERT_EQ(InitScrambleKeys(&Codec().scrambleKeys, "pw"), ARQ_OK);
    Codec().scrambling = 1;
    InitBitInput();
    std::string read;
    for (size_t i = 0; i < plain.size(); ++i) read.push_back(static_cast<char>(GetBits(8)));
    EXPECT_EQ(read, plain);
    EXPECT_EQ(Codec().crc,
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
void StartWithBlock(size_t limit) {
    FreeBitInput();
    MemSetSizeLimit(limit);
    InitBitInput();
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
            StreamFile stream(bytes + "\xFF\xFF");  // bytes past the claimed size are never read
            Codec().compressedCount = static_cast<uint32_t>(stored);
            StartWithBlock(block.memoryLimit);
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
                ASSERT_EQ(GetBits(n), expected) << "run " << run << " field " << k;
                consumed += static_cast<size_t>(n);
                ASSERT_EQ(Codec().decodeError, consumed > 8 * stored)
                    << "run " << run << " consumed " << consumed << " of " << 8 * stored;
            }
            EXPECT_EQ(Codec().compressedCount, 0u);
            EXPECT_EQ(Codec().crc,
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
            StreamFile stream(stored);
            if (scrambled) {
                ASSERT_EQ(InitScrambleKeys(&Codec().scrambleKeys, "pw"), ARQ_OK);
                Codec().scrambling = true;
            }
            StartWithBlock(block.memoryLimit);
            for (const auto& [n, value] : fields) ASSERT_EQ(GetBits(n), value);
            EXPECT_EQ(Codec().decodeError, 0);
            EXPECT_EQ(Codec().crc, CrcUpdateBuffer(0xFFFFFFFFu, stored.data(),
                                                   static_cast<uint32_t>(stored.size())));
        }
    }
}

struct PutCase {
    const char* what;
    std::vector<std::pair<int, uint16_t>> puts;
    std::string bytes;
    uint16_t bitCount;
};

// PutBits packs fields most significant first and emits whole bytes only.
TEST_F(BitStream, PutBitsCases) {
    const PutCase cases[] = {
        {"16 bits on an empty byte", {{16, 0xABCD}}, Bytes({0xAB, 0xCD}), 8},
        {"3 + 5 bits", {{3, 5}, {5, 5}}, Bytes({0xA5}), 8},
        {"closing 7 zero bits with none pending", {{8, 0x12}, {7, 0}}, Bytes({0x12}), 1},
        {"closing 7 zero bits after 3 pending", {{3, 7}, {7, 0}}, Bytes({0xE0}), 6},
        {"a field across two bytes", {{4, 0xF}, {12, 0x123}, {4, 0xA}}, Bytes({0xF1, 0x23}), 4},
        {"nothing at all", {{0, 0}}, "", 8},
    };
    for (const PutCase& c : cases) {
        SCOPED_TRACE(c.what);
        OutputFile out(1000);
        for (const auto& [n, x] : c.puts) PutBits(n, x);
        EXPECT_EQ(Codec().bitCount, c.bitCount);
        EXPECT_EQ(Codec().compressedCount, c.bytes.size());
        EXPECT_EQ(Codec().unpackable, 0);
        EXPECT_EQ(out.Close(), c.bytes);
    }
}

// Bits written by PutBits read back through the input in the same fields.
TEST_F(BitStream, OutputReadsBackThroughTheInput) {
    std::mt19937 random(2);
    std::vector<std::pair<int, uint16_t>> fields;
    std::string written;
    uint32_t crc = 0;
    {
        OutputFile out(1u << 20);
        for (int i = 0; i < 3000; ++i) {
            int n = static_cast<int>(random() % 17);
            auto value = static_cast<uint16_t>(n == 0 ? 0 : random() & ((1u << n) - 1));
            fields.emplace_back(n, value);
            PutBits(n, value);
        }
        PutBits(7, 0);
        crc = Codec().crc;
        written = out.Close();
    }
    EXPECT_EQ(crc,
              CrcUpdateBuffer(0xFFFFFFFFu, written.data(), static_cast<uint32_t>(written.size())));
    StreamFile stream(written);
    InitBitInput();
    for (const auto& [n, value] : fields) ASSERT_EQ(GetBits(n), value);
}

// With 4 source bytes read, a fifth stream byte is refused and marks the stream.
TEST_F(BitStream, OutputLimitRefusesTheFifthByte) {
    OutputFile out(4);
    for (int i = 0; i < 4; ++i) PutBits(8, static_cast<uint16_t>(0x10 + i));
    EXPECT_EQ(Codec().unpackable, 0);
    const uint32_t crc = Codec().crc;
    PutBits(8, 0x99);
    EXPECT_EQ(Codec().unpackable, 1);
    EXPECT_EQ(Codec().compressedCount, 4u);
    EXPECT_EQ(Codec().crc, crc);
    PutBits(16, 0x9999);
    EXPECT_EQ(out.Close(), Bytes({0x10, 0x11, 0x12, 0x13}));
}

// The limit is reached when the written bytes equal the bytes read, so a stream
// may end exactly as long as its source.
TEST_F(BitStream, OutputMayBeAsLongAsTheSource) {
    OutputFile out(2);
    PutBits(16, 0x1234);
    EXPECT_EQ(Codec().unpackable, 0);
    EXPECT_EQ(out.Close(), Bytes({0x12, 0x34}));
}

// Scrambled output: bytes leave scrambled, and the CRC and count cover them as stored.
TEST_F(BitStream, ScramblesBeforeTheCrc) {
    ScrambleKeys keys;
    ASSERT_EQ(InitScrambleKeys(&keys, "pw"), ARQ_OK);
    std::string expected;
    for (char c : std::string("abc"))
        expected.push_back(static_cast<char>(ScrambleByte(&keys, static_cast<uint8_t>(c))));

    OutputFile out(100);
    ASSERT_EQ(InitScrambleKeys(&Codec().scrambleKeys, "pw"), ARQ_OK);
    Codec().scrambling = 1;
    PutBits(8, 'a');
    PutBits(16, ('b' << 8) | 'c');
    EXPECT_EQ(Codec().compressedCount, 3u);
    EXPECT_EQ(Codec().crc, CrcUpdateBuffer(0xFFFFFFFFu, expected.data(), 3));
    EXPECT_EQ(out.Close(), expected);
}

}  // namespace
}  // namespace arq
