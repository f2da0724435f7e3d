// The bit output: bits are assembled into one byte from bit 7 down; a
// finished byte is scrambled first and then added to the CRC as stored. A
// byte is refused once the stream has grown as long as the source read so
// far; that marks the stream unpackable. An encoder's own output collects its
// bytes in pieces for its sink; the process-wide codec state writes each byte
// through the file table. Both follow the one set of rules below.
#include "codec/encode/bit_output.h"

#include "base/file_table.h"
#include "codec/common/codec_state.h"
#include "codec/common/crc32.h"

namespace arq {
namespace {

// The output limit: true when one more byte may be written.
template <typename Stream>
bool MayEmit(Stream& s) {
    if (s.compressedCount >= s.originalCount) {
        s.unpackable = true;
        return false;
    }
    return true;
}

// Emit(s, byte) puts out one byte as stored (scrambled when the stream is).
template <typename Stream, typename Emit>
void PutBitsTo(Stream& s, int n, uint16_t x, Emit emit) {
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
        emit(s, static_cast<uint8_t>((value >> n) | s.subBitBuffer));
    }
    if (n < 8) {
        s.bitCount = static_cast<uint16_t>(8 - n);
        s.subBitBuffer = static_cast<uint8_t>(value << s.bitCount);
        return;
    }
    if (MayEmit(s)) emit(s, static_cast<uint8_t>(value >> (n - 8)));
    s.bitCount = static_cast<uint16_t>(16 - n);
    s.subBitBuffer = static_cast<uint8_t>(value << s.bitCount);
}

template <typename Stream>
uint8_t Stored(Stream& s, uint8_t byte) {
    if (s.scrambling) byte = ScrambleByte(&s.scrambleKeys, byte);
    s.crc = CrcUpdateByte(s.crc, byte);
    ++s.compressedCount;
    return byte;
}

void EmitToPiece(BitOutput& out, uint8_t byte) {
    out.piece[out.pieceCount++] = Stored(out, byte);
    if (out.pieceCount == OUTPUT_PIECE_SIZE) FlushBitOutput(out);
}

void EmitToFile(CodecState& s, uint8_t byte) {
    FilePutByte(Stored(s, byte), s.outputHandle);
}

}  // namespace

void InitBitOutput(BitOutput& out) {
    out.bitCount = 8;
    out.subBitBuffer = 0;
    out.pieceCount = 0;
}

void PutBits(BitOutput& out, int n, uint16_t x) {
    PutBitsTo(out, n, x, EmitToPiece);
}

void FlushBitOutput(BitOutput& out) {
    if (out.pieceCount != 0 && out.sink.write != nullptr)
        out.sink.write(out.sink.context, out.piece, out.pieceCount);
    out.pieceCount = 0;
}

void InitBitOutput() {
    CodecState& s = Codec();
    s.bitCount = 8;
    s.subBitBuffer = 0;
}

void PutBits(int n, uint16_t x) {
    PutBitsTo(Codec(), n, x, EmitToFile);
}

}  // namespace arq
