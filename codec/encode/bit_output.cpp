// The bit output's out-of-line half: starting a stream and handing the
// collected piece to the sink, after the CRC has taken it. The bit packing
// itself is inline in the header, on the encoder's hot path.
#include "codec/encode/bit_output.h"

#include "codec/common/crc32.h"

namespace arq {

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

}  // namespace arq
