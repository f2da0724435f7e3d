// Decoding tables and block headers: length codes, zero runs, canonical codes
// with and without tree walks, one-symbol codes, and every malformed header
// or damaged table ending in decodeError.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "stream_fixture.h"
#include "tests/support/internal_access.h"

namespace arq {
namespace {

using testing::BitPacker;
using testing::CanonicalCodes;
using testing::StreamFile;

constexpr uint16_t MARKER = 0xB5A3;

class DecodeTables : public testing::DecoderTest {
  protected:
    // Stores the bits as a stream and starts decoding it (symbol table allocated).
    void Start(const BitPacker& bits) {
        stream_ = std::make_unique<StreamFile>(d, bits.Bytes());
        ASSERT_EQ(DecodeStart(d), ARQ_OK);
    }
    void TearDown() override {
        stream_.reset();
        DecoderTest::TearDown();
    }

    // A bit-length code giving all 19 symbols 5 bits: symbol t has code t.
    void FlatBitLengthCode() {
        for (uint8_t& length : d.tables.auxLength) length = 5;
        MakeDecodeTable(d, BITLEN_CODES, d.tables.auxLength, AUX_TABLE_BITS, d.tables.auxTable);
    }

    std::unique_ptr<StreamFile> stream_;
};

struct LengthCodeCase {
    const char* bits;
    int length;  // -1: malformed
};

// A length code: 3 bits below 7, and each 1 bit after 111 adds one; 1111110 is 10.
TEST_F(DecodeTables, LengthCodes) {
    const LengthCodeCase cases[] = {
        {"000", 0},
        {"101", 5},
        {"110", 6},
        {"1110", 7},
        {"11110", 8},
        {"1111110", 10},
        {"1111111111110", 16},
        {"11111111111110", -1},    // 17
        {"1111111111111111", -1},  // 20: the look-ahead runs out of bits
    };
    for (const LengthCodeCase& c : cases) {
        SCOPED_TRACE(c.bits);
        BitPacker bits;
        bits.Put(4, 1).Put(c.bits).Put(16, MARKER);
        Start(bits);
        ReadAuxLengths(d, POSITION_CODES, POSITION_COUNT_BITS, NO_SKIP_INDEX);
        if (c.length < 0) {
            EXPECT_EQ(d.input.decodeError, 1);
        } else {
            EXPECT_EQ(d.input.decodeError, 0);
            EXPECT_EQ(d.tables.auxLength[0], c.length);
            EXPECT_EQ(GetBits(d.input, 16), MARKER);
        }
        stream_.reset();
    }
}

// The 2-bit zero run comes after the third bit-length length only, and its
// zeros count toward n.
TEST_F(DecodeTables, BitLengthZeroRun) {
    {
        SCOPED_TRACE("n = 2: no run field");
        BitPacker bits;
        bits.Put(5, 2).Put("001 001").Put(16, MARKER);
        Start(bits);
        ReadAuxLengths(d, BITLEN_CODES, BITLEN_COUNT_BITS, BITLEN_SKIP_INDEX);
        EXPECT_EQ(d.input.decodeError, 0);
        EXPECT_EQ(GetBits(d.input, 16), MARKER);
        stream_.reset();
    }
    {
        SCOPED_TRACE("n = 6 with a run of 2");
        BitPacker bits;
        bits.Put(5, 6).Put("010 011 011").Put(2, 2).Put("010").Put(16, MARKER);
        Start(bits);
        for (uint8_t& length : d.tables.auxLength) length = 9;  // stale values must go
        ReadAuxLengths(d, BITLEN_CODES, BITLEN_COUNT_BITS, BITLEN_SKIP_INDEX);
        EXPECT_EQ(d.input.decodeError, 0);
        const uint8_t expected[BITLEN_CODES] = {2, 3, 3, 0, 0, 2};
        for (int i = 0; i < BITLEN_CODES; ++i) EXPECT_EQ(d.tables.auxLength[i], expected[i]) << i;
        EXPECT_EQ(GetBits(d.input, 16), MARKER);
        stream_.reset();
    }
}

struct ZeroRunCase {
    const char* what;
    uint16_t n;
    std::vector<std::pair<int, uint32_t>> fields;  // after the 9-bit count
    int lengthAt;                                  // index of the one nonzero length, or -1
    uint8_t length;
    bool malformed;
};

// Zero runs of main lengths: t = 0 one zero, t = 1 k + 3, t = 2 k + 20; never past 509.
TEST_F(DecodeTables, MainLengthZeroRuns) {
    const ZeroRunCase cases[] = {
        {"t = 0 gives one zero", 2, {{5, 0}, {5, 3}}, 1, 1, false},
        {"t = 2, k = 0 gives 20", 21, {{5, 2}, {9, 0}, {5, 3}}, 20, 1, false},
        {"t = 1, k = 15 gives 18", 19, {{5, 1}, {4, 15}, {5, 4}}, 18, 2, false},
        {"a run ending at 509", 510, {{5, 2}, {9, 490}}, -1, 0, false},
        {"a run past 509", 510, {{5, 2}, {9, 491}}, -1, 0, true},
        {"a run past 509 from the middle", 510, {{5, 2}, {9, 480}, {5, 1}, {4, 15}}, -1, 0, true},
    };
    for (const ZeroRunCase& c : cases) {
        SCOPED_TRACE(c.what);
        BitPacker bits;
        bits.Put(9, c.n);
        for (const auto& [width, value] : c.fields) bits.Put(width, value);
        bits.Put(16, MARKER);
        Start(bits);
        FlatBitLengthCode();
        for (uint8_t& length : d.tables.symbolLength) length = 7;
        ReadSymbolLengths(d);
        EXPECT_EQ(d.input.decodeError, c.malformed ? 1 : 0);
        if (!c.malformed) {
            for (int i = 0; i < SYMBOL_CODES; ++i)
                ASSERT_EQ(d.tables.symbolLength[i], i == c.lengthAt ? c.length : 0) << i;
            EXPECT_EQ(GetBits(d.input, 16), MARKER);
        }
        stream_.reset();
    }
}

struct CodeCase {
    const char* what;
    std::vector<uint8_t> lengths;  // by symbol; missing ones are 0
};

// Every symbol of a canonical code decodes from its code, consuming exactly its
// bits, also for codes longer than the 12-bit table.
TEST_F(DecodeTables, CanonicalMainCodesDecode) {
    std::vector<uint8_t> chain(17);
    for (int i = 0; i < 16; ++i) chain[i] = static_cast<uint8_t>(i + 1);
    chain[16] = 16;
    std::vector<uint8_t> longMatches(SYMBOL_CODES, 14);
    for (int i = 0; i < 256; ++i) longMatches[i] = 9;
    const CodeCase cases[] = {
        {"short codes", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 3}},
        {"lengths 1 to 16", chain},
        {"every symbol 16 bits", std::vector<uint8_t>(SYMBOL_CODES, 16)},
        {"literals 9 bits, matches 14", longMatches},
    };
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> lengths = c.lengths;
        lengths.resize(SYMBOL_CODES, 0);
        std::vector<uint16_t> codes = CanonicalCodes(lengths);
        std::vector<uint16_t> symbols;
        for (int s = 0; s < SYMBOL_CODES; ++s)
            if (lengths[s] != 0) symbols.push_back(static_cast<uint16_t>(s));
        std::mt19937 random(3);
        for (int i = 0; i < 500; ++i) symbols.push_back(symbols[random() % symbols.size()]);
        BitPacker bits;
        for (uint16_t s : symbols) bits.Put(lengths[s], codes[s]);
        bits.Put(16, MARKER);

