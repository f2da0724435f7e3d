// The block encoder. Symbols are counted as they arrive and kept in the symbol
// buffer; sending a block builds the three codes from the block's own counts,
// writes the header (bit-length code, main code lengths, position code) and
// then every buffered symbol. All bits go out through PutBits, whose output
// limit may end a block early; the entry is then stored instead.
#include "codec/encode/block_encoder.h"

#include "base/mem.h"
#include "base/state_reset.h"
#include "codec/common/codec_state.h"
#include "codec/decode/decode_tables.h"
#include "codec/encode/code_builder.h"

namespace arq {
namespace {

constinit BlockEncoder encoder = {};
constinit uint16_t symbolFreq[SYMBOL_FREQ_SIZE] = {};
constinit uint16_t positionFreq[POSITION_FREQ_SIZE] = {};
constinit uint16_t bitLenFreq[BITLEN_FREQ_SIZE] = {};
constinit uint16_t symbolCode[SYMBOL_CODES] = {};
constinit uint16_t auxCode[BITLEN_CODES] = {};
constinit SymbolObserver observer = nullptr;

void ResetBlockEncoder() {
    MemFree(encoder.symbolBuffer);
    encoder = BlockEncoder{};
    for (uint16_t& n : symbolFreq) n = 0;
    for (uint16_t& n : positionFreq) n = 0;
    for (uint16_t& n : bitLenFreq) n = 0;
    for (uint16_t& n : symbolCode) n = 0;
    for (uint16_t& n : auxCode) n = 0;
    observer = nullptr;
}

const bool registered = RegisterReset(ResetBlockEncoder);

void ClearCounts() {
    for (uint16_t i = 0; i < SYMBOL_CODES; ++i) symbolFreq[i] = 0;
    for (uint16_t i = 0; i < POSITION_CODES; ++i) positionFreq[i] = 0;
}

// Main code lengths below this are sent; trailing zero lengths are not.
uint16_t SentSymbolLengths() {
    const uint8_t* lengths = SymbolLengths();
    uint16_t n = SYMBOL_CODES;
    while (n > 0 && lengths[n - 1] == 0) --n;
    return n;
}

void SendBitLenSymbol(uint16_t t) {
    PutBits(AuxLengths()[t], auxCode[t]);
}

// Walks the sent main-code lengths as the block header codes them: a nonzero
// length on its own, a run of zero lengths as one count. Counting the
// bit-length frequencies and writing the lengths must see the same runs.
template <typename Length, typename ZeroRun>
void ForEachLengthRun(Length onLength, ZeroRun onZeros) {
    const uint8_t* lengths = SymbolLengths();
    uint16_t n = SentSymbolLengths();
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

const BlockEncoder& BlockEncoderState() {
    return encoder;
}
const uint16_t* SymbolFreq() {
    return symbolFreq;
}
const uint16_t* PositionFreq() {
    return positionFreq;
}
const uint16_t* BitLenFreq() {
    return bitLenFreq;
}
const uint16_t* SymbolCode() {
    return symbolCode;
}
const uint16_t* AuxCode() {
    return auxCode;
}
void SetSymbolObserver(SymbolObserver newObserver) {
    observer = newObserver;
}

uint16_t PositionSlot(uint16_t position) {
    uint16_t slot = 0;
    while (position != 0) {
        ++slot;
        position = static_cast<uint16_t>(position >> 1);
    }
    return slot;
}

int16_t StartBlockEncoder() {
    if (encoder.symbolBufferSize == 0) {
        // Shrink by tenths (16384, 14742, 13266, ...) until a buffer is had;
        // below one group's worth the encoder could not work at all.
        uint16_t size = SYMBOL_BUFFER_SIZE;
        void* block = MemAlloc(size);
        while (block == nullptr) {
            size = static_cast<uint16_t>((size / 10) * 9);
            if (size < SYMBOL_BUFFER_MIN_SIZE) return ARQ_NO_MEMORY;
            block = MemAlloc(size);
        }
        encoder.symbolBuffer = static_cast<uint8_t*>(block);
        encoder.symbolBufferSize = size;
    }
    encoder.symbolBuffer[0] = 0;
    ClearCounts();
    encoder.flagMask = 0;
    encoder.bufferPos = 0;
    InitBitOutput();
    return ARQ_OK;
}

void OutputSymbol(uint16_t symbol, uint16_t position) {
    if (observer != nullptr) observer(symbol, position);
    // Once the limit has refused a byte the stream is given up: a later symbol
    // would only pile up in a buffer that is never sent or emptied again.
    if (Codec().unpackable) return;
    encoder.flagMask = static_cast<uint16_t>(encoder.flagMask >> 1);
    if (encoder.flagMask == 0) {
        encoder.flagMask = 0x80;
        // A group opens only with room for its flag byte and eight matches.
        if (encoder.bufferPos >= encoder.symbolBufferSize - FLUSH_MARGIN) {
            SendBlock();
            if (Codec().unpackable) return;
            encoder.bufferPos = 0;
        }
        encoder.flagPos = encoder.bufferPos;
        encoder.symbolBuffer[encoder.flagPos] = 0;
        ++encoder.bufferPos;
    }
    encoder.symbolBuffer[encoder.bufferPos++] = static_cast<uint8_t>(symbol);
    ++symbolFreq[symbol];
    if (symbol < 256) return;
    encoder.symbolBuffer[encoder.flagPos] |= static_cast<uint8_t>(encoder.flagMask);
    encoder.symbolBuffer[encoder.bufferPos] = static_cast<uint8_t>(position >> 8);
    encoder.symbolBuffer[encoder.bufferPos + 1] = static_cast<uint8_t>(position & 0xFF);
    encoder.bufferPos = static_cast<uint16_t>(encoder.bufferPos + 2);
    ++positionFreq[PositionSlot(position)];
}

void CountBitLenFreq() {
    for (uint16_t i = 0; i < BITLEN_CODES; ++i) bitLenFreq[i] = 0;
    ForEachLengthRun([](uint8_t k) { ++bitLenFreq[k + 2]; },
                     [](uint16_t count) {
                         if (count <= 2) {
                             bitLenFreq[0] = static_cast<uint16_t>(bitLenFreq[0] + count);
                         } else if (count <= 18) {
                             ++bitLenFreq[1];
                         } else if (count == 19) {
                             ++bitLenFreq[0];
                             ++bitLenFreq[1];
                         } else {
                             ++bitLenFreq[2];
                         }
                     });
}

void WriteSymbolLengths() {
    PutBits(SYMBOL_COUNT_BITS, SentSymbolLengths());
    ForEachLengthRun([](uint8_t k) { SendBitLenSymbol(static_cast<uint16_t>(k + 2)); },
                     [](uint16_t count) {
                         if (count <= 2) {
                             for (uint16_t z = 0; z < count; ++z) SendBitLenSymbol(0);
                         } else if (count <= 18) {
                             SendBitLenSymbol(1);
                             PutBits(4, static_cast<uint16_t>(count - 3));
                         } else if (count == 19) {
                             // One zero alone, then a run of 18.
                             SendBitLenSymbol(0);
                             SendBitLenSymbol(1);
                             PutBits(4, 15);
                         } else {
                             SendBitLenSymbol(2);
                             PutBits(9, static_cast<uint16_t>(count - 20));
                         }
                     });
}

void WriteAuxLengths(uint16_t count, int countBits, uint16_t skipIndex) {
    const uint8_t* lengths = AuxLengths();
    uint16_t n = count;
    while (n > 0 && lengths[n - 1] == 0) --n;
    PutBits(countBits, n);
    uint16_t i = 0;
    while (i < n) {
        uint8_t k = lengths[i++];
        if (k <= 6) {
            PutBits(3, k);
        } else {
            // k - 4 one bits and a closing zero: 7 is 1110, 8 is 11110.
            PutBits(k - 3, static_cast<uint16_t>((1u << (k - 3)) - 2));
        }
        if (i == skipIndex) {
            while (i < 6 && lengths[i] == 0) ++i;
            PutBits(2, static_cast<uint16_t>((i - 3) & 3));
        }
    }
}

void EncodeSymbol(uint16_t symbol) {
    PutBits(SymbolLengths()[symbol], symbolCode[symbol]);
}

void EncodePosition(uint16_t position) {
    uint16_t slot = PositionSlot(position);
    PutBits(AuxLengths()[slot], auxCode[slot]);
    // The slot implies the top bit; the bits below it follow.
    if (slot > 1) PutBits(slot - 1, static_cast<uint16_t>(position & (0xFFFFu >> (17 - slot))));
}

void SendBlock() {
    uint8_t* lengths = SymbolLengths();
    uint8_t* auxLengths = AuxLengths();
    uint16_t root = MakeTree(SYMBOL_CODES, symbolFreq, lengths, symbolCode);
    uint16_t size = symbolFreq[root];
    PutBits(16, size);
    if (root >= SYMBOL_CODES) {
        CountBitLenFreq();
        uint16_t root2 = MakeTree(BITLEN_CODES, bitLenFreq, auxLengths, auxCode);
        if (root2 >= BITLEN_CODES) {
            WriteAuxLengths(BITLEN_CODES, BITLEN_COUNT_BITS, BITLEN_SKIP_INDEX);
        } else {
            PutBits(BITLEN_COUNT_BITS, 0);
            PutBits(BITLEN_COUNT_BITS, root2);
        }
        WriteSymbolLengths();
    } else {
        // At most one main symbol: an unused one-symbol bit-length code, and a
        // one-symbol main code that costs no bits per symbol.
        PutBits(BITLEN_COUNT_BITS, 0);
        PutBits(BITLEN_COUNT_BITS, 0);
        PutBits(SYMBOL_COUNT_BITS, 0);
        PutBits(SYMBOL_COUNT_BITS, root);
    }
    uint16_t root3 = MakeTree(POSITION_CODES, positionFreq, auxLengths, auxCode);
    if (root3 >= POSITION_CODES) {
        WriteAuxLengths(POSITION_CODES, POSITION_COUNT_BITS, NO_SKIP_INDEX);
    } else {
        PutBits(POSITION_COUNT_BITS, 0);
        PutBits(POSITION_COUNT_BITS, root3);
    }

    const uint8_t* buffer = encoder.symbolBuffer;
    uint16_t pos = 0;
    uint8_t flags = 0;
    for (uint32_t i = 0; i < size; ++i) {
        if (i % 8 == 0) {
            flags = buffer[pos++];
        } else {
            flags = static_cast<uint8_t>(flags << 1);
        }
        if (flags & 0x80) {
            EncodeSymbol(static_cast<uint16_t>(buffer[pos] + 256));
            uint16_t position = static_cast<uint16_t>((buffer[pos + 1] << 8) | buffer[pos + 2]);
            pos = static_cast<uint16_t>(pos + 3);
            EncodePosition(position);
        } else {
            EncodeSymbol(buffer[pos++]);
        }
        if (Codec().unpackable) return;
    }
    ClearCounts();
}

void EndBlockEncoder() {
    if (!Codec().unpackable) {
        SendBlock();
        PutBits(7, 0);
    }
    MemFree(encoder.symbolBuffer);
    encoder.symbolBuffer = nullptr;
    encoder.symbolBufferSize = 0;
}

}  // namespace arq
