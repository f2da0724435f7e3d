// The two ways of taking the decoder's output agree: chunks of any size
// behind the window (DecodeChunk, where the fast loop runs) give the bytes of
// 4096-byte pieces through a buffer that is the window (DecodePiece, the
// careful path), over codes short and long, blocks of every size, input
// blocks of every size, and malformed streams, which fail at the same byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "codec_test_util.h"
#include "stream_fixture.h"
#include "tests/support/internal_access.h"

namespace arq {
namespace {

using testing::BitPacker;
using testing::BlockWriter;
using testing::StreamFile;

constexpr size_t GUARD = 64;
constexpr uint8_t GUARD_BYTE = 0xEE;

// What one way of decoding delivered.
struct Outcome {
    std::string bytes;       // every chunk completed before an error
    bool failed = false;     // decodeError was set
    uint32_t failStart = 0;  // the failing call covered output bytes [failStart, failEnd)
    uint32_t failEnd = 0;
    uint32_t crc = 0;  // codec state after the last call
    uint32_t compressedCount = 0;
    bool guardsIntact = true;
};

// Decodes total bytes of the stream (claimed stored bytes of it) in calls of
// the given sizes, cycled; sizes of {WINDOW_SIZE} alone with pieces set use
// DecodePiece and its 4096-byte buffer. A block limit makes the input block
// anew with the memory limited to that.
Outcome Decode(Decoder& d, const std::string& stored, size_t claimed, uint32_t total,
               const std::vector<uint32_t>& sizes, bool pieces = false, size_t blockLimit = 0) {
    StreamFile stream(d, stored, claimed);
    Outcome out;
    if (blockLimit != 0) {
        FreeBitInput(d.input);
        MemSetSizeLimit(blockLimit);
    }
    int16_t started = DecodeStart(d);
    MemSetSizeLimit(0);
    if (started != ARQ_OK) {
        ADD_FAILURE() << "DecodeStart";
        return out;
    }
    const uint32_t largest = *std::max_element(sizes.begin(), sizes.end());
    const size_t room = pieces ? WINDOW_SIZE : WINDOW_SIZE + largest;
    std::vector<uint8_t> storage(room + 2 * GUARD, GUARD_BYTE);
    uint8_t* buffer = storage.data() + GUARD;
    std::fill(buffer, buffer + room, 0);
    const uint8_t* output = pieces ? buffer : buffer + WINDOW_SIZE;
    for (size_t call = 0; out.bytes.size() < total; ++call) {
        auto done = static_cast<uint32_t>(out.bytes.size());
        uint32_t count = std::min(sizes[call % sizes.size()], total - done);
        if (pieces)
            DecodePiece(d, static_cast<uint16_t>(count), buffer);
        else
            DecodeChunk(d, count, buffer);
        if (d.input.decodeError) {
            out.failed = true;
            out.failStart = done;
            out.failEnd = done + count;
            break;
        }
        out.bytes.append(reinterpret_cast<const char*>(output), count);
    }
    for (size_t i = 0; i < GUARD; ++i)
        if (storage[i] != GUARD_BYTE || storage[GUARD + room + i] != GUARD_BYTE)
            out.guardsIntact = false;
    out.crc = d.input.crc;
    out.compressedCount = d.input.compressedCount;
    return out;
}

// Where two outputs first differ, or npos.
size_t FirstDifference(const std::string& a, const std::string& b) {
    size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i)
        if (a[i] != b[i]) return i;
    return a.size() == b.size() ? std::string::npos : common;
}

// Every byte up to the one at which the stream fails (or all of them): one
// call up to the first 4096-byte chunk that fails, then one byte per call.
std::string BytesBeforeTheFailure(Decoder& d, const std::string& stored, size_t claimed,
                                  uint32_t total) {
    Outcome coarse = Decode(d, stored, claimed, total, {WINDOW_SIZE});
    if (!coarse.failed) return coarse.bytes;
    StreamFile stream(d, stored, claimed);
    EXPECT_EQ(DecodeStart(d), ARQ_OK);
    std::vector<uint8_t> buffer(WINDOW_SIZE + std::max<uint32_t>(coarse.failStart, 1), 0);
    std::string bytes;
    if (coarse.failStart > 0) {
        DecodeChunk(d, coarse.failStart, buffer.data());
        EXPECT_FALSE(d.input.decodeError);
        bytes.assign(reinterpret_cast<const char*>(buffer.data()) + WINDOW_SIZE, coarse.failStart);
    }
    while (bytes.size() < total) {
        DecodeChunk(d, 1, buffer.data());
        if (d.input.decodeError) break;
        bytes.push_back(static_cast<char>(buffer[WINDOW_SIZE]));
    }
    return bytes;
}

// Every way of taking the output gives the same bytes, fails in the call that
// holds the same failing byte, and on success ends with the same CRC and
// count of unread bytes.
void ExpectWaysAgree(Decoder& d, const std::string& stored, size_t claimed, uint32_t total,
                     std::mt19937& random) {
    Outcome reference = Decode(d, stored, claimed, total, {WINDOW_SIZE}, true);
    ASSERT_TRUE(reference.guardsIntact);
    const std::string exact = BytesBeforeTheFailure(d, stored, claimed, total);
    ASSERT_EQ(exact.size() < total, reference.failed);
    ASSERT_EQ(FirstDifference(reference.bytes, exact.substr(0, reference.bytes.size())),
              std::string::npos);
    const auto failing = static_cast<uint32_t>(exact.size());
    if (reference.failed) {
        ASSERT_GE(failing, reference.failStart);
        ASSERT_LT(failing, reference.failEnd);
    }
    std::vector<std::vector<uint32_t>> patterns = {
        {IO_BLOCK_SIZE}, {WINDOW_SIZE}, {1, 4095, 70000}, {300, 17}, {9000}};
    std::vector<uint32_t> randomSizes;
    for (int i = 0; i < 8; ++i) randomSizes.push_back(1 + static_cast<uint32_t>(random() % 20000));
    patterns.push_back(randomSizes);
    for (const std::vector<uint32_t>& sizes : patterns) {
        SCOPED_TRACE(::testing::Message() << "first call size " << sizes[0]);
        Outcome chunks = Decode(d, stored, claimed, total, sizes);
        ASSERT_TRUE(chunks.guardsIntact);
        ASSERT_EQ(chunks.failed, reference.failed);
        ASSERT_LE(chunks.bytes.size(), exact.size());
        ASSERT_EQ(FirstDifference(chunks.bytes, exact.substr(0, chunks.bytes.size())),
                  std::string::npos);
        if (chunks.failed) {
            EXPECT_GE(failing, chunks.failStart);
            EXPECT_LT(failing, chunks.failEnd);
        } else {
            EXPECT_EQ(chunks.bytes.size(), total);
            EXPECT_EQ(chunks.crc, reference.crc);
            EXPECT_EQ(chunks.compressedCount, reference.compressedCount);
        }
    }
}

// A main code with codes of 8, 11 and 15 bits (the last walk the tree past
// the 12-bit table) and a position code of 2 to 13 bits (past the 8-bit one).
BlockWriter LongCodes(std::mt19937& random) {
    std::vector<uint8_t> main(SYMBOL_CODES);
    std::vector<int> order(SYMBOL_CODES);
    for (int i = 0; i < SYMBOL_CODES; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    for (int i = 0; i < SYMBOL_CODES; ++i) main[order[i]] = i < 64 ? 8 : i < 320 ? 11 : 15;
    std::vector<uint8_t> position = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 13};
    return BlockWriter(main, position);
}

// A stream of several blocks of random sizes, each with the flat code or long
// codes, of literals and matches of every length and distance; returns the
// bytes it stands for in *expanded.
std::string RandomStream(std::mt19937& random, size_t size, std::string* expanded) {
    BitPacker bits;
    std::string& out = *expanded;
    out.clear();
    while (out.size() < size) {
        BlockWriter writer = random() % 2 == 0 ? BlockWriter::Flat() : LongCodes(random);
        std::vector<std::pair<int, int>>
            ops;  // (length 0: literal value | match length, distance - 1)
        const size_t symbols = 1 + random() % 3000;
        for (size_t k = 0; k < symbols && out.size() < size; ++k) {
            if (out.empty() || random() % 3 == 0) {
                int value = static_cast<int>(random() % 256);
                ops.emplace_back(0, value);
                out.push_back(static_cast<char>(value));
            } else {
                int length = random() % 4 == 0 ? 3 + static_cast<int>(random() % 254)
                                               : 3 + static_cast<int>(random() % 12);
                int reach = static_cast<int>(std::min<size_t>(out.size(), WINDOW_SIZE));
                int position = random() % 4 == 0 ? static_cast<int>(random() % 8)
                                                 : static_cast<int>(random() % reach);
                if (position >= reach) position = reach - 1;
                ops.emplace_back(length, position);
                for (int i = 0; i < length; ++i) out.push_back(out[out.size() - position - 1]);
            }
        }
        writer.Header(bits, static_cast<uint32_t>(ops.size()));
        for (const auto& [length, value] : ops) {
            if (length == 0)
                writer.Literal(bits, value);
            else
                writer.Match(bits, length, value);
        }
    }
    return bits.Bytes();
}

std::string Text(size_t size, uint32_t seed) {
    static const char* const words[] = {"setup", "archive", "window", "match ", "block\n",
                                        "tree",  "stream",  "code",   " the ",  "of"};
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < size) text += words[random() % 10];
    text.resize(size);
    return text;
}

