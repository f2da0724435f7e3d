// The bit output: bits are assembled into one byte from bit 7 down and
// emitted through the file table, scrambled first and then added to the CRC
// as stored. A byte is refused once the stream has grown as long as the
// source read so far; that marks the stream unpackable.
#include "base/file_table.h"
#include "codec/common/codec_state.h"
#include "codec/common/crc32.h"

namespace arq {
namespace {

void EmitByte(CodecState& s, uint8_t byte) {
    if (s.scrambling) byte = ScrambleByte(&s.scrambleKeys, byte);
    FilePutByte(byte, s.outputHandle);
    s.crc = CrcUpdateByte(s.crc, byte);
    ++s.compressedCount;
}

// The output limit: true when one more byte may be written.
bool MayEmit(CodecState& s) {
    if (s.compressedCount >= s.originalCount) {
        s.unpackable = true;
        return false;
    }
    return true;
}

}  // namespace

void InitBitOutput() {
    CodecState& s = Codec();
    s.bitCount = 8;
    s.subBitBuffer = 0;
}

void PutBits(int n, uint16_t x) {
    CodecState& s = Codec();
    if (n < 0) return;
    if (n > 16) n = 16;
    const uint32_t value = x;
    if (n < s.bitCount) {
        s.bitCount = static_cast<uint16_t>(s.bitCount - n);
        s.subBitBuffer = static_cast<uint8_t>(s.subBitBuffer | (value << s.bitCount));
        return;
    }
    // The pending byte is complete. When it is refused n keeps its value: the
    // stream is abandoned anyway, and nothing below can index out of range.
    if (MayEmit(s)) {
        n -= s.bitCount;
        EmitByte(s, static_cast<uint8_t>((value >> n) | s.subBitBuffer));
    }
    if (n < 8) {
        s.bitCount = static_cast<uint16_t>(8 - n);
        s.subBitBuffer = static_cast<uint8_t>(value << s.bitCount);
        return;
    }
    if (MayEmit(s)) EmitByte(s, static_cast<uint8_t>(value >> (n - 8)));
    s.bitCount = static_cast<uint16_t>(16 - n);
    s.subBitBuffer = static_cast<uint8_t>(value << s.bitCount);
}

}  // namespace arq
