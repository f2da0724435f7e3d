// Test helpers for the codec: bit strings packed into bytes, stored streams in
// a file of a fresh directory opened through the file table with a decoder's
// input preset, and a small writer of block headers and symbols for canonical
// codes.
#ifndef ARQ_TESTS_CODEC_STREAM_FIXTURE_H
#define ARQ_TESTS_CODEC_STREAM_FIXTURE_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/internal_access.h"
#include "tests/support/temp_dir.h"

namespace arq::testing {

inline std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int v : values) bytes.push_back(static_cast<char>(v));
    return bytes;
}

// Bits, most significant first, padded with 0 bits to whole bytes.
class BitPacker {
  public:
    BitPacker& Put(int n, uint32_t value) {
        for (int i = n - 1; i >= 0; --i) bits_.push_back(((value >> i) & 1u) != 0);
        return *this;
    }
    // A text of '0' and '1'; anything else (spaces) is ignored.
    BitPacker& Put(const char* text) {
        for (; *text != '\0'; ++text)
            if (*text == '0' || *text == '1') bits_.push_back(*text == '1');
        return *this;
    }
    size_t BitCount() const { return bits_.size(); }
    std::string Bytes() const {
        std::string bytes((bits_.size() + 7) / 8, '\0');
        for (size_t i = 0; i < bits_.size(); ++i)
            if (bits_[i]) bytes[i / 8] = static_cast<char>(bytes[i / 8] | (0x80 >> (i % 8)));
        return bytes;
    }

  private:
    std::vector<bool> bits_;
};

// A stored stream in a file, open for reading; the decoder's input is preset
// to read claimed bytes of it with the CRC register at all ones and no
// scrambling. The decoder stays the caller's (and so does its release).
class StreamFile {
  public:
    StreamFile(Decoder& d, const std::string& bytes) : StreamFile(d, bytes, bytes.size()) {}
    StreamFile(Decoder& d, const std::string& bytes, size_t claimed) {
        dir_.Write("stream.bin", bytes);
        handle = FileOpen("stream.bin", OPEN_READ);
        EXPECT_GE(handle, 0);
        BitInput& in = d.input;
        in.handle = handle;
        in.compressedCount = static_cast<uint32_t>(claimed);
        in.crc = 0xFFFFFFFFu;
        in.scrambling = false;
        in.decodeError = false;
    }
    ~StreamFile() {
        if (handle >= 0) FileClose(handle);
    }
    StreamFile(const StreamFile&) = delete;
    StreamFile& operator=(const StreamFile&) = delete;

    int16_t handle = -1;

  private:
    TempDir dir_;
};

// A test's own decoder, released when the test is done with it.
class DecoderTest : public ::testing::Test {
  protected:
    void TearDown() override { ReleaseDecoder(d); }
    Decoder d{};
};

// Canonical code values (right-aligned) for code lengths: by increasing
// length, and within a length by increasing symbol.
inline std::vector<uint16_t> CanonicalCodes(const std::vector<uint8_t>& lengths) {
    std::vector<uint16_t> codes(lengths.size(), 0);
    uint32_t code = 0;
    for (int L = 1; L <= 16; ++L) {
        for (size_t s = 0; s < lengths.size(); ++s)
            if (lengths[s] == L) codes[s] = static_cast<uint16_t>(code++);
        code <<= 1;
    }
    return codes;
}

// A length code of fields 3 and 7: 3 bits below 7, else k - 4 one bits and a 0 bit.
inline void PutLengthCode(BitPacker& bits, int k) {
    if (k <= 6)
        bits.Put(3, static_cast<uint32_t>(k));
    else
        bits.Put(k - 3, (1u << (k - 3)) - 2);
}

// Writes blocks with given main and position code lengths. The main lengths
// travel with a bit-length code that gives all 19 symbols 5 bits, so the
// code of bit-length symbol t is t itself.
struct BlockWriter {
    std::vector<uint8_t> mainLengths;
    std::vector<uint8_t> positionLengths;
    std::vector<uint16_t> mainCodes;
    std::vector<uint16_t> positionCodes;

    BlockWriter(std::vector<uint8_t> main, std::vector<uint8_t> position)
        : mainLengths(std::move(main)), positionLengths(std::move(position)) {
        mainLengths.resize(SYMBOL_CODES, 0);
        positionLengths.resize(POSITION_CODES, 0);
        mainCodes = CanonicalCodes(mainLengths);
        positionCodes = CanonicalCodes(positionLengths);
    }

    // Every literal and match symbol 9 bits, every position slot 4 bits.
    static BlockWriter Flat() {
        return BlockWriter(std::vector<uint8_t>(SYMBOL_CODES, 9),
                           std::vector<uint8_t>(POSITION_CODES, 4));
    }

    void Header(BitPacker& bits, uint32_t blockSize) const {
        bits.Put(16, blockSize & 0xFFFFu);
        bits.Put(5, 19);
        for (int i = 0; i < 19; ++i) {
            PutLengthCode(bits, 5);
            if (i == 2) bits.Put(2, 0);
        }
        bits.Put(9, SYMBOL_CODES);
        for (uint8_t length : mainLengths) bits.Put(5, length == 0 ? 0u : length + 2u);
        bits.Put(4, POSITION_CODES);
        for (uint8_t length : positionLengths) PutLengthCode(bits, length);
    }
    void Symbol(BitPacker& bits, int symbol) const {
        bits.Put(mainLengths[symbol], mainCodes[symbol]);
    }
    void Literal(BitPacker& bits, int byte) const { Symbol(bits, byte); }
    void Match(BitPacker& bits, int length, int position) const {
        Symbol(bits, length + 253);
        int slot = 0;
        while ((position >> slot) != 0) ++slot;
        bits.Put(positionLengths[slot], positionCodes[slot]);
        if (slot > 1)
            bits.Put(slot - 1, static_cast<uint32_t>(position) & ((1u << (slot - 1)) - 1));
    }
};

}  // namespace arq::testing

#endif
