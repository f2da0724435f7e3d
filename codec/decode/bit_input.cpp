// The bit input: a 16-bit look-ahead register fed byte by byte from the
// stream's file-table handle. Every stored byte runs through the CRC as stored
// and is then unscrambled; past the stored size the stream reads as zero bits.
#include "base/file_table.h"
#include "base/state_reset.h"
#include "codec/common/codec_state.h"
#include "codec/common/crc32.h"

namespace arq {
namespace {

// Left shift kept to 16 bits; a shift by 16 or more leaves 0.
uint16_t Shift16(uint32_t value, int n) {
    return n >= 16 ? 0 : static_cast<uint16_t>((value << n) & 0xFFFFu);
}

// Zero bytes the look-ahead has taken past the stored end of this stream.
constinit uint16_t bytesPastEnd = 0;

void ResetBitInput() {
    bytesPastEnd = 0;
}

const bool registered = RegisterReset(ResetBitInput);

uint8_t FetchByte(CodecState& s) {
    if (s.compressedCount == 0) {
        // Every bit of a stream lies within its stored size, so the 16-bit
        // look-ahead reaches at most two bytes past the end. A third means the
        // decoder wants bits that are not there: a damaged stream, or a size
        // that claims more output than the stream holds, which would otherwise
        // go on producing bytes from zero bits.
        if (bytesPastEnd < 2)
            ++bytesPastEnd;
        else
            s.decodeError = true;
        return 0;
    }
    --s.compressedCount;
    // A failed read gives -1, whose low 8 bits are 0xFF.
    auto byte = static_cast<uint8_t>(FileGetByte(s.inputHandle) & 0xFF);
    s.crc = CrcUpdateByte(s.crc, byte);
    if (s.scrambling) byte = UnscrambleByte(&s.scrambleKeys, byte);
    return byte;
}

}  // namespace

void InitBitInput() {
    CodecState& s = Codec();
    bytesPastEnd = 0;
    s.bitBuffer = 0;
    s.subBitBuffer = 0;
    s.bitCount = 0;
    FillBitBuffer(16);
}

void FillBitBuffer(int n) {
    CodecState& s = Codec();
    if (n <= 0) return;
    s.bitBuffer = Shift16(s.bitBuffer, n);
    while (n > s.bitCount) {
        n -= s.bitCount;
        s.bitBuffer = static_cast<uint16_t>(s.bitBuffer | Shift16(s.subBitBuffer, n));
        s.subBitBuffer = FetchByte(s);
        s.bitCount = 8;
    }
    s.bitCount = static_cast<uint16_t>(s.bitCount - n);
    s.bitBuffer = static_cast<uint16_t>(s.bitBuffer | (s.subBitBuffer >> s.bitCount));
}

uint16_t GetBits(int n) {
    if (n <= 0) return 0;
    if (n > 16) n = 16;
    uint16_t value = static_cast<uint16_t>(Codec().bitBuffer >> (16 - n));
    FillBitBuffer(n);
    return value;
}

}  // namespace arq
