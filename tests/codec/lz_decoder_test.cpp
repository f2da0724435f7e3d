// The LZ decoder over whole streams: the worked streams, literals and matches
// across piece boundaries with the caller's buffer as the window, errors that
// stop a piece, missing memory, and random and mutated streams that must end
// in bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "stream_fixture.h"
#include "tests/support/internal_access.h"

namespace arq {
namespace {

using testing::BitPacker;
using testing::BlockWriter;
using testing::Bytes;
using testing::StreamFile;

constexpr size_t GUARD = 64;
constexpr uint8_t GUARD_BYTE = 0xEE;

// The caller's 4096-byte piece buffer with guard bytes on both sides.
struct PieceBuffer {
    std::vector<uint8_t> storage = std::vector<uint8_t>(WINDOW_SIZE + 2 * GUARD, GUARD_BYTE);
    uint8_t* data() { return storage.data() + GUARD; }
    bool GuardsIntact() const {
        for (size_t i = 0; i < GUARD; ++i)
            if (storage[i] != GUARD_BYTE || storage[GUARD + WINDOW_SIZE + i] != GUARD_BYTE)
                return false;
        return true;
    }
    std::vector<uint8_t> Window() const {
        return std::vector<uint8_t>(storage.begin() + GUARD, storage.begin() + GUARD + WINDOW_SIZE);
    }
};

// Decodes size bytes in pieces of 4096 as the extraction does; stops at decodeError.
std::string DecodeAll(Decoder& d, uint32_t size, PieceBuffer& buffer) {
    std::string out;
    while (out.size() < size) {
        auto count = static_cast<uint16_t>(std::min<size_t>(WINDOW_SIZE, size - out.size()));
        DecodePiece(d, count, buffer.data());
        if (d.input.decodeError) break;
        out.append(reinterpret_cast<const char*>(buffer.data()), count);
    }
    return out;
}

// One literal (length 0, value in position) or one match.
struct Op {
    int length;
    int position;
};

std::string Expand(const std::vector<Op>& ops) {
    std::string out;
    for (const Op& op : ops) {
        if (op.length == 0) {
            out.push_back(static_cast<char>(op.position));
        } else {
            for (int k = 0; k < op.length; ++k) out.push_back(out[out.size() - op.position - 1]);
        }
    }
    return out;
}

// One block holding every op, with the flat code of BlockWriter.
std::string Encode(const std::vector<Op>& ops) {
    BlockWriter writer = BlockWriter::Flat();
    BitPacker bits;
    writer.Header(bits, static_cast<uint32_t>(ops.size()));
    for (const Op& op : ops) {
        if (op.length == 0)
            writer.Literal(bits, op.position);
        else
            writer.Match(bits, op.length, op.position);
    }
    return bits.Bytes();
}

std::vector<Op> Literals(int count) {
    std::vector<Op> ops;
    for (int i = 0; i < count; ++i) ops.push_back({0, (i * 7 + i / 251) % 256});
    return ops;
}

class LzDecoder : public testing::DecoderTest {
  protected:
    void Open(const std::string& stored) {
        stream_ = std::make_unique<StreamFile>(d, stored);
        ASSERT_EQ(DecodeStart(d), ARQ_OK);
    }
    void TearDown() override {
        stream_.reset();
        DecoderTest::TearDown();
    }

