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
    } else {
        CompressWithTree(encoder, source, entry, level, progress);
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
