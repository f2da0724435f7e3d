// Builds the lookup tables and tree nodes of canonical prefix codes, reads the
// three code-length lists of a block header and decodes main symbols and match
// positions. Every index a stream can steer is checked here (see the safety
// contract in decode_tables.h).
#include "codec/decode/decode_tables.h"

namespace arq {
namespace {

void Malformed(Decoder& d) {
    d.input.decodeError = true;
}

// Looks up the next code of a table of width tableBits for an alphabet of
// size symbols, walks the tree for longer codes and consumes the code's bits.
uint16_t DecodeWith(Decoder& d, const uint16_t* table, uint16_t size, int tableBits,
                    const uint8_t* lengths) {
    const uint16_t look = PeekBits16(d.input);
    uint32_t entry = table[look >> (16 - tableBits)];
    if ((entry & ENTRY_SYMBOL_MASK) >= size || (entry >> ENTRY_LENGTH_SHIFT) > MAX_CODE_LENGTH) {
        entry = ResolveLongCode(d.tables, entry, uint64_t{look} << 48, size, tableBits, lengths);
        if (entry == DAMAGED_ENTRY) {
            Malformed(d);
            return 0;
        }
    }
    SkipBits(d.input, entry >> ENTRY_LENGTH_SHIFT);
    return static_cast<uint16_t>(entry & ENTRY_SYMBOL_MASK);
}

// A length code: three bits, and from 7 on one more for each further 1 bit
// of the 16-bit look-ahead. Returns false (stream malformed) for a length
// above 16.
bool ReadLengthCode(BitInput& in, uint8_t* length) {
    const uint16_t look = PeekBits16(in);
    int L = look >> 13;
    if (L == 7) {
        for (uint16_t m = 1u << 12; m != 0 && (look & m); m = static_cast<uint16_t>(m >> 1)) ++L;
    }
    if (L > MAX_CODE_LENGTH) return false;
    SkipBits(in, L < 7 ? 3 : static_cast<uint32_t>(L - 3));
    *length = static_cast<uint8_t>(L);
    return true;
}

// Fields 2-3 or 6-7 of a block header.
void ReadCodeLengths(Decoder& d, uint16_t count, int countBits, uint16_t skipIndex) {
    CodeTables& tables = d.tables;
    uint16_t n = TakeBits(d.input, static_cast<uint32_t>(countBits));
    if (n > BITLEN_CODES) return Malformed(d);
    if (n == 0) {
        uint16_t v = TakeBits(d.input, static_cast<uint32_t>(countBits));
        if (v >= count) return Malformed(d);
        for (uint16_t i = 0; i < count; ++i) tables.auxLength[i] = 0;
        for (uint16_t& entry : tables.auxTable) entry = v;
        return;
    }
    uint16_t i = 0;
    while (i < n) {
        uint8_t length;
        if (!ReadLengthCode(d.input, &length)) return Malformed(d);
        // Positions past the alphabet (13 and 14 of the position code) are read and ignored.
        if (i < count) tables.auxLength[i] = length;
        ++i;
        if (i == skipIndex) {
            uint16_t z = TakeBits(d.input, 2);
            for (; z > 0; --z, ++i)
                if (i < count) tables.auxLength[i] = 0;
        }
    }
    for (; i < count; ++i) tables.auxLength[i] = 0;
    MakeDecodeTable(d, count, tables.auxLength, AUX_TABLE_BITS, tables.auxTable);
}

// Fields 4-5: the main code lengths.
void ReadMainLengths(Decoder& d) {
    CodeTables& tables = d.tables;
    uint16_t n = TakeBits(d.input, SYMBOL_COUNT_BITS);
    if (n > SYMBOL_CODES) return Malformed(d);
    if (n == 0) {
        uint16_t v = TakeBits(d.input, SYMBOL_COUNT_BITS);
        if (v >= SYMBOL_CODES) return Malformed(d);
        for (uint8_t& length : tables.symbolLength) length = 0;
        for (uint32_t i = 0; i < SYMBOL_TABLE_SIZE; ++i) tables.symbolTable[i] = v;
        return;
    }
    uint16_t i = 0;
    while (i < n) {
        uint16_t t = DecodeWith(d, tables.auxTable, BITLEN_CODES, AUX_TABLE_BITS, tables.auxLength);
        if (d.input.decodeError) return;
        if (t > 2) {
            tables.symbolLength[i++] = static_cast<uint8_t>(t - 2);
            continue;
        }
        uint16_t run = t == 0 ? 1 : t == 1 ? TakeBits(d.input, 4) + 3 : TakeBits(d.input, 9) + 20;
        if (i + run > SYMBOL_CODES) return Malformed(d);
        for (; run > 0; --run) tables.symbolLength[i++] = 0;
    }
    for (; i < SYMBOL_CODES; ++i) tables.symbolLength[i] = 0;
    MakeDecodeTable(d, SYMBOL_CODES, tables.symbolLength, SYMBOL_TABLE_BITS, tables.symbolTable);
}

}  // namespace

uint32_t ResolveLongCode(const CodeTables& tables, uint32_t entry, uint64_t bits, uint16_t size,
                         int tableBits, const uint8_t* lengths) {
    uint16_t j = entry & ENTRY_SYMBOL_MASK;
    // A symbol entry claiming more than 16 bits: only a damaged table has one.
    if (j < size) return DAMAGED_ENTRY;
    uint64_t m = uint64_t{1} << (63 - tableBits);
    int steps = 0;
    while (j >= size) {
        // Only a damaged table gets here: a built one never holds either.
        if (j >= NODE_COUNT || steps == MAX_CODE_LENGTH - tableBits) return DAMAGED_ENTRY;
        j = (bits & m) ? tables.right[j] : tables.left[j];
        m >>= 1;
        ++steps;
    }
    if (lengths[j] > MAX_CODE_LENGTH) return DAMAGED_ENTRY;
    return j | (uint32_t{lengths[j]} << ENTRY_LENGTH_SHIFT);
}

void MakeDecodeTable(Decoder& d, uint16_t count, const uint8_t* lengths, int tableBits,
                     uint16_t* table) {
    CodeTables& tables = d.tables;
    uint16_t n[MAX_CODE_LENGTH + 2] = {};
    for (uint16_t s = 0; s < count; ++s) {
        if (lengths[s] > MAX_CODE_LENGTH) return Malformed(d);
        ++n[lengths[s]];
    }
    // Over-subscription, counted without the 16-bit wrap of the start codes:
    // a code may be incomplete but never claim more than all 2^16 patterns.
    uint32_t claimed = 0;
    for (int L = 1; L <= MAX_CODE_LENGTH; ++L) claimed += uint32_t{n[L]} << (16 - L);
    if (claimed > 0x10000u) return Malformed(d);

    uint16_t start[MAX_CODE_LENGTH + 2] = {};
    uint16_t weight[MAX_CODE_LENGTH + 1] = {};
    for (int L = 1; L <= MAX_CODE_LENGTH; ++L)
        start[L + 1] = static_cast<uint16_t>(start[L] + (n[L] << (16 - L)));
    const int jut = 16 - tableBits;
    for (int L = 1; L <= tableBits; ++L) {
        start[L] = static_cast<uint16_t>(start[L] >> jut);
        weight[L] = static_cast<uint16_t>(1u << (tableBits - L));
    }
    for (int L = tableBits + 1; L <= MAX_CODE_LENGTH; ++L)
        weight[L] = static_cast<uint16_t>(1u << (16 - L));

    // Everything past the short codes is cleared, also when there are none:
    // then nothing of an earlier block's table survives.
    const uint32_t tableSize = 1u << tableBits;
    const uint32_t longStart = start[tableBits + 1] >> jut;
    for (uint32_t i = longStart; i < tableSize; ++i) table[i] = 0;

    uint16_t avail = count;
    const uint16_t mask = static_cast<uint16_t>(1u << (15 - tableBits));
    for (uint16_t s = 0; s < count; ++s) {
        const int L = lengths[s];
        if (L == 0) continue;
        const uint16_t next = static_cast<uint16_t>(start[L] + weight[L]);
        if (L <= tableBits) {
            if (next > tableSize) return Malformed(d);
            // A short code's entry has its length, so it is never 0 and
            // never below the node numbers: a long code's root cannot take it
            // for an empty slot or a node below.
            const auto entry = static_cast<uint16_t>(s | (L << ENTRY_LENGTH_SHIFT));
            for (uint32_t i = start[L]; i < next; ++i) table[i] = entry;
        } else {
            uint16_t k = start[L];
            uint16_t* slot = &table[k >> jut];
            for (int step = 0; step < L - tableBits; ++step) {
                if (*slot == 0) {
                    if (avail >= NODE_COUNT) return Malformed(d);
                    tables.left[avail] = 0;
                    tables.right[avail] = 0;
                    *slot = avail++;
                } else if (*slot < count || *slot >= avail) {
                    return Malformed(d);  // the code runs into another symbol's code
                }
                slot = (k & mask) ? &tables.right[*slot] : &tables.left[*slot];
                k = static_cast<uint16_t>(k << 1);
            }
            *slot = s;
        }
        start[L] = next;
    }
    // Patterns no code claims decode as symbol 0, with symbol 0's length.
    if (lengths[0] != 0) {
        const auto unclaimed = static_cast<uint16_t>(lengths[0] << ENTRY_LENGTH_SHIFT);
        for (uint32_t i = longStart; i < tableSize; ++i)
            if (table[i] == 0) table[i] = unclaimed;
    }
}

void ReadAuxLengths(Decoder& d, uint16_t count, int countBits, uint16_t skipIndex) {
    ReadCodeLengths(d, count, countBits, skipIndex);
    ShowBitBuffer(d.input);
}

void ReadSymbolLengths(Decoder& d) {
    ReadMainLengths(d);
    ShowBitBuffer(d.input);
}

uint16_t DecodeSymbol(Decoder& d) {
    CodeTables& tables = d.tables;
    BitInput& in = d.input;
    if (tables.symbolTable == nullptr) {
        Malformed(d);  // no table: decoding never starts without one
        return 0;
    }
    if (tables.blockRemaining == 0) {
        tables.blockRemaining = TakeBits(in, 16);
        ReadCodeLengths(d, BITLEN_CODES, BITLEN_COUNT_BITS, BITLEN_SKIP_INDEX);
        if (!in.decodeError) ReadMainLengths(d);
        if (!in.decodeError) ReadCodeLengths(d, POSITION_CODES, POSITION_COUNT_BITS, NO_SKIP_INDEX);
        if (in.decodeError) {
            ShowBitBuffer(in);
            return 0;
        }
    }
    // 16 bits: a block size field of 0 runs for 65536 symbols.
    tables.blockRemaining = static_cast<uint16_t>(tables.blockRemaining - 1);
    uint16_t symbol =
        DecodeWith(d, tables.symbolTable, SYMBOL_CODES, SYMBOL_TABLE_BITS, tables.symbolLength);
    ShowBitBuffer(in);
    return symbol;
}

uint16_t DecodePosition(Decoder& d) {
    BitInput& in = d.input;
    uint16_t p =
        DecodeWith(d, d.tables.auxTable, POSITION_CODES, AUX_TABLE_BITS, d.tables.auxLength);
    if (in.decodeError || p == 0) {
        ShowBitBuffer(in);
        return 0;
    }
    p = static_cast<uint16_t>(TakeBits(in, p - 1u) + (1u << (p - 1)));
    ShowBitBuffer(in);
    return p;
}

}  // namespace arq