class ChunkedDecoding : public testing::DecoderTest {
  protected:
    void SetUp() override { ASSERT_EQ(CrcBuildTable(), ARQ_OK); }
};

// Valid streams of every shape give the same bytes either way.
TEST_F(ChunkedDecoding, ValidStreamsAgreeWithPieces) {
    std::mt19937 random(21);
    for (int run = 0; run < 24; ++run) {
        SCOPED_TRACE(run);
        std::string expected;
        std::string stored = RandomStream(random, 1 + random() % 90000, &expected);
        Outcome chunks = Decode(d, stored, stored.size(), static_cast<uint32_t>(expected.size()),
                                {IO_BLOCK_SIZE});
        ASSERT_FALSE(chunks.failed);
        ASSERT_EQ(FirstDifference(chunks.bytes, expected), std::string::npos);
        ExpectWaysAgree(d, stored, stored.size(), static_cast<uint32_t>(expected.size()), random);
    }
}

// Compressor output longer than one input block (its codes as the encoder
// makes them) gives the source back either way.
TEST_F(ChunkedDecoding, CompressorStreamsAcrossInputBlocks) {
    std::mt19937 random(5);
    const std::string sources[] = {Text(600000, 1), Text(3000, 2) + std::string(200000, 'z')};
    for (const std::string& source : sources) {
        testing::Compressed c = testing::CompressBytes(source);
        ASSERT_EQ(c.result, ARQ_OK);
        ASSERT_EQ(c.unpackable, 0);
        if (source.size() == 600000) {
            ASSERT_GT(c.stream.size(), IO_BLOCK_SIZE);
        }
        EXPECT_EQ(
            FirstDifference(
                testing::DecodeBytes(c.stream, static_cast<uint32_t>(source.size())).bytes, source),
            std::string::npos);
        ExpectWaysAgree(d, c.stream, c.stream.size(), static_cast<uint32_t>(source.size()), random);
    }
}

