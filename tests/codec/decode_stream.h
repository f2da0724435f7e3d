// Decoding a whole stored stream from an open handle, as extraction does: in
// chunks of up to IO_BLOCK_SIZE bytes behind the 4096-byte window
// (DecodeChunk), or, given a piece size of WINDOW_SIZE, in 4096-byte pieces
// through a buffer that is the window itself (DecodePiece). Shared by the
// codec tests and the round-trip fuzz target, so both read streams back the
// same way; it needs no test framework.
#ifndef ARQ_TESTS_CODEC_DECODE_STREAM_H
#define ARQ_TESTS_CODEC_DECODE_STREAM_H

#include <cstdint>
#include <vector>

#include "tests/support/internal_access.h"

namespace arq::testing {

// Decodes originalSize bytes of the stream d has started, in pieces of
// pieceSize, handing each to take(piece, count).
template <typename Take>
bool DecodeAllOf(Decoder& d, uint32_t originalSize, Take take, uint32_t pieceSize) {
    const bool pieces = pieceSize == WINDOW_SIZE;
    std::vector<uint8_t> buffer(pieces ? WINDOW_SIZE : WINDOW_SIZE + pieceSize, 0);
    const uint8_t* output = pieces ? buffer.data() : buffer.data() + WINDOW_SIZE;
    uint32_t remaining = originalSize;
    while (remaining > 0) {
        uint32_t count = remaining < pieceSize ? remaining : pieceSize;
        if (pieces)
            DecodePiece(d, static_cast<uint16_t>(count), buffer.data());
        else
            DecodeChunk(d, count, buffer.data());
        if (d.input.decodeError || !take(output, count)) return false;
        remaining -= count;
    }
    return true;
}

// Decodes originalSize bytes from the storedSize bytes at handle, without
// scrambling, on a decoder of its own, handing every piece to take(piece,
// count). Returns false when decoding cannot start, a piece sets decodeError,
// or take returns false.
template <typename Take>
bool DecodeOpenStream(int16_t handle, uint32_t storedSize, uint32_t originalSize, Take take,
                      uint32_t pieceSize = IO_BLOCK_SIZE) {
    Decoder d{};
    d.input.handle = handle;
    d.input.compressedCount = storedSize;
    d.input.crc = 0xFFFFFFFFu;
    d.input.scrambling = false;
    bool ok = DecodeStart(d) == ARQ_OK && DecodeAllOf(d, originalSize, take, pieceSize);
    ReleaseDecoder(d);
    return ok;
}

}  // namespace arq::testing

#endif
