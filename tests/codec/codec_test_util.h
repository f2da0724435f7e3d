// Test helpers for whole streams: compress a byte string through an encoder
// of the test's own, decode a stream back through the decoder, and an encoder
// whose stream collects in memory for tests of the encoder's parts.
#ifndef ARQ_TESTS_CODEC_CODEC_TEST_UTIL_H
#define ARQ_TESTS_CODEC_CODEC_TEST_UTIL_H

#include <cstdint>
#include <string>

#include "tests/support/internal_access.h"

namespace arq::testing {

struct Compressed {
    int16_t result;       // what CompressEntry returned
    uint16_t unpackable;  // the encoder's flag afterwards
    EntryRecord entry;    // compressedSize, originalSize, entryCrc as filled
    std::string stream;   // the bytes written
};

// Sees every symbol the compressor decides on.
struct ObserverHook {
    void (*observe)(void* context, uint16_t symbol, uint16_t position) = nullptr;
    void* context = nullptr;
};

// Compresses source as one entry whose status is preset to status, from
// memory into memory (or, with throughFiles, from a file into a file through
// the file table, as entries are made in place), at level (0: the encoder's
// own, the default).
Compressed CompressBytes(const std::string& source, EntryStatus status = EntryStatus::CarryOn,
                         ObserverHook observer = {}, bool throughFiles = false, uint8_t level = 0);

struct Decoded {
    bool ok;            // false when decodeError was set or decoding could not start
    std::string bytes;  // originalSize bytes when ok
};

// Decodes originalSize bytes from stream as extraction does: in chunks of
// pieceSize bytes behind the window, or in 4096-byte pieces through a buffer
// that is the window for a pieceSize of WINDOW_SIZE.
Decoded DecodeBytes(const std::string& stream, uint32_t originalSize,
                    uint32_t pieceSize = IO_BLOCK_SIZE);

// CRC-32 of bytes (register preset to all ones, result inverted).
uint32_t CrcOf(const std::string& bytes);

// An encoder of the test's own whose stream collects in memory, preset for a
// stream: nothing written yet, the CRC register at all ones, no scrambling,
// and the output limit (the source bytes read so far) at limit.
class TestEncoder {
  public:
    explicit TestEncoder(uint32_t limit = 1u << 30);
    ~TestEncoder();
    TestEncoder(const TestEncoder&) = delete;
    TestEncoder& operator=(const TestEncoder&) = delete;

    Encoder& encoder() { return *encoder_; }
    BlockEncoder& blocks() { return encoder_->blocks; }
    BitOutput& output() { return encoder_->blocks.output; }
    // Everything the sink received so far, the collected piece handed over first.
    std::string Bytes();

  private:
    static void Collect(void* context, const uint8_t* bytes, uint32_t count);
    Encoder* encoder_;
    std::string bytes_;
};

}  // namespace arq::testing

#endif
