// Where two strings of the encoder's text first differ, a word at a time:
// shared by the match finders of every level.
#ifndef ARQ_CODEC_ENCODE_AGREE_UP_TO_H
#define ARQ_CODEC_ENCODE_AGREE_UP_TO_H

#include <bit>
#include <cstdint>
#include <cstring>

namespace arq {

// The first offset from `from` below limit where the strings at a and b
// differ, or limit when they agree up to it. Reads whole words, possibly past
// limit (the text buffer's padding covers that).
inline int32_t AgreeUpTo(const uint8_t* a, const uint8_t* b, int32_t from, int32_t limit) {
    while (from < limit) {
        uint64_t x = 0;
        uint64_t y = 0;
        std::memcpy(&x, a + from, sizeof x);
        std::memcpy(&y, b + from, sizeof y);
        uint64_t differ = x ^ y;
        if (differ != 0) {
            int byte = std::endian::native == std::endian::little ? std::countr_zero(differ) / 8
                                                                  : std::countl_zero(differ) / 8;
            int32_t at = from + byte;
            return at < limit ? at : limit;
        }
        from += 8;
    }
    return limit;
}

}  // namespace arq

#endif
