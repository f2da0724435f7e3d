// The LZ decoder: turns a compressed stream into bytes, piece by piece, in the
// caller's 4096-byte buffer, which is also the sliding window.
//
// Safety contract (the decoder's promise for any input bytes): see the top of
// decode_tables.h, which this header includes.
#ifndef ARQ_CODEC_LZ_DECODER_H
#define ARQ_CODEC_LZ_DECODER_H

#include "codec/decode/decode_tables.h"

namespace arq {

// Prepares a stream: allocates the symbol table on first use and reads the
// first two stored bytes. Returns ARQ_OK, or ARQ_NO_MEMORY when the table
// cannot be had (nothing is decoded then). The caller has set inputHandle,
// compressedCount, crc, originalCount, scrambling and scrambleKeys.
int16_t InitDecodeTables();
int16_t DecodeStart();
// Writes the next count (1 to 4096) bytes at buffer[0 .. count-1]. The caller
// tests Codec().decodeError after every call.
void DecodePiece(uint16_t count, uint8_t* buffer);
void FreeDecodeTables();

}  // namespace arq

#endif