        Start(bits);
        for (int s = 0; s < SYMBOL_CODES; ++s) d.tables.symbolLength[s] = lengths[s];
        MakeDecodeTable(d, SYMBOL_CODES, d.tables.symbolLength, SYMBOL_TABLE_BITS,
                        d.tables.symbolTable);
        ASSERT_EQ(d.input.decodeError, 0);
        d.tables.blockRemaining = 0xFFFF;
        for (uint16_t s : symbols) ASSERT_EQ(DecodeSymbol(d), s);
        EXPECT_EQ(d.input.decodeError, 0);
        EXPECT_EQ(GetBits(d.input, 16), MARKER);
        stream_.reset();
    }
}

// Position codes longer than the 8-bit table walk the tree; slot 1 is position
// 1 without extra bits, slot 12 with all extra bits set is 4095.
TEST_F(DecodeTables, PositionsThroughALongCode) {
    std::vector<uint8_t> lengths(POSITION_CODES);
    for (int i = 0; i < 12; ++i) lengths[i] = static_cast<uint8_t>(i + 1);
    lengths[12] = 12;
    std::vector<uint16_t> codes = CanonicalCodes(lengths);
    struct Read {
        int slot;
        uint32_t extra;
        uint16_t position;
    } reads[] = {{0, 0, 0},        {1, 0, 1},        {2, 1, 3},    {9, 0, 256},
                 {11, 1023, 2047}, {12, 2047, 4095}, {12, 0, 2048}};
    BitPacker bits;
    for (const Read& r : reads) {
        bits.Put(lengths[r.slot], codes[r.slot]);
        if (r.slot > 1) bits.Put(r.slot - 1, r.extra);
    }
    bits.Put(16, MARKER);
    Start(bits);
    for (int i = 0; i < POSITION_CODES; ++i) d.tables.auxLength[i] = lengths[i];
    MakeDecodeTable(d, POSITION_CODES, d.tables.auxLength, AUX_TABLE_BITS, d.tables.auxTable);
    ASSERT_EQ(d.input.decodeError, 0);
    for (const Read& r : reads) EXPECT_EQ(DecodePosition(d), r.position) << r.slot;
    EXPECT_EQ(d.input.decodeError, 0);
    EXPECT_EQ(GetBits(d.input, 16), MARKER);
}

