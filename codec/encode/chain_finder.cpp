// The quick levels: hash chains find matches in a buffer of source, and the
// parse takes the first good match (levels 1 to 3) or lets it wait one
// position for a longer one (4 and 5). The buffer is refilled before the
// look-ahead runs short, and every read fills it as far as the source allows,
// so where positions fall in it, and so the stream, depends on the source's
// bytes alone, never on how its reads were cut.
#include "codec/encode/chain_finder.h"

#include <bit>
#include <cstring>

#include "base/abort_request.h"
#include "codec/encode/agree_up_to.h"
#include "codec/encode/compressor.h"

namespace arq {
namespace {

constexpr ChainLevel CHAIN_LEVELS[5] = {
    {8, 32, false}, {16, 64, false}, {32, 128, false}, {16, 64, true}, {64, 128, true},
};

inline uint32_t HashAt(const uint8_t* p) {
    uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                 static_cast<uint32_t>(p[2]) << 16;
    return (v * 0x9E3779B1u) >> (32 - CHAIN_HASH_BITS);
}

// Reads until the buffer is full or the source ends.
void Fill(ChainFinder& f) {
    while (!f.sourceDone && static_cast<uint32_t>(f.end) < CHAIN_BUFFER_SIZE) {
        uint32_t got = f.source.read(f.source.context, f.text + f.end,
                                     CHAIN_BUFFER_SIZE - static_cast<uint32_t>(f.end));
        if (got == 0) f.sourceDone = true;
        f.end += static_cast<int32_t>(got);
        f.bytesRead += got;
    }
    std::memset(f.text + f.end, 0, TEXT_PADDING);
}

// Keeps the window before pos and what follows, moved to the front, and
// reads behind it. Returns the new pos.
int32_t Slide(ChainFinder& f, int32_t pos) {
    int32_t drop = pos - WINDOW_SIZE;
    if (drop > 0) {
        std::memmove(f.text, f.text + drop, static_cast<size_t>(f.end - drop));
        f.end -= drop;
        pos -= drop;
        for (int32_t& h : f.head) h = h - drop < NO_POSITION ? NO_POSITION : h - drop;
        for (int32_t& p : f.prev) p = p - drop < NO_POSITION ? NO_POSITION : p - drop;
    }
    Fill(f);
    return pos;
}

inline void Link(ChainFinder& f, int32_t pos) {
    uint32_t h = HashAt(f.text + pos);
    f.prev[pos & (WINDOW_SIZE - 1)] = f.head[h];
    f.head[h] = pos;
}

struct Found {
    int32_t length;
    int32_t distance;
};

// Links pos and returns its longest match among the chain's first steps
// (length below MIN_MATCH when none).
inline Found LinkAndSearch(ChainFinder& f, int32_t pos, const ChainLevel& level, int32_t best) {
    const uint8_t* text = f.text;
    uint32_t h = HashAt(text + pos);
    int32_t candidate = f.head[h];
    f.prev[pos & (WINDOW_SIZE - 1)] = candidate;
    f.head[h] = pos;
    int32_t limit = f.end - pos < MAX_MATCH ? f.end - pos : MAX_MATCH;
    Found found{0, 0};
    if (limit < MIN_MATCH) return found;
    int32_t nice = level.niceLength < limit ? level.niceLength : limit;
    // Never before the buffer's start: NO_POSITION ends a chain there.
    int32_t oldest = pos > WINDOW_SIZE ? pos - WINDOW_SIZE : 0;
    int32_t length = best < MIN_MATCH - 1 ? MIN_MATCH - 1 : best;
    for (uint32_t steps = level.chainSteps; steps > 0 && candidate >= oldest; --steps) {
        // The byte that would make it longer first: most candidates fail there.
        if (text[candidate + length] == text[pos + length] && text[candidate] == text[pos]) {
            int32_t n = AgreeUpTo(text + candidate, text + pos, 0, limit);
            if (n > length) {
                length = n;
                found = Found{n, pos - candidate};
                if (n >= nice) break;
            }
        }
        candidate = f.prev[candidate & (WINDOW_SIZE - 1)];
    }
    return found;
}

inline void EmitMatch(BlockEncoder& blocks, int32_t length, int32_t distance) {
    OutputSymbol(blocks, static_cast<uint16_t>(length + 253), static_cast<uint16_t>(distance - 1));
}

}  // namespace

const ChainLevel& ChainLevelOf(int level) {
    return CHAIN_LEVELS[level - 1];
}

void CompressWithChains(Encoder& encoder, const ByteSource& source, EntryRecord* entry, int level,
                        const ReadProgress* progress) {
    ChainFinder& f = encoder.chains;
    BlockEncoder& blocks = encoder.blocks;
    BitOutput& out = blocks.output;
    const ChainLevel& setting = ChainLevelOf(level);
    for (int32_t& h : f.head) h = NO_POSITION;
    for (int32_t& p : f.prev) p = NO_POSITION;
    f.end = 0;
    f.sourceDone = false;
    f.source = source;
    f.bytesRead = 0;
    Fill(f);
    uint32_t reported = 0;
    ReportRead(progress, f.bytesRead, &reported);
    out.originalCount = f.bytesRead;

    int32_t pos = 0;
    // The lazy levels: a match found at pos - 1 that waits.
    Found waiting{0, 0};
    bool literalWaits = false;
    while (!out.unpackable && !AbortWanted(entry)) {
        if (!f.sourceDone && f.end - pos < MAX_MATCH + MIN_MATCH) {
            pos = Slide(f, pos);
            out.originalCount = f.bytesRead;
            ReportRead(progress, f.bytesRead, &reported);
        }
        if (pos >= f.end) break;
        if (!setting.lazy) {
            Found m = LinkAndSearch(f, pos, setting, 0);
            if (m.length < MIN_MATCH) {
                OutputSymbol(blocks, f.text[pos], 0);
                ++pos;
                continue;
            }
            EmitMatch(blocks, m.length, m.distance);
            int32_t next = pos + m.length;
            for (int32_t p = pos + 1; p < next && p + MIN_MATCH <= f.end; ++p) Link(f, p);
            pos = next;
            continue;
        }
        Found m = waiting.length >= setting.niceLength
                      ? Found{0, 0}
                      : LinkAndSearch(f, pos, setting, waiting.length);
        if (!(m.length > waiting.length && m.length >= MIN_MATCH) && waiting.length >= MIN_MATCH) {
            // The match from pos - 1 is at least as long: it goes, and pos
            // up to its end only links.
            if (waiting.length >= setting.niceLength) Link(f, pos);
            EmitMatch(blocks, waiting.length, waiting.distance);
            int32_t next = pos - 1 + waiting.length;
            for (int32_t p = pos + 1; p < next && p + MIN_MATCH <= f.end; ++p) Link(f, p);
            pos = next;
            waiting = Found{0, 0};
            literalWaits = false;
            continue;
        }
        if (literalWaits) OutputSymbol(blocks, f.text[pos - 1], 0);
        literalWaits = true;
        waiting = m;
        ++pos;
    }
    if (literalWaits && !out.unpackable && !AbortWanted(entry)) {
        OutputSymbol(blocks, f.text[pos - 1], 0);
    }
    out.originalCount = f.bytesRead;
}

}  // namespace arq
