// The CRC-32 and the entry scrambler's key steps as archive reader objects
// run them: over tables made at compile time, so readers on any number of
// threads share nothing that changes. (The codec's own engine builds its
// tables at run time through the library's allocation hook and frees them at
// shutdown: that belongs to the session.) The keystream byte itself is the
// codec's, which reads nothing but its keys.
#ifndef ARQ_ARCHIVE_OBJECTS_READER_CHECKS_H
#define ARQ_ARCHIVE_OBJECTS_READER_CHECKS_H

#include "base/internal.h"
#include "codec/common/crc32.h"
#include "codec/common/scrambler.h"

namespace arq::objects {

struct CrcTables {
    uint32_t slice[8][256];  // slice[k][i]: byte i followed by k zero bytes
};

constexpr CrcTables MakeCrcTables() {
    CrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i;
        for (int bit = 0; bit < 8; ++bit) r = (r & 1u) ? (r >> 1) ^ CRC_POLYNOMIAL : r >> 1;
        t.slice[0][i] = r;
    }
    for (int k = 1; k < 8; ++k)
        for (uint32_t i = 0; i < 256; ++i)
            t.slice[k][i] = (t.slice[k - 1][i] >> 8) ^ t.slice[0][t.slice[k - 1][i] & 0xFFu];
    return t;
}

inline constexpr CrcTables CRC_TABLES = MakeCrcTables();

// One CRC step per byte; the register is preset and inverted by the caller.
inline uint32_t CrcByte(uint32_t crc, uint8_t byte) {
    return (crc >> 8) ^ CRC_TABLES.slice[0][(crc ^ byte) & 0xFFu];
}

// Eight bytes a step, then byte by byte.
inline uint32_t CrcBytes(uint32_t crc, const uint8_t* bytes, size_t count) {
    const auto& s = CRC_TABLES.slice;
    while (count >= 8) {
        const uint32_t low = (uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 |
                              uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24) ^
                             crc;
        crc = s[7][low & 0xFF] ^ s[6][(low >> 8) & 0xFF] ^ s[5][(low >> 16) & 0xFF] ^
              s[4][low >> 24] ^ s[3][bytes[4]] ^ s[2][bytes[5]] ^ s[1][bytes[6]] ^ s[0][bytes[7]];
        bytes += 8;
        count -= 8;
    }
    for (; count > 0; --count) crc = CrcByte(crc, *bytes++);
    return crc;
}

// The scrambler's key update by one plain byte, as the codec does it.
inline void UpdateKeys(ScrambleKeys* keys, uint8_t plain) {
    keys->key0 = CrcByte(keys->key0, plain);
    keys->key1 = keys->key1 + (keys->key0 & 0xFFu);
    const uint32_t t = keys->key1 * KEY_MULTIPLIER + 1u;
    keys->key2 = CrcByte(t, static_cast<uint8_t>(keys->key1 >> 24));
}

inline void PrepareKeys(ScrambleKeys* keys, const char* password) {
    keys->key0 = KEY_INIT_0;
    keys->key1 = KEY_INIT_1;
    keys->key2 = KEY_INIT_2;
    for (const char* p = password; p != nullptr && *p != '\0'; ++p)
        UpdateKeys(keys, static_cast<uint8_t>(*p));
}

inline uint8_t Unscramble(ScrambleKeys* keys, uint8_t stored) {
    const auto plain = static_cast<uint8_t>(stored ^ KeystreamByte(keys));
    UpdateKeys(keys, plain);
    return plain;
}

}  // namespace arq::objects

#endif