// A single code of length 1 is an incomplete code: bit 0 gives its symbol,
// bit 1 gives symbol 0 and consumes symbol 0's length (none here).
TEST_F(DecodeTables, SingleLengthOneCode) {
    BitPacker bits;
    bits.Put("0 1").Put(15, 0);
    Start(bits);
    for (uint8_t& length : d.tables.auxLength) length = 0;
    d.tables.auxLength[1] = 1;
    MakeDecodeTable(d, POSITION_CODES, d.tables.auxLength, AUX_TABLE_BITS, d.tables.auxTable);
    ASSERT_EQ(d.input.decodeError, 0);
    EXPECT_EQ(DecodePosition(d), 1);
    EXPECT_EQ(d.input.bitBuffer, 0x8000);
    EXPECT_EQ(DecodePosition(d), 0);
    EXPECT_EQ(DecodePosition(d), 0);
    EXPECT_EQ(d.input.bitBuffer, 0x8000);
}

struct UnclaimedCase {
    const char* what;
    std::vector<uint8_t> lengths;  // by symbol
    int tableBits;
    const char* bits;  // an unclaimed pattern
    int consumed;      // symbol 0's length
};

// Patterns of an incomplete code that no code claims decode as symbol 0 and
// consume symbol 0's length, whether symbol 0 has a short code, a code
// longer than the table, or none; then the stream goes on after those bits.
TEST_F(DecodeTables, UnclaimedPatternsAreSymbolZero) {
    std::vector<uint8_t> longZero(SYMBOL_CODES, 0);
    longZero[0] = 13;
    longZero[5] = 1;
    std::vector<uint8_t> shortZero(SYMBOL_CODES, 0);
    shortZero[0] = 2;
    shortZero[7] = 2;
    std::vector<uint8_t> noZero(SYMBOL_CODES, 0);
    noZero[9] = 1;
    const UnclaimedCase cases[] = {
        {"main: symbol 0 has 13 bits", longZero, SYMBOL_TABLE_BITS, "11", 13},
        {"main: symbol 0 has 2 bits", shortZero, SYMBOL_TABLE_BITS, "1", 2},
        {"main: symbol 0 has none", noZero, SYMBOL_TABLE_BITS, "1", 0},
        {"position: symbol 0 has 2 bits", {2, 2}, AUX_TABLE_BITS, "1", 2},
        {"position: symbol 0 has 12 bits", {12, 1}, AUX_TABLE_BITS, "11", 12},
    };
    for (const UnclaimedCase& c : cases) {
        SCOPED_TRACE(c.what);
        BitPacker bits;
        bits.Put(c.bits);
        const int padding = c.consumed - static_cast<int>(std::strlen(c.bits));
        if (padding > 0) bits.Put(padding, 0);
        if (c.consumed == 0) bits = BitPacker();
        bits.Put(16, MARKER);
        Start(bits);
        const bool main = c.tableBits == SYMBOL_TABLE_BITS;
        uint8_t* lengths = main ? d.tables.symbolLength : d.tables.auxLength;
        const uint16_t count = main ? SYMBOL_CODES : POSITION_CODES;
        for (uint16_t i = 0; i < count; ++i) lengths[i] = i < c.lengths.size() ? c.lengths[i] : 0;
        MakeDecodeTable(d, count, lengths, c.tableBits,
                        main ? d.tables.symbolTable : d.tables.auxTable);
        ASSERT_EQ(d.input.decodeError, 0);
        if (main) {
            d.tables.blockRemaining = 5;
            EXPECT_EQ(DecodeSymbol(d), 0);
        } else {
            EXPECT_EQ(DecodePosition(d), 0);
        }
        EXPECT_EQ(d.input.decodeError, 0);
        EXPECT_EQ(GetBits(d.input, 16), MARKER);
        stream_.reset();
    }
}

