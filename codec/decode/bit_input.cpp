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
#include "codec/common/crc32.h"

namespace arq {
namespace {

// The block is asked for at IO_BLOCK_SIZE and halved while memory is short;
// without any, the spare bytes inside the input do, in smaller reads.
void EnsureBlock(BitInput& in) {
    if (in.block != nullptr) return;
    size_t size = 0;
    in.block = AllocateHalving(IO_BLOCK_SIZE, &size);
    in.blockSize = size;
    if (in.block == nullptr) {
        in.block = in.spare;
        in.blockSize = sizeof in.spare;
    }
}

}  // namespace

void TakeInBytes(BitInput& in, uint32_t need) {
    while (in.count < need) {
        if (in.next == in.end) {
            if (in.compressedCount > 0) {
                ReadInputBlock(in);
                continue;
            }
            // Past the stored end the register's lower bits are already zero:
            // nothing was loaded beyond the last byte read.
            ++in.zeroBytes;
            in.count += 8;
            continue;
        }
        in.bits |= uint64_t{*in.next++} << (56 - in.count);
        in.count += 8;
    }
}

// Zero bytes are only counted once the stored bytes are all in, so the
// stored bits are used up exactly when fewer bits than those zero bytes remain.
void CheckPastEnd(BitInput& in) {
    if (in.count < 8 * in.zeroBytes) in.decodeError = true;
}

void ReadInputBlock(BitInput& in) {
    EnsureBlock(in);
    size_t kept = static_cast<size_t>(in.end - in.next);
    if (kept != 0) std::memmove(in.block, in.next, kept);
    size_t want = in.blockSize - kept;
    if (want > in.compressedCount) want = in.compressedCount;
    uint8_t* fresh = in.block + kept;
    if (in.pull != nullptr) {
        if (want != 0) in.pull(in.pullContext, fresh, want);
        in.compressedCount -= static_cast<uint32_t>(want);
        in.next = in.block;
        in.end = fresh + want;
        return;
    }
    size_t got = want == 0 ? 0 : FileReadBlock(in.handle, fresh, want);
    // A byte that cannot be read counts as 0xFF, as a failed single-byte read
    // gives; the CRC covers it, so the entry's CRC comparison fails.
    if (got < want) std::memset(fresh + got, 0xFF, want - got);
    in.crc = CrcUpdateBuffer(in.crc, fresh, static_cast<uint32_t>(want));
    if (in.scrambling)
        for (size_t i = 0; i < want; ++i) fresh[i] = UnscrambleByte(&in.scrambleKeys, fresh[i]);
    in.compressedCount -= static_cast<uint32_t>(want);
    in.next = in.block;
    in.end = fresh + want;
}

void ShowBitBuffer(BitInput& in) {
    in.bitBuffer = PeekBits16(in);
}

bool BitInputDrained(const BitInput& in) {
    return in.compressedCount == 0 && in.next == in.end && in.bits == 0;
}

void FreeBitInput(BitInput& in) {
    if (in.block != in.spare) MemFree(in.block);
    in.block = nullptr;
    in.blockSize = 0;
    in.next = nullptr;
    in.end = nullptr;
    in.bits = 0;
    in.count = 0;
    in.zeroBytes = 0;
}

void InitBitInput(BitInput& in) {
    EnsureBlock(in);
    in.bits = 0;
    in.count = 0;
    in.zeroBytes = 0;
    in.next = in.block;
    in.end = in.block;
    if (in.compressedCount > 0) ReadInputBlock(in);
    ShowBitBuffer(in);
}

uint16_t GetBits(BitInput& in, int n) {
    if (n <= 0) return 0;
    uint16_t value = TakeBits(in, n > 16 ? 16 : static_cast<uint32_t>(n));
    ShowBitBuffer(in);
    return value;
}

}  // namespace arq
