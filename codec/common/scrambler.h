// The entry scrambler: a byte-wise keystream keyed by a password, advanced by
// every plain byte. It hides data from a casual look; it is not encryption.
#ifndef ARQ_CODEC_SCRAMBLER_H
#define ARQ_CODEC_SCRAMBLER_H

#include "base/internal.h"

namespace arq {

struct ScrambleKeys {
    uint32_t key0;
    uint32_t key1;
    uint32_t key2;
};

extern const uint32_t KEY_INIT_0;
extern const uint32_t KEY_INIT_1;
extern const uint32_t KEY_INIT_2;
extern const uint32_t KEY_MULTIPLIER;

// Returns ARQ_OK, or ARQ_NO_MEMORY when the CRC table cannot be had.
int16_t InitScrambleKeys(ScrambleKeys* keys, const char* password);
void UpdateScrambleKeys(ScrambleKeys* keys, unsigned plainByte);
uint8_t KeystreamByte(const ScrambleKeys* keys);
uint8_t ScrambleByte(ScrambleKeys* keys, uint8_t plainByte);
uint8_t UnscrambleByte(ScrambleKeys* keys, uint8_t storedByte);

}  // namespace arq

#endif