// Damaged streams (flipped bits, cut short, claiming more output or fewer
// stored bytes than they have) end the same way either way, at the same byte.
TEST_F(ChunkedDecoding, DamagedStreamsFailAtTheSameByte) {
    std::mt19937 random(77);
    int failures = 0;
    for (int run = 0; run < 60; ++run) {
        SCOPED_TRACE(run);
        std::string expected;
        std::string stored = RandomStream(random, 1 + random() % 20000, &expected);
        auto total = static_cast<uint32_t>(expected.size());
        size_t claimed = stored.size();
        switch (run % 4) {
            case 0:
                for (int f = 0; f < 3; ++f) {
                    size_t at = random() % stored.size();
                    stored[at] = static_cast<char>(stored[at] ^ (1 << (random() % 8)));
                }
                break;
            case 1:
                stored.resize(random() % stored.size());
                claimed = stored.size();
                break;
            case 2:
                total += 1 + static_cast<uint32_t>(random() % 100000);
                break;
            default:
                claimed = random() % stored.size();
                break;
        }
        Outcome reference = Decode(d, stored, claimed, total, {WINDOW_SIZE}, true);
        if (reference.failed) ++failures;
        ExpectWaysAgree(d, stored, claimed, total, random);
    }
    EXPECT_GT(failures, 20);  // the error paths were reached
}

