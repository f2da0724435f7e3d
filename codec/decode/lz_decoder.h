// The LZ decoder: turns a compressed stream into bytes, piece by piece, in
// the caller's buffer, which also holds the 4096-byte sliding window.
//
// Safety contract (the decoder's promise for any input bytes): see the top of
// decode_tables.h, which this header includes.
#ifndef ARQ_CODEC_LZ_DECODER_H
#define ARQ_CODEC_LZ_DECODER_H

#include "codec/decode/decode_tables.h"

namespace arq {

// Every call works on the caller's decoder and nothing else (the CRC table
// aside, which DecodeStart builds if it is not yet and then only reads; a
// stream whose input has a pull of its own needs no table and builds none).
//
// Prepares a stream: allocates the symbol table and the input block on first
// use and reads the first block of the stream. Returns ARQ_OK, or
// ARQ_NO_MEMORY when the CRC table or the symbol table cannot be had (nothing
// is decoded then; a short input block only means smaller reads). The caller
// has set the input's handle, compressedCount, crc, scrambling and
// scrambleKeys.
int16_t DecodeStart(Decoder& d);

// Two ways to take the output; one stream uses one of them throughout.
//
// A 4096-byte piece buffer that is itself the window: writes the next count
// (1 to 4096) bytes at buffer[0 .. count-1]. Every piece but the last must be
// 4096 bytes, in the same buffer, unchanged between calls.
void DecodePiece(Decoder& d, uint16_t count, uint8_t* buffer);
// A larger buffer with the window in front of the output: buffer[0 ..
// WINDOW_SIZE-1] holds the window (the caller zeroes it before the stream's
// first chunk: that is what a match reaching before the first byte copies),
// and the call writes the next count bytes at buffer[WINDOW_SIZE ..
// WINDOW_SIZE+count-1], which must exist. Afterwards the window holds the
// stream's last 4096 bytes for the next call; the bytes written stay in place
// until then. Any count may follow any other. The bytes are those DecodePiece
// gives.
void DecodeChunk(Decoder& d, uint32_t count, uint8_t* buffer);
// Both: the caller tests d.input.decodeError after every call. Once it is set
// the rest of the call's output is not written (DecodeChunk: not written
// correctly), and later calls return at once without touching the buffer.

// Frees the symbol table and the input block; the decoder may start another
// stream afterwards (it allocates them again).
void ReleaseDecoder(Decoder& d);

}  // namespace arq

#endif
