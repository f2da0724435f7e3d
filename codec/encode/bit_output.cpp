// The bit output: bits are assembled into one byte from bit 7 down; a
// finished byte is scrambled first and then added to the CRC as stored. A
// byte is refused once the stream has grown as long as the source read so
// far; that marks the stream unpackable. An encoder's own output collects its
// bytes in pieces for its sink; the process-wide codec state writes each byte
// through the file table. Both follow the one set of rules in the header.
#include "codec/encode/bit_output.h"

#include "base/file_table.h"
#include "codec/common/codec_state.h"
#include "codec/common/crc32.h"

namespace arq {
namespace {

void EmitToFile(CodecState& s, uint8_t byte) {
    if (s.scrambling) byte = ScrambleByte(&s.scrambleKeys, byte);
    s.crc = CrcUpdateByte(s.crc, byte);
    ++s.compressedCount;
    FilePutByte(byte, s.outputHandle);
}

}  // namespace

void InitBitOutput(BitOutput& out) {
    out.bitCount = 8;
    out.subBitBuffer = 0;
    out.pieceCount = 0;
}

void FlushBitOutput(BitOutput& out) {
    if (out.pieceCount == 0) return;
    out.crc = CrcUpdateBuffer(out.crc, out.piece, out.pieceCount);
    if (out.sink.write != nullptr) out.sink.write(out.sink.context, out.piece, out.pieceCount);
    out.pieceCount = 0;
}

void InitBitOutput() {
    CodecState& s = Codec();
    s.bitCount = 8;
    s.subBitBuffer = 0;
}

void PutBits(int n, uint16_t x) {
    bits::PutBitsTo(Codec(), n, x, EmitToFile);
}

}  // namespace arq
