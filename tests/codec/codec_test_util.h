// Test helpers for whole streams: compress a byte string through the file
// table and the compressor, and decode a stream back through the decoder.
#ifndef ARQ_TESTS_CODEC_CODEC_TEST_UTIL_H
#define ARQ_TESTS_CODEC_CODEC_TEST_UTIL_H

#include <cstdint>
#include <string>

#include "tests/support/internal_access.h"

namespace arq::testing {

struct Compressed {
    int16_t result;       // what CompressEntry returned
    uint16_t unpackable;  // the codec's flag afterwards
    EntryRecord entry;    // compressedSize, originalSize, entryCrc as filled
    std::string stream;   // the bytes written
};

// Compresses source as one entry whose status is preset to status.
Compressed CompressBytes(const std::string& source, EntryStatus status = EntryStatus::CarryOn);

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

}  // namespace arq::testing

#endif
