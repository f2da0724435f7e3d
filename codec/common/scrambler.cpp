// The entry scrambler's primitives: three 32-bit key words advanced by every
// plain byte through CRC-32 steps and one multiply-and-add, and a keystream
// byte drawn from the third word. Obfuscation against a casual look only.
#include "codec/common/scrambler.h"

#include "codec/common/crc32.h"

namespace arq {

// The first three eight-digit groups of the decimal expansion of the
// Euler-Mascheroni constant (0.57721566 49015328 60606512 09008240 24310421...),
// read as hexadecimal. The multiplier is the first later group that is 1
// modulo 4, so key1 x KEY_MULTIPLIER + 1 runs through every 32-bit value.
const uint32_t KEY_INIT_0 = 0x57721566u;
const uint32_t KEY_INIT_1 = 0x49015328u;
const uint32_t KEY_INIT_2 = 0x60606512u;
const uint32_t KEY_MULTIPLIER = 0x24310421u;

int16_t InitScrambleKeys(ScrambleKeys* keys, const char* password) {
    if (CrcBuildTable() != ARQ_OK) return ARQ_NO_MEMORY;
    keys->key0 = KEY_INIT_0;
    keys->key1 = KEY_INIT_1;
    keys->key2 = KEY_INIT_2;
    if (password != nullptr)
        for (const char* p = password; *p != '\0'; ++p)
            UpdateScrambleKeys(keys, static_cast<uint8_t>(*p));
    return ARQ_OK;
}

void UpdateScrambleKeys(ScrambleKeys* keys, unsigned plainByte) {
    keys->key0 = CrcUpdateByte(keys->key0, plainByte & 0xFFu);
    keys->key1 = keys->key1 + (keys->key0 & 0xFFu);
    // The register of this step is the product, not the old key2.
    uint32_t t = keys->key1 * KEY_MULTIPLIER + 1u;
    keys->key2 = CrcUpdateByte(t, keys->key1 >> 24);
}

uint8_t KeystreamByte(const ScrambleKeys* keys) {
    uint32_t temp = (keys->key2 & 0xFFFFu) | 2u;
    return static_cast<uint8_t>((temp * (temp ^ 1u)) >> 8);
}

uint8_t ScrambleByte(ScrambleKeys* keys, uint8_t plainByte) {
    uint8_t k = KeystreamByte(keys);
    UpdateScrambleKeys(keys, plainByte);
    return static_cast<uint8_t>(plainByte ^ k);
}

uint8_t UnscrambleByte(ScrambleKeys* keys, uint8_t storedByte) {
    uint8_t plain = static_cast<uint8_t>(storedByte ^ KeystreamByte(keys));
    UpdateScrambleKeys(keys, plain);
    return plain;
}

}  // namespace arq
