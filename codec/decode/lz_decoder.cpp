// The LZ decoder: main symbols become literals or matches copied from the
// window. Two buffer layouts share one decoder: the caller's 4096-byte piece
// buffer that is itself the window (DecodePiece), and a larger buffer with the
// window in front of the output (DecodeChunk), where whole symbols are decoded
// by a fast loop that needs no per-bit checks. Everything kept between calls
// is in the caller's Decoder: the bit input, the tables and the unfinished
// match.
#include "codec/decode/lz_decoder.h"

#include <bit>
#include <cstring>

#include "base/mem.h"
#include "codec/common/crc32.h"

namespace arq {
namespace {

constexpr uint32_t WINDOW_MASK = WINDOW_SIZE - 1;
constexpr uint32_t LINEAR = 0xFFFFFFFFu;  // a source index needs no wrapping

// The fast loop runs while everything one turn may do fits: two literals and
// a match of MAX_MATCH bytes, copied in steps of up to 16 bytes, end at most
// 2 + MAX_MATCH + 15 bytes on; two refills take in at most 15 bytes. Bits:
// a refill leaves 56 or more counted; a symbol takes at most 16, a position
// at most 16 + 11, so a match right after the refill fits, and after
// literals and a further symbol the position gets a refill of its own.
constexpr uint32_t OUTPUT_MARGIN = 2 + MAX_MATCH + 16;
constexpr ptrdiff_t INPUT_MARGIN = 16;

uint64_t LoadBigEndian64(const uint8_t* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return word;
}

// Copies a match of length bytes from distance bytes back, in ascending
// order as the format has it: a match that overlaps its own output repeats
// the bytes it has just written. Steps of 16 or 8 bytes need the source at
// least that far back; they write up to 15 bytes past the match, which the
// caller's margin allows and the next symbols overwrite.
inline void CopyMatch(uint8_t* out, uint32_t distance, uint32_t length) {
    const uint8_t* from = out - distance;
    uint8_t* const stop = out + length;
    if (distance >= 16) {
        do {
            std::memcpy(out, from, 16);
            out += 16;
            from += 16;
        } while (out < stop);
    } else if (distance >= 8) {
        do {
            std::memcpy(out, from, 8);
            out += 8;
            from += 8;
        } while (out < stop);
    } else if (distance == 1) {
        std::memset(out, *from, length);
    } else {
        for (; out < stop; ++out, ++from) *out = *from;
    }
}

// A table entry the fast loop cannot use as it stands: a tree node (a code
// longer than the table) or, in a damaged table, a symbol claiming more than
// 16 bits.
inline bool NeedsResolving(uint32_t entry, uint16_t size) {
    return (entry & ENTRY_SYMBOL_MASK) >= size || (entry >> ENTRY_LENGTH_SHIFT) > MAX_CODE_LENGTH;
}

// Decodes whole symbols at base[w ...] while the output room, the bytes read
// ahead and the block allow, working on a copy of the bit input's register;
// returns the new w. Only bytes that were read are taken into the register,
// so no bit it consumes lies past the stored end: none of the careful
// path's checks can fire here. A damaged table still ends in decodeError.
uint32_t FastSymbols(Decoder& d, uint8_t* base, uint32_t w, uint32_t stop) {
    if (stop - w < OUTPUT_MARGIN) return w;
    BitInput& in = d.input;
    const CodeTables& t = d.tables;
    uint64_t bits = in.bits;
    uint32_t count = in.count;
    const uint8_t* next = in.next;
    const uint8_t* const end = in.end;
    uint16_t remaining = t.blockRemaining;
    const uint16_t* const mainTable = t.symbolTable;
    const uint16_t* const auxTable = t.auxTable;
    uint8_t* out = base + w;
    uint8_t* const outLimit = base + stop - OUTPUT_MARGIN;
    bool damaged = false;

    // Refill to 56 to 63 counted bits; the bits loaded beyond those are the
    // stream's next ones and are loaded again, the same, next time.
    auto refill = [&] {
        bits |= LoadBigEndian64(next) >> count;
        next += (63 - count) >> 3;
        count |= 56;
    };
    // The next main symbol's entry, resolved; false for a damaged table.
    auto mainEntry = [&](uint32_t* entry) {
        *entry = mainTable[bits >> (64 - SYMBOL_TABLE_BITS)];
        if (__builtin_expect(NeedsResolving(*entry, SYMBOL_CODES), 0)) {
            *entry =
                ResolveLongCode(t, *entry, bits, SYMBOL_CODES, SYMBOL_TABLE_BITS, t.symbolLength);
            if (*entry == DAMAGED_ENTRY) return false;
        }
        return true;
    };

    while (out <= outLimit && end - next >= INPUT_MARGIN && remaining != 0) {
        refill();
        uint32_t entry;
        if (!mainEntry(&entry)) {
            damaged = true;
            break;
        }
        uint32_t length = entry >> ENTRY_LENGTH_SHIFT;
        uint32_t symbol = entry & ENTRY_SYMBOL_MASK;
        bits <<= length;
        count -= length;
        --remaining;
        if (symbol < 256) {
            // Literals come in runs: two more symbols fit the same refill
            // (a refill leaves 56 bits, three symbols take at most 48).
            *out++ = static_cast<uint8_t>(symbol);
            bool literal = true;
            for (int more = 0; more < 2 && literal && remaining != 0; ++more) {
                if (!mainEntry(&entry)) {
                    damaged = true;
                    break;
                }
                length = entry >> ENTRY_LENGTH_SHIFT;
                symbol = entry & ENTRY_SYMBOL_MASK;
                bits <<= length;
                count -= length;
                --remaining;
                literal = symbol < 256;
                if (literal) *out++ = static_cast<uint8_t>(symbol);
            }
            if (damaged) break;
            if (literal) continue;
            refill();
        }

        entry = auxTable[bits >> (64 - AUX_TABLE_BITS)];
        if (__builtin_expect(NeedsResolving(entry, POSITION_CODES), 0)) {
            entry = ResolveLongCode(t, entry, bits, POSITION_CODES, AUX_TABLE_BITS, t.auxLength);
            if (entry == DAMAGED_ENTRY) {
                damaged = true;
                break;
            }
        }
        length = entry >> ENTRY_LENGTH_SHIFT;
        const uint32_t slot = entry & ENTRY_SYMBOL_MASK;
        bits <<= length;
        count -= length;
        // Slot p above 0 is 2^(p-1) plus p - 1 extra bits; slot 1 has none,
        // and the double shift reads none without shifting by 64.
        uint32_t position = 0;
        if (slot != 0) {
            const uint32_t extra = slot - 1u;
            position = (1u << extra) + static_cast<uint32_t>((bits >> 32) >> (32 - extra));
            bits <<= extra;
            count -= extra;
        }
        const uint32_t matchLength = symbol - (256u - MIN_MATCH);
        CopyMatch(out, position + 1, matchLength);
        out += matchLength;
    }

    in.bits = bits;
    in.count = count;
    in.next = next;
    d.tables.blockRemaining = remaining;
    if (damaged) in.decodeError = true;
    return static_cast<uint32_t>(out - base);
}

// Writes the next count bytes at base[first ...]; a match source index is
// (w - distance) & mask, which wraps inside a 4096-byte piece buffer and needs
// no wrapping with the window in front of the output (mask LINEAR, where the
// fast loop may run). Careful steps take one symbol at a time, in the
// format's order: a pending match, then symbols, each checked for decodeError.
void DecodeOutput(Decoder& d, uint8_t* base, uint32_t first, uint32_t count, uint32_t mask) {
    BitInput& in = d.input;
    uint32_t w = first;
    const uint32_t stop = first + count;
    for (;;) {
        while (d.matchRemaining > 0) {
            base[w] = base[(w - d.matchDistance) & mask];
            ++w;
            --d.matchRemaining;
            if (w == stop) return;
        }
        if (mask == LINEAR) {
            if (in.end - in.next < INPUT_MARGIN && in.compressedCount > 0) ReadInputBlock(in);
            w = FastSymbols(d, base, w, stop);
            if (in.decodeError || w == stop) return;
        }
        uint16_t symbol = DecodeSymbol(d);
        if (in.decodeError) return;
        if (symbol < 256) {
            base[w++] = static_cast<uint8_t>(symbol);
            if (w == stop) return;
            continue;
        }
        d.matchRemaining = symbol - (256 - MIN_MATCH);
        uint16_t p = DecodePosition(d);
        if (in.decodeError) return;
        d.matchDistance = static_cast<uint16_t>(p + 1);
    }
}

// Allocates the symbol table on first use and reads the first block of the
// stream.
int16_t InitDecodeTables(Decoder& d) {
    CodeTables& t = d.tables;
    if (t.symbolTable == nullptr) {
        t.symbolTable = static_cast<uint16_t*>(MemAlloc(SYMBOL_TABLE_SIZE * sizeof(uint16_t)));
        if (t.symbolTable == nullptr) return ARQ_NO_MEMORY;
    }
    InitBitInput(d.input);
    t.blockRemaining = 0;
    return ARQ_OK;
}

}  // namespace

int16_t DecodeStart(Decoder& d) {
    d.matchRemaining = 0;
    d.input.decodeError = false;
    // Without the CRC table or the symbol table nothing is fetched or decoded;
    // the error flag keeps DecodePiece from running should a caller go on.
    // A pulled stream runs its own CRC and needs no table.
    int16_t result = d.input.pull != nullptr ? static_cast<int16_t>(ARQ_OK) : CrcBuildTable();
    if (result == ARQ_OK) result = InitDecodeTables(d);
    if (result != ARQ_OK) d.input.decodeError = true;
    return result;
}

void DecodePiece(Decoder& d, uint16_t count, uint8_t* buffer) {
    if (d.input.decodeError || count == 0) return;
    // The buffer is the window: no piece is larger.
    if (count > WINDOW_SIZE) count = WINDOW_SIZE;
    DecodeOutput(d, buffer, 0, count, WINDOW_MASK);
    ShowBitBuffer(d.input);
}

void DecodeChunk(Decoder& d, uint32_t count, uint8_t* buffer) {
    if (d.input.decodeError || count == 0) return;
    DecodeOutput(d, buffer, WINDOW_SIZE, count, LINEAR);
    if (d.input.decodeError) return;
    // The window moves up to the stream's last 4096 bytes, the ones just
    // written (and, for a chunk shorter than the window, older ones before
    // them); the output itself stays where it is until the next call.
    std::memmove(buffer, buffer + count, WINDOW_SIZE);
    ShowBitBuffer(d.input);
}

void ReleaseDecoder(Decoder& d) {
    MemFree(d.tables.symbolTable);
    d.tables.symbolTable = nullptr;
    FreeBitInput(d.input);
}

}  // namespace arq