    std::unique_ptr<StreamFile> stream_;
    PieceBuffer buffer_;
};

struct WorkedStream {
    const char* what;
    std::string stored;
    std::string expected;
};

// The hand-made streams decode, and the CRC covers exactly their stored bytes.
TEST_F(LzDecoder, WorkedStreams) {
    const WorkedStream cases[] = {
        {"one-symbol codes", Bytes({0x00, 0x03, 0x00, 0x00, 0x06, 0x10, 0x00}), "aaa"},
        {"a literal and a match",
         Bytes({0x00, 0x02, 0x20, 0x04, 0x30, 0x31, 0x36, 0x46, 0x40, 0x10}), "aaaaaa"},
    };
    for (const WorkedStream& c : cases) {
        SCOPED_TRACE(c.what);
        Open(c.stored);
        EXPECT_EQ(DecodeAll(d, static_cast<uint32_t>(c.expected.size()), buffer_), c.expected);
        EXPECT_EQ(d.input.decodeError, 0);
        EXPECT_EQ(d.input.compressedCount, 0u);
        EXPECT_EQ(d.input.crc, CrcUpdateBuffer(0xFFFFFFFFu, c.stored.data(),
                                               static_cast<uint32_t>(c.stored.size())));
        stream_.reset();
    }
}

struct OpsCase {
    const char* what;
    std::vector<Op> ops;
};

std::vector<Op> Then(std::vector<Op> ops, std::initializer_list<Op> more) {
    ops.insert(ops.end(), more);
    return ops;
}

// Literals and matches land where they belong across pieces of 4096 bytes,
// with the caller's buffer as the only window.
TEST_F(LzDecoder, PiecesAndMatches) {
    std::mt19937 random(9);
    std::vector<Op> mixed;
    int produced = 0;
    while (produced < 20000) {
        if (produced < 10 || random() % 3 == 0) {
            mixed.push_back({0, static_cast<int>(random() % 256)});
            produced += 1;
        } else {
            int length = 3 + static_cast<int>(random() % 254);
            int position = static_cast<int>(random() % std::min(produced, 4096));
            mixed.push_back({length, position});
            produced += length;
        }
    }
    const OpsCase cases[] = {
        {"a short entry in one piece", Then(Literals(5), {{4, 1}, {0, 'z'}})},
        {"a literal fills the last index; the next comes in the next piece", Literals(4097)},
        {"a match of 256 at position 0 across a piece boundary",
         Then(Literals(4000), {{256, 0}, {0, 1}})},
        {"a match 2 bytes before the end of a piece", Then(Literals(4094), {{10, 3}, {0, 2}})},
        {"position 4095 copies the byte 4096 back", Then(Literals(4096), {{5, 4095}, {3, 4095}})},
        {"slot 1 is distance 2", Then(Literals(2), {{6, 1}})},
        {"slot 12 extra bits all set", Then(Literals(4100), {{256, 4095}, {256, 2048}})},
        {"mixed literals and matches", mixed},
    };
    for (const OpsCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string expected = Expand(c.ops);
        Open(Encode(c.ops));
        EXPECT_EQ(DecodeAll(d, static_cast<uint32_t>(expected.size()), buffer_), expected);
        EXPECT_EQ(d.input.decodeError, 0);
        EXPECT_TRUE(buffer_.GuardsIntact());
        stream_.reset();
    }
}

// A block size field of 0 stands for 65536 symbols.
TEST_F(LzDecoder, BlockSizeZeroIs65536Symbols) {
    BitPacker bits;
    bits.Put(16, 0).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, 'a').Put(4, 0).Put(4, 0);
    bits.Put(16, 1).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, 'b').Put(4, 0).Put(4, 0);
    Open(bits.Bytes());
    std::string out = DecodeAll(d, 65537, buffer_);
    EXPECT_EQ(out, std::string(65536, 'a') + "b");
}

// A match reaching before the stream's first byte copies what the buffer held
// there and stays inside it.
TEST_F(LzDecoder, MatchBeforeTheFirstByteStaysInTheBuffer) {
    std::fill(buffer_.data(), buffer_.data() + WINDOW_SIZE, 0x5A);
    Open(Encode({{3, 100}, {0, 'x'}, {200, 4095}}));
    std::string out = DecodeAll(d, 204, buffer_);
    EXPECT_EQ(d.input.decodeError, 0);
    EXPECT_EQ(out.substr(0, 4), "\x5A\x5A\x5Ax");
    EXPECT_TRUE(buffer_.GuardsIntact());
}

// A malformed header stops the piece where it stands, and later calls leave
// the buffer untouched.
TEST_F(LzDecoder, ErrorStopsThePieceAndLaterCalls) {
    BlockWriter writer = BlockWriter::Flat();
    BitPacker bits;
    writer.Header(bits, 2);
    writer.Literal(bits, 'p');
    writer.Literal(bits, 'q');
    bits.Put(16, 5).Put(5, 20);  // next block: bit-length count 20
    Open(bits.Bytes());
    std::fill(buffer_.data(), buffer_.data() + WINDOW_SIZE, 0xCC);
    DecodePiece(d, 10, buffer_.data());
    EXPECT_EQ(d.input.decodeError, 1);
    std::vector<uint8_t> window = buffer_.Window();
    EXPECT_EQ(window[0], 'p');
    EXPECT_EQ(window[1], 'q');
    EXPECT_EQ(window[2], 0xCC);

    DecodePiece(d, WINDOW_SIZE, buffer_.data());
    EXPECT_EQ(buffer_.Window(), window);
}

// A position that cannot be decoded stops the piece before the match copies anything.
TEST_F(LzDecoder, ErrorInAPositionStopsTheMatch) {
    Open(Encode(Then(Literals(WINDOW_SIZE), {{50, 0}})));
    DecodePiece(d, WINDOW_SIZE, buffer_.data());
    ASSERT_EQ(d.input.decodeError, 0);
    std::vector<uint8_t> window = buffer_.Window();
    // Damage the position code between pieces, as a broken table would be.
    for (uint16_t& entry : d.tables.auxTable) entry = 0xFFFF;
    DecodePiece(d, 50, buffer_.data());
    EXPECT_EQ(d.input.decodeError, 1);
    EXPECT_EQ(buffer_.Window(), window);
}

