// The codec's state for the one stream being read or written, and the bit
// input and bit output built on it. Bits are packed most significant first.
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
    uint16_t unpackable;
    uint32_t crc;
    uint16_t scrambling;
    ScrambleKeys scrambleKeys;
    uint16_t decodeError;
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
