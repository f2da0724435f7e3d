// The CRC-32 engine: check values, agreement with a plain bit-at-a-time CRC,
// and the table's lifetime, including a table that cannot be allocated.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/support/internal_access.h"
#include "tests/support/test_data.h"

namespace arq {
namespace {

uint32_t BitwiseCrc(uint32_t crc, const std::vector<uint8_t>& data) {
    for (uint8_t byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

std::vector<uint8_t> RandomBytes(size_t size, unsigned seed) {
    std::string bytes = testing::RandomBytes(size, seed);
    return {bytes.begin(), bytes.end()};
}

// Table entries match the published remainders (entry i is one step from 0).
TEST(Crc32, TableEntriesHaveTheCheckValues) {
    ASSERT_EQ(CrcBuildTable(), ARQ_OK);
    EXPECT_EQ(CrcUpdateByte(0, 0), 0u);
    EXPECT_EQ(CrcUpdateByte(0, 1), 0x77073096u);
    EXPECT_EQ(CrcUpdateByte(0, 128), 0xEDB88320u);
    EXPECT_EQ(CrcUpdateByte(0, 255), 0x2D02EF8Du);
}

// Preset and inverted, "abc" gives the standard value and no bytes give 0.
TEST(Crc32, StandardCheckValues) {
    ASSERT_EQ(CrcBuildTable(), ARQ_OK);
    EXPECT_EQ(~CrcUpdateBuffer(0xFFFFFFFFu, "abc", 3), 0x352441C2u);
    EXPECT_EQ(~CrcUpdateBuffer(0xFFFFFFFFu, "", 0), 0u);
    EXPECT_EQ(~CrcUpdateBuffer(0xFFFFFFFFu, "123456789", 9), 0xCBF43926u);
}

// Only the low 8 bits of the byte argument count.
TEST(Crc32, ByteArgumentIsTakenModulo256) {
    ASSERT_EQ(CrcBuildTable(), ARQ_OK);
    EXPECT_EQ(CrcUpdateByte(0x12345678u, 0x1FF), CrcUpdateByte(0x12345678u, 0xFF));
}

// A megabyte at once and the same bytes in uneven pieces agree with a plain CRC.
TEST(Crc32, AgreesWithBitwiseCrcOnLargeAndIncrementalInput) {
    ASSERT_EQ(CrcBuildTable(), ARQ_OK);
    std::vector<uint8_t> data = RandomBytes(1 << 20, 7);
    uint32_t expected = BitwiseCrc(0xFFFFFFFFu, data);
    EXPECT_EQ(CrcUpdateBuffer(0xFFFFFFFFu, data.data(), static_cast<uint32_t>(data.size())),
              expected);

    std::mt19937 random(11);
    uint32_t crc = 0xFFFFFFFFu;
    size_t at = 0;
    while (at < data.size()) {
        size_t piece = std::min<size_t>(random() % 4097, data.size() - at);
        if (piece % 3 == 0) {
            for (size_t i = 0; i < piece; ++i) crc = CrcUpdateByte(crc, data[at + i]);
        } else {
            crc = CrcUpdateBuffer(crc, data.data() + at, static_cast<uint32_t>(piece));
        }
        at += piece;
    }
    EXPECT_EQ(crc, expected);
}

// Buffers of every length up to three eight-byte steps, at every start
// alignment, agree with a plain CRC: the eight-byte steps and the byte tail
// meet at the right place whatever the length and address.
TEST(Crc32, EveryShortLengthAndAlignment) {
    ASSERT_EQ(CrcBuildTable(), ARQ_OK);
    std::vector<uint8_t> data = RandomBytes(64, 5);
    for (size_t offset = 0; offset < 8; ++offset) {
        for (size_t length = 0; length + offset <= 32; ++length) {
            std::vector<uint8_t> piece(data.begin() + static_cast<long>(offset),
                                       data.begin() + static_cast<long>(offset + length));
            for (uint32_t preset : {0xFFFFFFFFu, 0x12345678u}) {
                EXPECT_EQ(
                    CrcUpdateBuffer(preset, data.data() + offset, static_cast<uint32_t>(length)),
                    BitwiseCrc(preset, piece))
                    << "offset " << offset << " length " << length;
            }
        }
    }
}

// The tables are built once (the byte table and the eight-byte step's tables,
// two blocks); after CrcFreeTable the next build allocates them again.
TEST(Crc32, BuildsOnceAndAgainAfterFree) {
    long before = MemAllocCount();
    ASSERT_EQ(CrcBuildTable(), ARQ_OK);
    ASSERT_EQ(CrcBuildTable(), ARQ_OK);
    EXPECT_EQ(MemAllocCount() - before, 2);
    EXPECT_TRUE(CrcTableReady());
    long live = MemLiveBlocks();
    CrcFreeTable();
    EXPECT_FALSE(CrcTableReady());
    EXPECT_EQ(MemLiveBlocks(), live - 2);
    ASSERT_EQ(CrcBuildTable(), ARQ_OK);
    EXPECT_EQ(MemAllocCount() - before, 4);
    EXPECT_EQ(CrcUpdateByte(0, 1), 0x77073096u);
}

// Where memory is too short for the eight-byte step's tables, the byte table
// alone is built and buffers still get the right value, by a size limit
// (1 KiB) or by a refusal of the second block.
TEST(Crc32, ByteTableAloneWhenMemoryIsShort) {
    std::vector<uint8_t> data = RandomBytes(5000, 13);
    const uint32_t expected = BitwiseCrc(0xFFFFFFFFu, data);
    for (bool byLimit : {true, false}) {
        SCOPED_TRACE(byLimit ? "size limit" : "second allocation refused");
        if (byLimit)
            MemSetSizeLimit(1024);
        else
            MemFailAfter(1);
        long before = MemLiveBlocks();
        ASSERT_EQ(CrcBuildTable(), ARQ_OK);
        MemResetControls();
        EXPECT_EQ(MemLiveBlocks() - before, 1);
        EXPECT_TRUE(CrcTableReady());
        EXPECT_EQ(CrcUpdateBuffer(0xFFFFFFFFu, data.data(), 5000), expected);
        EXPECT_EQ(CrcUpdateByte(0, 255), 0x2D02EF8Du);
        CrcFreeTable();
        EXPECT_EQ(MemLiveBlocks(), before);
    }
}

// A table that cannot be allocated is reported, and a later build succeeds.
TEST(Crc32, FailedAllocationIsReported) {
    MemFailAfter(0);
    EXPECT_EQ(CrcBuildTable(), ARQ_NO_MEMORY);
    EXPECT_FALSE(CrcTableReady());
    MemResetControls();
    EXPECT_EQ(CrcBuildTable(), ARQ_OK);
    EXPECT_TRUE(CrcTableReady());
}

// Should an update run without a table, it still gives the right value.
TEST(Crc32, UpdateWithoutTableStaysCorrect) {
    ASSERT_FALSE(CrcTableReady());
    std::vector<uint8_t> data = RandomBytes(1000, 3);
    EXPECT_EQ(CrcUpdateBuffer(0xFFFFFFFFu, data.data(), 1000), BitwiseCrc(0xFFFFFFFFu, data));
    EXPECT_EQ(~CrcUpdateBuffer(0xFFFFFFFFu, "abc", 3), 0x352441C2u);
}

}  // namespace
}  // namespace arq