// Without memory for the symbol table or the CRC table DecodeStart reports
// ARQ_NO_MEMORY, fetches nothing and leaves nothing to decode.
TEST_F(LzDecoder, NoMemory) {
    struct Case {
        const char* what;
        bool crcTableFirst;
    } cases[] = {{"symbol table", true}, {"CRC table", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string stored = Encode(Literals(10));
        StreamFile stream(d, stored);
        if (c.crcTableFirst) {
            ASSERT_EQ(CrcBuildTable(), ARQ_OK);
        }
        MemFailAfter(0);
        EXPECT_EQ(DecodeStart(d), ARQ_NO_MEMORY);
        MemResetControls();
        EXPECT_EQ(d.input.decodeError, 1);
        EXPECT_EQ(d.input.compressedCount, stored.size());
        EXPECT_EQ(d.input.crc, 0xFFFFFFFFu);
        std::fill(buffer_.data(), buffer_.data() + WINDOW_SIZE, 0xCC);
        DecodePiece(d, 10, buffer_.data());
        EXPECT_EQ(buffer_.data()[0], 0xCC);
        EXPECT_EQ(d.tables.symbolTable, nullptr);
        CrcFreeTable();
    }
}

// The symbol table and the input block are allocated by the first
// DecodeStart only, kept for later streams and released by ReleaseDecoder.
TEST_F(LzDecoder, TablesLiveAcrossStreams) {
    ASSERT_EQ(CrcBuildTable(), ARQ_OK);
    long first = 0;
    for (int stream = 0; stream < 2; ++stream) {
        StreamFile file(d, Encode(Literals(3)));
        long before = MemAllocCount();
        ASSERT_EQ(DecodeStart(d), ARQ_OK);
        if (stream == 0)
            first = MemAllocCount() - before;
        else
            EXPECT_EQ(MemAllocCount() - before, 0);
        EXPECT_EQ(DecodeAll(d, 3, buffer_), Expand(Literals(3)));
    }
    EXPECT_EQ(first, 2);
    long live = MemLiveBlocks();
    ReleaseDecoder(d);
    EXPECT_EQ(MemLiveBlocks(), live - first);
    EXPECT_EQ(d.tables.symbolTable, nullptr);
}

// Random and mutated streams of any claimed length always end, never touch
// memory outside the piece buffer, and leave it alone once decodeError is set.
TEST_F(LzDecoder, RandomAndMutatedStreamsStayInBounds) {
    std::mt19937 random(12345);
    std::vector<std::string> valid;
    for (int i = 0; i < 8; ++i) {
        std::vector<Op> ops = Literals(1 + static_cast<int>(random() % 40));
        for (int k = 0; k < 30; ++k)
            ops.push_back({3 + static_cast<int>(random() % 254), static_cast<int>(random() % 40)});
        valid.push_back(Encode(ops));
    }
    valid.push_back(Bytes({0x00, 0x02, 0x20, 0x04, 0x30, 0x31, 0x36, 0x46, 0x40, 0x10}));

    int errors = 0;
    for (int run = 0; run < 3000; ++run) {
        std::string stored;
        if (run % 2 == 0) {
            stored.resize(random() % 600);
            for (char& byte : stored) byte = static_cast<char>(random());
        } else {
            stored = valid[random() % valid.size()];
            int flips = 1 + static_cast<int>(random() % 8);
            for (int f = 0; f < flips; ++f) {
                size_t at = random() % stored.size();
                stored[at] = static_cast<char>(stored[at] ^ (1 << (random() % 8)));
            }
            if (random() % 4 == 0) stored.resize(random() % stored.size());
        }
        size_t claimed = random() % 3 == 0 ? random() % (stored.size() + 1) : stored.size();
        StreamFile stream(d, stored, claimed);
        PieceBuffer buffer;
        ASSERT_EQ(DecodeStart(d), ARQ_OK);
        DecodeAll(d, static_cast<uint32_t>(random() % 30000), buffer);
        ASSERT_TRUE(buffer.GuardsIntact()) << "run " << run;
        if (d.input.decodeError) {
            ++errors;
            std::vector<uint8_t> window = buffer.Window();
            DecodePiece(d, WINDOW_SIZE, buffer.data());
            ASSERT_EQ(buffer.Window(), window) << "run " << run;
        }
    }
    // Most random headers are refused; the runs did reach the error paths.
    EXPECT_GT(errors, 1000);
}

}  // namespace
}  // namespace arq
