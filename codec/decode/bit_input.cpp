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

constinit BitInput input = {};

void ResetBitInput() {
    FreeBitInput();
}

const bool registered = RegisterReset(ResetBitInput);

// The block is asked for at IO_BLOCK_SIZE and halved while memory is short;
// without any, the spare bytes inside the state do, in smaller reads.
void EnsureBlock() {
    if (input.block != nullptr) return;
    size_t size = 0;
    input.block = AllocateHalving(IO_BLOCK_SIZE, &size);
    input.blockSize = size;
    if (input.block == nullptr) {
        input.block = input.spare;
        input.blockSize = sizeof input.spare;
    }
}

// Counts at least need bits (need at most 57) into the register: bytes from
// the block, a new block when it is used up, and zero bytes once every stored
// byte has been read. Taking bits in is never an error; consuming them may be.
void TakeIn(uint32_t need) {
    while (input.count < need) {
        if (input.next == input.end) {
            if (Codec().compressedCount > 0) {
                ReadInputBlock();
                continue;
            }
            // Past the stored end the register's lower bits are already zero:
            // nothing was loaded beyond the last byte read.
            ++input.zeroBytes;
            input.count += 8;
            continue;
        }
        input.bits |= uint64_t{*input.next++} << (56 - input.count);
        input.count += 8;
    }
}

// Consumes n bits (at most 32) that TakeIn has counted. Zero bytes are only
// counted once the stored bytes are all in, so the stored bits are used up
// exactly when fewer bits than those zero bytes remain.
void Consume(uint32_t n) {
    input.bits <<= n;
    input.count -= n;
    if (input.zeroBytes != 0 && input.count < 8 * input.zeroBytes) Codec().decodeError = true;
}

}  // namespace

BitInput& Input() {
    return input;
}

void ReadInputBlock() {
    CodecState& s = Codec();
    EnsureBlock();
    size_t kept = static_cast<size_t>(input.end - input.next);
    if (kept != 0) std::memmove(input.block, input.next, kept);
    size_t want = input.blockSize - kept;
    if (want > s.compressedCount) want = s.compressedCount;
    uint8_t* fresh = input.block + kept;
    size_t got = want == 0 ? 0 : FileReadBlock(s.inputHandle, fresh, want);
    // A byte that cannot be read counts as 0xFF, as a failed single-byte read
    // gives; the CRC covers it, so the entry's CRC comparison fails.
    if (got < want) std::memset(fresh + got, 0xFF, want - got);
    s.crc = CrcUpdateBuffer(s.crc, fresh, static_cast<uint32_t>(want));
    if (s.scrambling)
        for (size_t i = 0; i < want; ++i) fresh[i] = UnscrambleByte(&s.scrambleKeys, fresh[i]);
    s.compressedCount -= static_cast<uint32_t>(want);
    input.next = input.block;
    input.end = fresh + want;
}

uint16_t PeekBits16() {
    TakeIn(16);
    return static_cast<uint16_t>(input.bits >> 48);
}

void ShowBitBuffer() {
    Codec().bitBuffer = PeekBits16();
}

bool BitInputDrained() {
    return Codec().compressedCount == 0 && input.next == input.end && input.bits == 0;
}

void FreeBitInput() {
    if (input.block != input.spare) MemFree(input.block);
    input = BitInput{};
}

void InitBitInput() {
    CodecState& s = Codec();
    EnsureBlock();
    input.bits = 0;
    input.count = 0;
    input.zeroBytes = 0;
    input.next = input.block;
    input.end = input.block;
    s.subBitBuffer = 0;
    s.bitCount = 0;
    if (s.compressedCount > 0) ReadInputBlock();
    ShowBitBuffer();
}

void FillBitBuffer(int n) {
    while (n > 0) {
        uint32_t step = n > 32 ? 32 : static_cast<uint32_t>(n);
        TakeIn(step);
        Consume(step);
        n -= static_cast<int>(step);
    }
    ShowBitBuffer();
}

uint16_t GetBits(int n) {
    if (n <= 0) return 0;
    if (n > 16) n = 16;
    auto value = static_cast<uint16_t>(PeekBits16() >> (16 - n));
    FillBitBuffer(n);
    return value;
}

}  // namespace arq
