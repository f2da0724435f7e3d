// The codec's state for the one stream being read or written, and the bit
// input and bit output built on it. Bits are packed most significant first.
// The decoder reads its stream in blocks (codec/decode/bit_input.h): there
// compressedCount counts the stored bytes not yet read, crc covers every
// byte read, and bitBuffer shows the next 16 bits after each operation.
#ifndef ARQ_CODEC_CODEC_STATE_H
#define ARQ_CODEC_CODEC_STATE_H

#include "base/internal.h"
#include "codec/common/scrambler.h"

namespace arq {

struct CodecState {
    int16_t inputHandle;
    int16_t outputHandle;
    uint32_t compressedCount;
    uint32_t originalCount;
    bool unpackable;  // store the file, do not compress it (the stream would not pay)
    uint32_t crc;
    bool scrambling;  // stored bytes pass through the scrambler
    ScrambleKeys scrambleKeys;
    bool decodeError;  // the stream is malformed; nothing more is decoded
    uint16_t bitBuffer;
    uint8_t subBitBuffer;
    uint16_t bitCount;
};

// The one process-wide instance.
CodecState& Codec();

void InitBitInput();
void FillBitBuffer(int n);
uint16_t GetBits(int n);

void InitBitOutput();
void PutBits(int n, uint16_t x);

}  // namespace arq

#endif
