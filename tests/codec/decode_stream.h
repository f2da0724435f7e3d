// Decoding a whole stored stream from an open handle in 4096-byte pieces, as
// extraction does. Shared by the codec tests and the round-trip fuzz target,
// so both read streams back the same way; it needs no test framework.
#ifndef ARQ_TESTS_CODEC_DECODE_STREAM_H
#define ARQ_TESTS_CODEC_DECODE_STREAM_H

#include <cstdint>

#include "tests/support/internal_access.h"

namespace arq::testing {

// Decodes originalSize bytes from the storedSize bytes at handle, without
// scrambling, handing every piece to take(piece, count). Returns false when
// decoding cannot start, a piece sets decodeError, or take returns false.
template <typename Take>
bool DecodeOpenStream(int16_t handle, uint32_t storedSize, uint32_t originalSize, Take take) {
    CodecState& codec = Codec();
    codec.inputHandle = handle;
    codec.compressedCount = storedSize;
    codec.originalCount = 0;
    codec.crc = 0xFFFFFFFFu;
    codec.scrambling = 0;
    if (DecodeStart() != ARQ_OK) return false;
    uint8_t piece[WINDOW_SIZE];
    uint32_t remaining = originalSize;
    while (remaining > 0) {
        auto count = static_cast<uint16_t>(remaining < WINDOW_SIZE ? remaining : WINDOW_SIZE);
        DecodePiece(count, piece);
        if (codec.decodeError != 0 || !take(piece, count)) return false;
        remaining -= count;
    }
    return true;
}

}  // namespace arq::testing

#endif
