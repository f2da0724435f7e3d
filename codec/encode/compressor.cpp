// The compressor driver: reads the source into the match finder's text
// buffer, decides with a look-ahead of one position between a literal and a
// match, and hands each decision to the block encoder. It gives up as soon as
// the stream would outgrow the source read so far (the caller then stores).
#include "codec/encode/compressor.h"

#include <cstring>
#include <new>

#include "base/abort_request.h"
#include "base/file_table.h"
#include "base/mem.h"

namespace arq {
namespace {

// A match never runs past the bytes actually read.
void ClipMatch(MatchFinder& f) {
    if (f.matchLength > f.remaining) f.matchLength = f.remaining;
}

}  // namespace

Encoder* CreateEncoder() {
    void* block = MemAlloc(sizeof(Encoder));
    if (block == nullptr) return nullptr;
    // Everything the encoder reads it sets first; the zeros only keep a fresh
    // encoder from looking like one with a buffer.
    std::memset(block, 0, sizeof(Encoder));
    auto* encoder = new (block) Encoder;
    encoder->level = DEFAULT_LEVEL;
    if (AllocateSymbolBuffer(encoder->blocks) != ARQ_OK) {
        MemFree(block);
        return nullptr;
    }
    return encoder;
}

void DestroyEncoder(Encoder* encoder) {
    if (encoder == nullptr) return;
    ReleaseSymbolBuffer(encoder->blocks);
    MemFree(encoder);
}

namespace {

// Bits a symbol is taken to cost where the last block had no code for it.
constexpr int UNSEEN_SYMBOL_BITS = 12;
constexpr int UNSEEN_SLOT_BITS = 6;

// Above the default level, matches up to this long are weighed against the
// literals they stand for.
int WeighedLength(int level) {
    return level - 4;  // 7: 3, 8: 4, 9: 5
}

inline int Bits(uint8_t length, int unseen) {
    return length != 0 ? length : unseen;
}

// True when the block sent last would have coded the length bytes at from as
// literals in fewer bits than as this match: the codes of one block are a
// fair guess at the next one's.
bool LiteralsCheaper(const BlockEncoder& blocks, const uint8_t* from, int32_t length,
                     uint16_t position) {
    int literals = 0;
    for (int32_t k = 0; k < length; ++k)
        literals += Bits(blocks.symbolLength[from[k]], UNSEEN_SYMBOL_BITS);
    uint16_t slot = PositionSlot(position);
    int match = Bits(blocks.symbolLength[length + 253], UNSEEN_SYMBOL_BITS) +
                Bits(blocks.auxLength[slot], UNSEEN_SLOT_BITS) + (slot > 1 ? slot - 1 : 0);
    return literals < match;
}

// The tree levels: every position's longest match; a match waits one
// position and gives way to a longer one found there.
void CompressWithTree(Encoder& encoder, const ByteSource& source, EntryRecord* entry, int level,
                      const ReadProgress* progress) {
    MatchFinder& f = encoder.finder;
    BlockEncoder& blocks = encoder.blocks;
    BitOutput& out = blocks.output;
    StartMatchFinder(f, source);
    out.originalCount = f.bytesRead;
    ClipMatch(f);
    uint32_t reported = 0;
    ReportRead(progress, f.bytesRead, &reported);

    while (!AbortWanted(entry) && f.remaining > 0 && !out.unpackable) {
        int32_t lastLength = f.matchLength;
        int16_t lastStart = f.matchStart;
        AdvancePosition(f);
        ClipMatch(f);
        out.originalCount = f.bytesRead;
        bool weighed = level > DEFAULT_LEVEL && lastLength >= MIN_MATCH &&
                       lastLength <= WeighedLength(level) && blocks.sentAny;
        if (f.matchLength > lastLength || lastLength < MIN_MATCH ||
            (weighed &&
             LiteralsCheaper(blocks, f.textBuffer + f.textPos - 1, lastLength,
                             static_cast<uint16_t>((f.textPos - lastStart - 2) & 0xFFF)))) {
            OutputSymbol(blocks, f.textBuffer[f.textPos - 1], 0);
        } else {
            // A match of lastLength bytes from the previous position; its
            // position value is the distance less one, taken in 16 bits so it
            // holds across a move of the buffer.
            uint16_t position = static_cast<uint16_t>((f.textPos - lastStart - 2) & 0xFFF);
            OutputSymbol(blocks, static_cast<uint16_t>(lastLength + 253), position);
            AdvancePositions(f, lastLength - 1);
            ClipMatch(f);
            out.originalCount = f.bytesRead;
        }
        ReportRead(progress, f.bytesRead, &reported);
    }
}

// Bits each symbol is taken to cost in the next stretch (a match: its length
// symbol, and its slot with the bits below the slot's top one): the codes of the
// block sent last, or guesses before the first.
struct SymbolCosts {
    uint8_t literal[256];
    uint8_t length[MAX_MATCH + 1];
    uint8_t slot[POSITION_CODES];
};

void GuessCosts(const BlockEncoder& blocks, SymbolCosts& c) {
    bool known = blocks.sentAny;
    for (int b = 0; b < 256; ++b)
        c.literal[b] =
            known ? static_cast<uint8_t>(Bits(blocks.symbolLength[b], UNSEEN_SYMBOL_BITS)) : 8;
    for (int l = MIN_MATCH; l <= MAX_MATCH; ++l)
        c.length[l] =
            known ? static_cast<uint8_t>(Bits(blocks.symbolLength[l + 253], UNSEEN_SYMBOL_BITS))
                  : static_cast<uint8_t>(l < 8 ? 6 : 9);
    for (int k = 0; k < POSITION_CODES; ++k)
        c.slot[k] = static_cast<uint8_t>((known ? Bits(blocks.auxLength[k], UNSEEN_SLOT_BITS) : 4) +
                                         (k > 1 ? k - 1 : 0));
}

// Shorter matches than the longest one tried at a position: every length up
// to this, and the longest.
int TriedLengths(int level) {
    return level >= SMALLEST_LEVEL ? 32 : 8;
}

// The cheapest way through the stretch's first n positions, from its end.
void FindCheapest(ParseStretch& s, int n, const SymbolCosts& costs, int tried) {
    s.cost[n] = 0;
    for (int i = n - 1; i >= 0; --i) {
        uint32_t best = costs.literal[s.byte[i]] + s.cost[i + 1];
        uint16_t step = 1;
        int longest = s.length[i] < n - i ? s.length[i] : n - i;
        if (longest >= MIN_MATCH) {
            uint32_t distanceBits = costs.slot[PositionSlot(s.position[i])];
            int upTo = longest < tried ? longest : tried;
            for (int l = MIN_MATCH; l <= longest; ++l) {
                if (l > upTo && l < longest) l = longest;
                uint32_t c = distanceBits + costs.length[l] + s.cost[i + l];
                if (c < best) {
                    best = c;
                    step = static_cast<uint16_t>(l);
                }
            }
        }
        s.cost[i] = best;
        s.step[i] = step;
    }
}

// Levels 8 and 9: the tree gives every position's longest match, and so a
// match of every shorter length from the same place; over a stretch of
// positions the cheapest sequence of literals and matches by the costs of
// the block sent last is found from the end backwards, then sent.
void CompressByCost(Encoder& encoder, const ByteSource& source, EntryRecord* entry, int level,
                    const ReadProgress* progress) {
    MatchFinder& f = encoder.finder;
    BlockEncoder& blocks = encoder.blocks;
    BitOutput& out = blocks.output;
    ParseStretch& s = encoder.stretch;
    SymbolCosts costs;
    const int tried = TriedLengths(level);
    StartMatchFinder(f, source);
    out.originalCount = f.bytesRead;
    ClipMatch(f);
    uint32_t reported = 0;
    ReportRead(progress, f.bytesRead, &reported);

    while (!AbortWanted(entry) && f.remaining > 0 && !out.unpackable) {
        int n = 0;
        while (n < PARSE_STRETCH && f.remaining > 0) {
            s.length[n] = static_cast<uint16_t>(f.matchLength);
            s.position[n] = static_cast<uint16_t>((f.textPos - f.matchStart - 1) & 0xFFF);
            s.byte[n] = f.textBuffer[f.textPos];
            ++n;
            AdvancePosition(f);
            ClipMatch(f);
        }
        out.originalCount = f.bytesRead;
        GuessCosts(blocks, costs);
        FindCheapest(s, n, costs, tried);
        for (int i = 0; i < n && !out.unpackable && !AbortWanted(entry);) {
            uint16_t step = s.step[i];
            if (step == 1) {
                OutputSymbol(blocks, s.byte[i], 0);
            } else {
                OutputSymbol(blocks, static_cast<uint16_t>(step + 253), s.position[i]);
            }
            i += step;
        }
        ReportRead(progress, f.bytesRead, &reported);
    }
}

}  // namespace

int16_t CompressEntry(Encoder& encoder, const ByteSource& source, const ByteSink& sink,
                      EntryRecord* entry, const ReadProgress* progress) {
    BlockEncoder& blocks = encoder.blocks;
    BitOutput& out = blocks.output;
    out.compressedCount = 0;
    out.originalCount = 0;
    out.crc = 0xFFFFFFFFu;
    out.sink = sink;
    StartBlockEncoder(blocks);
    int level = encoder.level == 0 ? DEFAULT_LEVEL : encoder.level;
    if (level > SMALLEST_LEVEL) level = SMALLEST_LEVEL;
    if (level < FIRST_TREE_LEVEL) {
        CompressWithChains(encoder, source, entry, level, progress);
    } else if (level < 8) {
        CompressWithTree(encoder, source, entry, level, progress);
    } else {
        CompressByCost(encoder, source, entry, level, progress);
    }

    EndBlockEncoder(blocks);
    entry->compressedSize = out.compressedCount;
    entry->originalSize = out.originalCount;
    entry->entryCrc = out.crc ^ 0xFFFFFFFFu;
    return AbortWanted(entry) ? ARQ_ABORTED : ARQ_OK;
}

uint32_t ReadFromFile(void* handle, uint8_t* buffer, uint32_t count) {
    auto h = static_cast<int16_t>(reinterpret_cast<intptr_t>(handle));
    return FileRead(h, buffer, static_cast<uint16_t>(count < 0xFFFFu ? count : 0xFFFFu));
}

void WriteToFile(void* handle, const uint8_t* bytes, uint32_t count) {
    auto h = static_cast<int16_t>(reinterpret_cast<intptr_t>(handle));
    FileWrite(h, bytes, static_cast<uint16_t>(count < 0xFFFFu ? count : 0xFFFFu));
}

uint32_t ReadFromMemory(void* memorySource, uint8_t* buffer, uint32_t count) {
    auto* source = static_cast<MemorySource*>(memorySource);
    uint32_t left = source->size - source->offset;
    uint32_t n = count < left ? count : left;
    std::memcpy(buffer, source->bytes + source->offset, n);
    source->offset += n;
    return n;
}

void WriteToMemory(void* memorySink, const uint8_t* bytes, uint32_t count) {
    auto* sink = static_cast<MemorySink*>(memorySink);
    uint32_t room = sink->capacity - sink->size;
    uint32_t n = count < room ? count : room;
    std::memcpy(sink->bytes + sink->size, bytes, n);
    sink->size += n;
}

}  // namespace arq