struct OversubscribedCase {
    const char* what;
    std::vector<uint8_t> lengths;
    int tableBits;
};

// Lengths that claim more codes than exist are refused, whether the surplus
// lies in the table, wraps the 16-bit start codes, or sits in long codes.
TEST_F(DecodeTables, OversubscribedCodesAreRefused) {
    std::vector<uint8_t> eightThrees(8, 3);
    eightThrees.push_back(16);
    std::vector<uint8_t> long13(3, 13);
    long13.insert(long13.begin(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    const OversubscribedCase cases[] = {
        {"three codes of length 1", {1, 1, 1}, 8},
        {"lengths 1, 1, 2 (start codes wrap)", {1, 1, 2}, 8},
        {"lengths 1, 1 and a 13-bit code", {1, 1, 13}, 12},
        {"a full 3-bit code and one more 16-bit code", eightThrees, 12},
        {"one 13-bit code too many", long13, 12},
        {"a length above 16", {17}, 8},
    };
    uint16_t table[1u << 12] = {};
    for (const OversubscribedCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> lengths = c.lengths;
        lengths.resize(SYMBOL_CODES, 0);
        d.input.decodeError = 0;
        MakeDecodeTable(d, c.tableBits == 8 ? BITLEN_CODES : SYMBOL_CODES, lengths.data(),
                        c.tableBits, table);
        EXPECT_EQ(d.input.decodeError, 1);
    }
    // The same shapes one code short are complete and accepted.
    std::vector<uint8_t> complete13(2, 13);
    complete13.insert(complete13.begin(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    d.input.decodeError = 0;
    complete13.resize(SYMBOL_CODES, 0);
    MakeDecodeTable(d, SYMBOL_CODES, complete13.data(), 12, table);
    EXPECT_EQ(d.input.decodeError, 0);
}

// A table of long codes only is cleared first: what an earlier table held
// there never survives, and unassigned patterns decode to symbol 0.
TEST_F(DecodeTables, NoStaleEntriesFromAnEarlierTable) {
    BitPacker bits;
    bits.Put(16, 0xFFFF).Put(16, 0);
    Start(bits);
    uint8_t* lengths = d.tables.symbolLength;
    for (int s = 0; s < SYMBOL_CODES; ++s) lengths[s] = s >= 1 && s <= 256 ? 8 : 0;
    MakeDecodeTable(d, SYMBOL_CODES, lengths, SYMBOL_TABLE_BITS, d.tables.symbolTable);
    ASSERT_EQ(d.input.decodeError, 0);
    for (int i = 0; i < SYMBOL_TABLE_SIZE; ++i) ASSERT_NE(d.tables.symbolTable[i], 0) << i;

    for (int s = 0; s < SYMBOL_CODES; ++s) lengths[s] = 0;
    lengths[300] = 13;
    lengths[301] = 13;
    MakeDecodeTable(d, SYMBOL_CODES, lengths, SYMBOL_TABLE_BITS, d.tables.symbolTable);
    ASSERT_EQ(d.input.decodeError, 0);
    EXPECT_GE(d.tables.symbolTable[0], SYMBOL_CODES);
    for (int i = 1; i < SYMBOL_TABLE_SIZE; ++i) ASSERT_EQ(d.tables.symbolTable[i], 0) << i;
    d.tables.blockRemaining = 10;
    EXPECT_EQ(DecodeSymbol(d), 0);  // 0xFFFF: unassigned, costs symbol 0's length (0)
    EXPECT_EQ(d.input.decodeError, 0);
}

// A damaged table (a node number past the node arrays, a loop) ends in
// decodeError after at most 16 - tableBits steps.
TEST_F(DecodeTables, DamagedTablesEndInDecodeError) {
    BitPacker bits;
    bits.Put(16, 0x1234).Put(16, 0x5678);
    {
        SCOPED_TRACE("node number past the arrays");
        Start(bits);
        for (int i = 0; i < SYMBOL_TABLE_SIZE; ++i) d.tables.symbolTable[i] = 0xFFFF;
        d.tables.blockRemaining = 5;
        EXPECT_EQ(DecodeSymbol(d), 0);
        EXPECT_EQ(d.input.decodeError, 1);
        stream_.reset();
    }
    {
        SCOPED_TRACE("a loop in the tree");
        Start(bits);
        for (int i = 0; i < SYMBOL_TABLE_SIZE; ++i) d.tables.symbolTable[i] = 600;
        d.tables.left[600] = 600;
        d.tables.right[600] = 600;
        d.tables.blockRemaining = 5;
        EXPECT_EQ(DecodeSymbol(d), 0);
        EXPECT_EQ(d.input.decodeError, 1);
        stream_.reset();
    }
    {
        SCOPED_TRACE("a loop in the position tree");
        Start(bits);
        for (uint16_t& entry : d.tables.auxTable) entry = 20;
        d.tables.left[20] = 20;
        d.tables.right[20] = 20;
        EXPECT_EQ(DecodePosition(d), 0);
        EXPECT_EQ(d.input.decodeError, 1);
        stream_.reset();
    }
}

// Main count 0 with value v: every symbol of the block is v and costs no bits;
// the block size still counts them, and then the next header is read.
TEST_F(DecodeTables, OneSymbolMainCode) {
    BitPacker bits;
    bits.Put(16, 3).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, 0x141).Put(4, 0).Put(4, 0);
    bits.Put(16, 1).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, 0x62).Put(4, 0).Put(4, 0);
    bits.Put(16, MARKER);
    Start(bits);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(DecodeSymbol(d), 0x141);
    EXPECT_EQ(d.tables.blockRemaining, 0);
    EXPECT_EQ(DecodeSymbol(d), 0x62);
    EXPECT_EQ(d.input.decodeError, 0);
    EXPECT_EQ(GetBits(d.input, 16), MARKER);
}

// Position count 0 with slot v: every position takes slot v and only its extra bits.
TEST_F(DecodeTables, OneSlotPositionCode) {
    BitPacker bits;
    bits.Put(16, 2).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, 300).Put(4, 0).Put(4, 5);
    bits.Put(4, 0xF).Put(4, 0x3).Put(16, MARKER);
    Start(bits);
    EXPECT_EQ(DecodeSymbol(d), 300);
    EXPECT_EQ(DecodePosition(d), 16 + 15);
    EXPECT_EQ(DecodeSymbol(d), 300);
    EXPECT_EQ(DecodePosition(d), 16 + 3);
    EXPECT_EQ(d.input.decodeError, 0);
    EXPECT_EQ(GetBits(d.input, 16), MARKER);
}

struct HeaderCase {
    const char* what;
    std::vector<std::pair<int, uint32_t>> fields;  // after the 16-bit block size
    bool malformed;
    bool markerFollows;  // nothing past the bad field has been read
};

// Malformed block headers end in decodeError and DecodeSymbol returns 0
// without reading past the bad field; a sound header of the same shape does not.
TEST_F(DecodeTables, MalformedHeaders) {
    const HeaderCase cases[] = {
        {"sound one-symbol header",
         {{5, 0}, {5, 18}, {9, 0}, {9, 509}, {4, 0}, {4, 12}},
         false,
         true},
        {"bit-length count 20", {{5, 20}}, true, true},
        {"bit-length count 31", {{5, 31}}, true, true},
        {"bit-length value 19", {{5, 0}, {5, 19}}, true, true},
        {"bit-length value 31", {{5, 0}, {5, 31}}, true, true},
        {"main count 511", {{5, 0}, {5, 3}, {9, 511}}, true, true},
        {"main value 510", {{5, 0}, {5, 3}, {9, 0}, {9, 510}}, true, true},
        {"main value 511", {{5, 0}, {5, 3}, {9, 0}, {9, 511}}, true, true},
        {"position slot 13", {{5, 0}, {5, 3}, {9, 0}, {9, 65}, {4, 0}, {4, 13}}, true, true},
        {"position slot 15", {{5, 0}, {5, 3}, {9, 0}, {9, 65}, {4, 0}, {4, 15}}, true, true},
        {"bit-length length 17", {{5, 1}, {14, 0x3FFE}}, true, false},
        {"three bit-length codes of length 1", {{5, 3}, {9, 0b001001001}, {2, 0}}, true, true},
        {"position length 17",
         {{5, 0}, {5, 3}, {9, 0}, {9, 65}, {4, 1}, {14, 0x3FFE}},
         true,
         false},
        {"main lengths over-subscribed",
         {{5, 0}, {5, 3}, {9, 3}},
         true,
         true},  // three main lengths of 1 from the one-symbol code
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        BitPacker bits;
        bits.Put(16, 7);
        for (const auto& [width, value] : c.fields) bits.Put(width, value);
        bits.Put(16, MARKER);
        Start(bits);
        uint16_t symbol = DecodeSymbol(d);
        EXPECT_EQ(d.input.decodeError, c.malformed ? 1 : 0);
        if (c.malformed) {
            EXPECT_EQ(symbol, 0);
        }
        if (c.markerFollows) {
            EXPECT_EQ(GetBits(d.input, 16), MARKER);
        }
        stream_.reset();
    }
}

// Without a symbol table nothing is decoded.
TEST_F(DecodeTables, NoSymbolTableNoDecoding) {
    ASSERT_EQ(d.tables.symbolTable, nullptr);
    d.input.decodeError = 0;
    EXPECT_EQ(DecodeSymbol(d), 0);
    EXPECT_EQ(d.input.decodeError, 1);
}

}  // namespace
}  // namespace arq