// Input blocks of every size the memory allows, down to the spare bytes
// inside the state, give the same bytes and the same CRC.
TEST_F(ChunkedDecoding, SmallInputBlocks) {
    std::mt19937 random(8);
    std::string expected;
    std::string stored = RandomStream(random, 50000, &expected);
    auto total = static_cast<uint32_t>(expected.size());
    Outcome normal = Decode(d, stored, stored.size(), total, {IO_BLOCK_SIZE});
    ASSERT_EQ(FirstDifference(normal.bytes, expected), std::string::npos);
    for (size_t limit : {size_t{9000}, size_t{300}, size_t{100}}) {
        SCOPED_TRACE(limit);
        Outcome small = Decode(d, stored, stored.size(), total, {IO_BLOCK_SIZE}, false, limit);
        EXPECT_LT(d.input.blockSize, limit);
        EXPECT_EQ(FirstDifference(small.bytes, expected), std::string::npos);
        EXPECT_EQ(small.crc, normal.crc);
        EXPECT_EQ(small.compressedCount, 0u);
    }
}

// The window in front of the chunk is what a match before the first byte
// copies; the chunk path never writes outside the buffer it was given.
TEST_F(ChunkedDecoding, MatchBeforeTheFirstByteCopiesTheWindow) {
    BlockWriter writer = BlockWriter::Flat();
    BitPacker bits;
    writer.Header(bits, 3);
    writer.Match(bits, 3, 100);
    writer.Literal(bits, 'x');
    writer.Match(bits, 200, 4095);
    StreamFile stream(d, bits.Bytes());
    ASSERT_EQ(DecodeStart(d), ARQ_OK);
    std::vector<uint8_t> buffer(WINDOW_SIZE + 204, 0);
    std::fill(buffer.begin(), buffer.begin() + WINDOW_SIZE, 0x5A);
    DecodeChunk(d, 204, buffer.data());
    ASSERT_FALSE(d.input.decodeError);
    EXPECT_EQ(std::string(buffer.begin() + WINDOW_SIZE, buffer.begin() + WINDOW_SIZE + 4),
              "\x5A\x5A\x5Ax");
}

// A damaged table ends the fast loop in decodeError, and later calls leave
// the buffer alone.
TEST_F(ChunkedDecoding, DamagedTableStopsTheFastLoop) {
    std::mt19937 random(3);
    std::string expected;
    std::string stored = RandomStream(random, 30000, &expected);
    StreamFile stream(d, stored);
    ASSERT_EQ(DecodeStart(d), ARQ_OK);
    std::vector<uint8_t> buffer(WINDOW_SIZE + 20000, 0);
    DecodeChunk(d, 1000, buffer.data());
    ASSERT_FALSE(d.input.decodeError);
    for (uint32_t i = 0; i < SYMBOL_TABLE_SIZE; ++i) d.tables.symbolTable[i] = 0xFFFF;
    d.tables.blockRemaining = 60000;
    DecodeChunk(d, 20000, buffer.data());
    EXPECT_TRUE(d.input.decodeError);
    std::vector<uint8_t> after = buffer;
    DecodeChunk(d, 20000, buffer.data());
    EXPECT_EQ(buffer, after);
}

}  // namespace
}  // namespace arq
