// The bit input: a 64-bit look-ahead register fed from blocks of the stream's
// file-table handle. Every block runs through the CRC as stored and is then
// unscrambled; past the stored size the stream reads as zero bits. These are
// the careful operations, which check every bit they consume; the decoder's
// fast loop (lz_decoder.cpp) works on the same register where it can prove
// that no check is needed.
#include "codec/decode/bit_input.h"

#include <cstring>

#include "base/file_helpers.h"
#include "base/file_table.h"
#include "base/mem.h"
#include "base/state_reset.h"
#include "codec/common/codec_state.h"
#include "codec/common/crc32.h"
#include "codec/common/scrambler.h"

namespace arq {
namespace {

void ResetBitInput() {
    FreeBitInput();
}

const bool registered = RegisterReset(ResetBitInput);

// The block is asked for at IO_BLOCK_SIZE and halved while memory is short;
// without any, the spare bytes inside the state do, in smaller reads.
void EnsureBlock() {
    if (bitInput.block != nullptr) return;
    size_t size = 0;
    bitInput.block = AllocateHalving(IO_BLOCK_SIZE, &size);
    bitInput.blockSize = size;
    if (bitInput.block == nullptr) {
        bitInput.block = bitInput.spare;
        bitInput.blockSize = sizeof bitInput.spare;
    }
}

}  // namespace

void TakeInBytes(uint32_t need) {
    while (bitInput.count < need) {
        if (bitInput.next == bitInput.end) {
            if (Codec().compressedCount > 0) {
                ReadInputBlock();
                continue;
            }
            // Past the stored end the register's lower bits are already zero:
            // nothing was loaded beyond the last byte read.
            ++bitInput.zeroBytes;
            bitInput.count += 8;
            continue;
        }
        bitInput.bits |= uint64_t{*bitInput.next++} << (56 - bitInput.count);
        bitInput.count += 8;
    }
}

// Zero bytes are only counted once the stored bytes are all in, so the
// stored bits are used up exactly when fewer bits than those zero bytes remain.
void CheckPastEnd() {
    if (bitInput.count < 8 * bitInput.zeroBytes) Codec().decodeError = true;
}

void ReadInputBlock() {
    CodecState& s = Codec();
    EnsureBlock();
    size_t kept = static_cast<size_t>(bitInput.end - bitInput.next);
    if (kept != 0) std::memmove(bitInput.block, bitInput.next, kept);
    size_t want = bitInput.blockSize - kept;
    if (want > s.compressedCount) want = s.compressedCount;
    uint8_t* fresh = bitInput.block + kept;
    size_t got = want == 0 ? 0 : FileReadBlock(s.inputHandle, fresh, want);
    // A byte that cannot be read counts as 0xFF, as a failed single-byte read
    // gives; the CRC covers it, so the entry's CRC comparison fails.
    if (got < want) std::memset(fresh + got, 0xFF, want - got);
    s.crc = CrcUpdateBuffer(s.crc, fresh, static_cast<uint32_t>(want));
    if (s.scrambling)
        for (size_t i = 0; i < want; ++i) fresh[i] = UnscrambleByte(&s.scrambleKeys, fresh[i]);
    s.compressedCount -= static_cast<uint32_t>(want);
    bitInput.next = bitInput.block;
    bitInput.end = fresh + want;
}

void ShowBitBuffer() {
    Codec().bitBuffer = PeekBits16();
}

bool BitInputDrained() {
    return Codec().compressedCount == 0 && bitInput.next == bitInput.end && bitInput.bits == 0;
}

void FreeBitInput() {
    if (bitInput.block != bitInput.spare) MemFree(bitInput.block);
    bitInput = BitInput{};
}

void InitBitInput() {
    CodecState& s = Codec();
    EnsureBlock();
    bitInput.bits = 0;
    bitInput.count = 0;
    bitInput.zeroBytes = 0;
    bitInput.next = bitInput.block;
    bitInput.end = bitInput.block;
    s.subBitBuffer = 0;
    s.bitCount = 0;
    if (s.compressedCount > 0) ReadInputBlock();
    ShowBitBuffer();
}

void FillBitBuffer(int n) {
    while (n > 0) {
        uint32_t step = n > 32 ? 32 : static_cast<uint32_t>(n);
        SkipBits(step);
        n -= static_cast<int>(step);
    }
    ShowBitBuffer();
}

uint16_t GetBits(int n) {
    if (n <= 0) return 0;
    uint16_t value = TakeBits(n > 16 ? 16 : static_cast<uint32_t>(n));
    ShowBitBuffer();
    return value;
}

}  // namespace arq
