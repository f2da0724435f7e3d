// The block encoder. Symbols are counted as they arrive and kept in the symbol
// buffer; sending a block builds the three codes from the block's own counts,
// writes the header (bit-length code, main code lengths, position code) and
// then every buffered symbol. All bits go out through the encoder's bit
// output, whose limit may end a block early; the entry is then stored instead.
#include "codec/encode/block_encoder.h"

#include "base/mem.h"

namespace arq {
namespace {

void ClearCounts(BlockEncoder& e) {
    for (uint16_t i = 0; i < SYMBOL_CODES; ++i) e.symbolFreq[i] = 0;
    for (uint16_t i = 0; i < POSITION_CODES; ++i) e.positionFreq[i] = 0;
}

// Main code lengths below this are sent; trailing zero lengths are not.
uint16_t SentSymbolLengths(const BlockEncoder& e) {
    uint16_t n = SYMBOL_CODES;
    while (n > 0 && e.symbolLength[n - 1] == 0) --n;
    return n;
}

void SendBitLenSymbol(BlockEncoder& e, uint16_t t) {
    PutBits(e.output, e.auxLength[t], e.auxCode[t]);
}

// Walks the sent main-code lengths as the block header codes them: a nonzero
// length on its own, a run of zero lengths as one count. Counting the
// bit-length frequencies and writing the lengths must see the same runs.
template <typename Length, typename ZeroRun>
void ForEachLengthRun(const BlockEncoder& e, Length onLength, ZeroRun onZeros) {
    const uint8_t* lengths = e.symbolLength;
    uint16_t n = SentSymbolLengths(e);
    uint16_t i = 0;
    while (i < n) {
        uint8_t k = lengths[i++];
        if (k > 0) {
            onLength(k);
            continue;
        }
        uint16_t count = 1;
        while (i < n && lengths[i] == 0) {
            ++i;
            ++count;
        }
        onZeros(count);
    }
}

}  // namespace

int16_t AllocateSymbolBuffer(BlockEncoder& e) {
    if (e.symbolBufferSize != 0) return ARQ_OK;
    // Shrink by tenths until a buffer is had; below one group's worth the
    // encoder could not work at all.
    uint16_t size = SYMBOL_BUFFER_SIZE;
    void* block = MemAlloc(size);
    while (block == nullptr) {
        size = static_cast<uint16_t>((size / 10) * 9);
        if (size < SYMBOL_BUFFER_MIN_SIZE) return ARQ_NO_MEMORY;
        block = MemAlloc(size);
    }
    e.symbolBuffer = static_cast<uint8_t*>(block);
    e.symbolBufferSize = size;
    return ARQ_OK;
}

void ReleaseSymbolBuffer(BlockEncoder& e) {
    MemFree(e.symbolBuffer);
    e.symbolBuffer = nullptr;
    e.symbolBufferSize = 0;
}

void StartBlockEncoder(BlockEncoder& e) {
    e.symbolBuffer[0] = 0;
    ClearCounts(e);
    e.flagMask = 0;
    e.bufferPos = 0;
    e.sentAny = false;
    InitBitOutput(e.output);
}

bool OpenGroup(BlockEncoder& e) {
    e.flagMask = 0x80;
    // A group opens only with room for its flag byte and eight matches.
    if (e.bufferPos >= e.symbolBufferSize - FLUSH_MARGIN) {
        SendBlock(e);
        if (e.output.unpackable) return false;
        e.bufferPos = 0;
    }
    e.flagPos = e.bufferPos;
    e.symbolBuffer[e.flagPos] = 0;
    ++e.bufferPos;
    return true;
}

void CountBitLenFreq(BlockEncoder& e) {
    uint16_t* freq = e.bitLenFreq;
    for (uint16_t i = 0; i < BITLEN_CODES; ++i) freq[i] = 0;
    ForEachLengthRun(
        e, [freq](uint8_t k) { ++freq[k + 2]; },
        [freq](uint16_t count) {
            if (count <= 2) {
                freq[0] = static_cast<uint16_t>(freq[0] + count);
            } else if (count <= 18) {
                ++freq[1];
            } else if (count == 19) {
                ++freq[0];
                ++freq[1];
            } else {
                ++freq[2];
            }
        });
}

void WriteSymbolLengths(BlockEncoder& e) {
    PutBits(e.output, SYMBOL_COUNT_BITS, SentSymbolLengths(e));
    ForEachLengthRun(
        e, [&e](uint8_t k) { SendBitLenSymbol(e, static_cast<uint16_t>(k + 2)); },
        [&e](uint16_t count) {
            if (count <= 2) {
                for (uint16_t z = 0; z < count; ++z) SendBitLenSymbol(e, 0);
            } else if (count <= 18) {
                SendBitLenSymbol(e, 1);
                PutBits(e.output, 4, static_cast<uint16_t>(count - 3));
            } else if (count == 19) {
                // One zero alone, then a run of 18.
                SendBitLenSymbol(e, 0);
                SendBitLenSymbol(e, 1);
                PutBits(e.output, 4, 15);
            } else {
                SendBitLenSymbol(e, 2);
                PutBits(e.output, 9, static_cast<uint16_t>(count - 20));
            }
        });
}

void WriteAuxLengths(BlockEncoder& e, uint16_t count, int countBits, uint16_t skipIndex) {
    const uint8_t* lengths = e.auxLength;
    uint16_t n = count;
    while (n > 0 && lengths[n - 1] == 0) --n;
    PutBits(e.output, countBits, n);
    uint16_t i = 0;
    while (i < n) {
        uint8_t k = lengths[i++];
        if (k <= 6) {
            PutBits(e.output, 3, k);
        } else {
            // k - 4 one bits and a closing zero: 7 is 1110, 8 is 11110.
            PutBits(e.output, k - 3, static_cast<uint16_t>((1u << (k - 3)) - 2));
        }
        if (i == skipIndex) {
            while (i < 6 && lengths[i] == 0) ++i;
            PutBits(e.output, 2, static_cast<uint16_t>((i - 3) & 3));
        }
    }
}

void EncodeSymbol(BlockEncoder& e, uint16_t symbol) {
    PutBits(e.output, e.symbolLength[symbol], e.symbolCode[symbol]);
}

void EncodePosition(BlockEncoder& e, uint16_t position) {
    uint16_t slot = PositionSlot(position);
    PutBits(e.output, e.auxLength[slot], e.auxCode[slot]);
    // The slot implies the top bit; the bits below it follow.
    if (slot > 1)
        PutBits(e.output, slot - 1, static_cast<uint16_t>(position & (0xFFFFu >> (17 - slot))));
}

void SendBlock(BlockEncoder& e) {
    uint16_t root = MakeTree(e.builder, SYMBOL_CODES, e.symbolFreq, e.symbolLength, e.symbolCode);
    uint16_t size = e.symbolFreq[root];
    PutBits(e.output, 16, size);
    if (root >= SYMBOL_CODES) {
        CountBitLenFreq(e);
        uint16_t root2 = MakeTree(e.builder, BITLEN_CODES, e.bitLenFreq, e.auxLength, e.auxCode);
        if (root2 >= BITLEN_CODES) {
            WriteAuxLengths(e, BITLEN_CODES, BITLEN_COUNT_BITS, BITLEN_SKIP_INDEX);
        } else {
            PutBits(e.output, BITLEN_COUNT_BITS, 0);
            PutBits(e.output, BITLEN_COUNT_BITS, root2);
        }
        WriteSymbolLengths(e);
    } else {
        // At most one main symbol: an unused one-symbol bit-length code, and a
        // one-symbol main code that costs no bits per symbol.
        PutBits(e.output, BITLEN_COUNT_BITS, 0);
        PutBits(e.output, BITLEN_COUNT_BITS, 0);
        PutBits(e.output, SYMBOL_COUNT_BITS, 0);
        PutBits(e.output, SYMBOL_COUNT_BITS, root);
    }
    uint16_t root3 = MakeTree(e.builder, POSITION_CODES, e.positionFreq, e.auxLength, e.auxCode);
    if (root3 >= POSITION_CODES) {
        WriteAuxLengths(e, POSITION_CODES, POSITION_COUNT_BITS, NO_SKIP_INDEX);
    } else {
        PutBits(e.output, POSITION_COUNT_BITS, 0);
        PutBits(e.output, POSITION_COUNT_BITS, root3);
    }

    const uint8_t* buffer = e.symbolBuffer;
    uint16_t pos = 0;
    uint8_t flags = 0;
    for (uint32_t i = 0; i < size; ++i) {
        if (i % 8 == 0) {
            flags = buffer[pos++];
        } else {
            flags = static_cast<uint8_t>(flags << 1);
        }
        if (flags & 0x80) {
            EncodeSymbol(e, static_cast<uint16_t>(buffer[pos] + 256));
            uint16_t position = static_cast<uint16_t>((buffer[pos + 1] << 8) | buffer[pos + 2]);
            pos = static_cast<uint16_t>(pos + 3);
            EncodePosition(e, position);
        } else {
            EncodeSymbol(e, buffer[pos++]);
        }
        if (e.output.unpackable) return;
    }
    ClearCounts(e);
    e.sentAny = true;
}

void EndBlockEncoder(BlockEncoder& e) {
    if (!e.output.unpackable) {
        SendBlock(e);
        PutBits(e.output, 7, 0);
    }
    FlushBitOutput(e.output);
}

}  // namespace arq
