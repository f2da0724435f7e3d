// The match finder's tree and its upkeep while the window slides. Leaf p is
// the string at text position p (4096..8191, reused every 4096 positions);
// stored positions are never rewritten when the buffer moves down, so a
// position at or above textPos is read as 4096 lower. Inner nodes remember a
// recent position of a string below them and pass it upward lazily.
//
// A position costs a few dependent loads and a few decisions that follow no
// pattern, so the layout is chosen for both. An inner node keeps up to seven
// children in its own record with their bytes, compared with a byte all at
// once; the rest go to a small hash table. The children of the roots are one
// table indexed by a string's first two bytes. Every node knows its parent,
// its byte and its place there, so it is replaced or removed without a
// search, and an inner node keeps the XOR of its children's numbers, which
// names the last child left. Where the next step depends on a comparison
// that often goes either way (one more level up, a pending position), the
// first step is taken with selects and writes to a sink record instead of a
// branch.
#include "codec/encode/match_finder.h"

#include <bit>
#include <cstring>

#include "codec/encode/agree_up_to.h"

namespace arq {
namespace {

// Record 0 of the inner nodes is no node's: writes that a branch would skip
// go there instead.
constexpr uint16_t SINK_NODE = 0;

// a when c holds, else b, computed without a branch: the conditions it is
// used for go either way without a pattern, and a mispredicted branch costs
// more than both values.
template <typename T>
inline T Pick(bool c, T a, T b) {
    auto mask = static_cast<uint32_t>(-static_cast<int32_t>(c));
    return static_cast<T>((static_cast<uint32_t>(a) & mask) | (static_cast<uint32_t>(b) & ~mask));
}

// A stored position in buffer coordinates: positions from before the last
// move of the buffer lie 4096 lower now.
inline int BufferIndex(int stored, uint16_t textPos) {
    return stored >= textPos ? stored - WINDOW_SIZE : stored;
}

inline bool IsRoot(uint16_t node) {
    return node >= ROOT_BASE;
}

inline uint32_t RootKey(uint16_t root, uint8_t b) {
    return static_cast<uint32_t>(root - ROOT_BASE) << 8 | b;
}

// The record of q when it is an inner node, else the sink.
inline InnerNode& InnerOrSink(MatchFinder& f, uint16_t q) {
    return f.inner[IsRoot(q) ? SINK_NODE : q];
}

inline uint32_t OverflowKey(uint16_t q, uint8_t b) {
    return static_cast<uint32_t>(q) << 8 | b;
}

inline uint32_t OverflowHome(uint32_t key) {
    return (key * 0x9E3779B1u) >> (32 - OVERFLOW_BITS);
}

// The entry holding key, or the empty entry where it would go.
inline uint32_t OverflowProbe(const MatchFinder& f, uint32_t key) {
    uint32_t i = OverflowHome(key);
    for (;;) {
        uint32_t k = f.overflow[i].key;
        if (k == key || k == 0) return i;
        i = (i + 1) & OVERFLOW_MASK;
    }
}

uint16_t OverflowFind(const MatchFinder& f, uint16_t q, uint8_t b) {
    uint32_t key = OverflowKey(q, b);
    const OverflowEdge& edge = f.overflow[OverflowProbe(f, key)];
    return edge.key == key ? edge.child : 0;
}

// Sets the child of (q, b), adding the entry when it is new.
void OverflowPut(MatchFinder& f, uint16_t q, uint8_t b, uint16_t child) {
    uint32_t key = OverflowKey(q, b);
    OverflowEdge& edge = f.overflow[OverflowProbe(f, key)];
    edge.key = key;
    edge.child = child;
    edge.home = static_cast<uint16_t>(OverflowHome(key));
}

// Empties the entry of (q, b). Later entries of the same run move back into
// the gap unless that would put them before the entry they hash to, so every
// key stays reachable from its home without gaps.
void OverflowRemove(MatchFinder& f, uint16_t q, uint8_t b) {
    uint32_t i = OverflowProbe(f, OverflowKey(q, b));
    for (uint32_t j = (i + 1) & OVERFLOW_MASK; f.overflow[j].key != 0;
         j = (j + 1) & OVERFLOW_MASK) {
        uint32_t home = f.overflow[j].home;
        if (((j - home) & OVERFLOW_MASK) >= ((j - i) & OVERFLOW_MASK)) {
            f.overflow[i] = f.overflow[j];
            i = j;
        }
    }
    f.overflow[i].key = 0;
}

// The places of n whose child hangs by byte b, one bit per place: at most
// one. The eight bytes are compared at once.
inline unsigned PlacesWithEdge(const InnerNode& n, uint8_t b) {
    // Byte k of the word is place k.
    uint64_t edges = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&edges, n.childEdge, sizeof edges);
    } else {
        for (int k = 0; k < 8; ++k) edges |= static_cast<uint64_t>(n.childEdge[k]) << (8 * k);
    }
    // Bytes equal to b become zero; their top bits are found exactly by the
    // usual test taken on seven-bit halves, so no borrow crosses from one byte
    // into the next. The multiply gathers the eight top bits into one byte.
    uint64_t x = edges ^ (0x0101010101010101u * b);
    uint64_t zero = ~(((x & 0x7F7F7F7F7F7F7F7Fu) + 0x7F7F7F7F7F7F7F7Fu) | x) & 0x8080808080808080u;
    unsigned places = static_cast<unsigned>((zero >> 7) * 0x0102040810204080u >> 56);
    return places & n.placesUsed;
}

// q's child for byte b; 0 when there is none. q is an inner node.
inline uint16_t InnerChildOf(const MatchFinder& f, uint16_t q, uint8_t b) {
    const InnerNode& n = f.inner[q];
    unsigned places = PlacesWithEdge(n, b);
    if (places != 0) return n.child[std::countr_zero(places)];
    return n.overflowCount != 0 ? OverflowFind(f, q, b) : 0;
}

// r becomes q's child for byte b.
inline void AddChild(MatchFinder& f, uint16_t q, uint8_t b, uint16_t r) {
    if (IsRoot(q)) {
        f.rootChild[RootKey(q, b)] = r;
        f.link[r] = NodeLink{q, b, ELSEWHERE};
        return;
    }
    InnerNode& n = f.inner[q];
    ++n.childCount;
    n.childXor ^= r;
    unsigned free = ~static_cast<unsigned>(n.placesUsed) & ((1u << INLINE_CHILDREN) - 1);
    if (free == 0) {
        f.link[r] = NodeLink{q, b, ELSEWHERE};
        ++n.overflowCount;
        OverflowPut(f, q, b, r);
        return;
    }
    int place = std::countr_zero(free);
    f.link[r] = NodeLink{q, b, static_cast<uint8_t>(place)};
    n.placesUsed = static_cast<uint8_t>(n.placesUsed | (1u << place));
    n.child[place] = r;
    n.childEdge[place] = b;
}

// x leaves its parent.
inline void RemoveChild(MatchFinder& f, uint16_t x) {
    NodeLink at = f.link[x];
    if (IsRoot(at.parent)) {
        f.rootChild[RootKey(at.parent, at.edge)] = 0;
        return;
    }
    InnerNode& n = f.inner[at.parent];
    --n.childCount;
    n.childXor ^= x;
    if (at.place == ELSEWHERE) {
        --n.overflowCount;
        OverflowRemove(f, at.parent, at.edge);
        return;
    }
    n.placesUsed = static_cast<uint8_t>(n.placesUsed & ~(1u << at.place));
}

// y takes x's place below x's parent, by the same byte.
inline void TakePlace(MatchFinder& f, uint16_t y, uint16_t x) {
    NodeLink at = f.link[x];
    f.link[y] = at;
    if (IsRoot(at.parent)) {
        f.rootChild[RootKey(at.parent, at.edge)] = y;
        return;
    }
    InnerNode& n = f.inner[at.parent];
    n.childXor ^= static_cast<uint16_t>(x ^ y);
    if (at.place == ELSEWHERE) {
        OverflowPut(f, at.parent, at.edge, y);
        return;
    }
    n.child[at.place] = y;
}

// The string at textPos agrees with the strings below old in their first
// matchLength bytes and differs in the next one, before old's depth: a new
// inner node takes old's place, with old and the new leaf below it.
inline void SplitNode(MatchFinder& f, uint16_t old, uint16_t pos, int32_t length, int start) {
    uint16_t node = f.freeNode;
    InnerNode& n = f.inner[node];
    f.freeNode = f.link[node].parent;
    TakePlace(f, node, old);
    n.childCount = 0;
    n.childXor = 0;
    n.placesUsed = 0;
    n.overflowCount = 0;
    n.depth = static_cast<uint8_t>(length);
    n.position = pos;
    const uint8_t* text = f.textBuffer;
    uint8_t oldByte = text[start + length];
    uint8_t newByte = text[pos + length];
    AddChild(f, node, oldByte, old);
    AddChild(f, node, newByte, pos);
}

}  // namespace

void InitMatchFinder(MatchFinder& f) {
    for (int root = ROOT_BASE; root < NODE_ARRAY_SIZE; ++root) {
        f.inner[root].depth = 1;
        f.inner[root].position = 0;
    }
    for (int leaf = ROOT_BASE; leaf < NODE_NUMBERS; ++leaf) f.link[leaf].parent = 0;
    f.freeNode = 1;
    for (uint16_t i = 1; i < INNER_NODE_LAST; ++i) f.link[i].parent = static_cast<uint16_t>(i + 1);
    f.link[INNER_NODE_LAST].parent = 0;
    std::memset(f.rootChild, 0, sizeof f.rootChild);
    std::memset(f.overflow, 0, sizeof f.overflow);
}

uint16_t FindChild(const MatchFinder& f, uint16_t q, uint8_t b) {
    return IsRoot(q) ? f.rootChild[RootKey(q, b)] : InnerChildOf(f, q, b);
}

void AttachChild(MatchFinder& f, uint16_t q, uint8_t b, uint16_t r) {
    AddChild(f, q, b, r);
}

inline void Insert(MatchFinder& f, const uint16_t pos) {
    const uint8_t* text = f.textBuffer;
    uint16_t q = 0;
    uint16_t r = 0;
    int32_t length = f.matchLength;
    if (length >= 4) {
        // The new string shares at least matchLength - 1 bytes with the string
        // after the previous match's start: climb from that leaf.
        --length;
        r = static_cast<uint16_t>((f.matchStart + 1) | WINDOW_SIZE);
        while (f.link[r].parent == 0) r = f.replacedBy[r - ROOT_BASE];
        q = f.link[r].parent;
        // Up while the node is at least as deep as the part known to agree:
        // mostly no step or one, the first taken without a branch. A root
        // (depth 1) always stops it.
        bool up = f.inner[q].depth >= length;
        uint16_t above = f.link[q].parent;
        r = up ? q : r;
        q = up ? above : q;
        while (f.inner[q].depth >= length) {
            r = q;
            q = f.link[q].parent;
        }
        // Hand pending positions one level further up, the first level again
        // without a branch; the first node not pending (unless a root) is
        // marked pending with the new position.
        uint16_t t = q;
        uint16_t held = f.inner[t].position;
        bool pending = (held & PENDING_FLAG) != 0;
        uint16_t next = f.link[t].parent;
        f.inner[t].position = pending ? pos : held;
        t = pending ? next : t;
        while (f.inner[t].position & PENDING_FLAG) {
            f.inner[t].position = pos;
            t = f.link[t].parent;
        }
        InnerOrSink(f, t).position = static_cast<uint16_t>(pos | PENDING_FLAG);
    } else {
        q = static_cast<uint16_t>(ROOT_BASE + text[pos]);
        uint8_t b = text[pos + 1];
        r = f.rootChild[RootKey(q, b)];
        if (r == 0) {
            AddChild(f, q, b, pos);
            f.matchLength = 1;
            return;
        }
        length = 2;
    }

    for (;;) {
        // A leaf agrees with the new string for up to 256 bytes from its own
        // position; an inner node for its depth, from its recent position.
        bool leaf = r >= ROOT_BASE;
        const InnerNode& n = f.inner[leaf ? SINK_NODE : r];
        int32_t limit = leaf ? MAX_MATCH : n.depth;
        int start = leaf ? r : n.position & 0x7FFF;
        int matchStart = BufferIndex(start, pos);
        int32_t agreed = AgreeUpTo(text + pos, text + matchStart, length, limit);
        f.matchStart = static_cast<int16_t>(matchStart);
        f.matchLength = agreed;
        if (agreed < limit) {
            SplitNode(f, r, pos, agreed, matchStart);
            return;
        }
        length = agreed;
        if (length >= MAX_MATCH) break;
        f.inner[r].position = pos;
        q = r;
        uint8_t b = text[pos + length];
        r = InnerChildOf(f, q, b);
        if (r == 0) {
            AddChild(f, q, b, pos);
            return;
        }
        ++length;
    }

    // Leaf r agrees with the new string in all 256 bytes: the new leaf takes
    // its place, and the old one points at it for later climbs.
    TakePlace(f, pos, r);
    f.link[r].parent = 0;
    f.replacedBy[r - ROOT_BASE] = pos;
}

inline void Delete(MatchFinder& f, const uint16_t leaf) {
    uint16_t r = f.link[leaf].parent;
    if (r == 0) return;
    RemoveChild(f, leaf);
    f.link[leaf].parent = 0;
    InnerNode& gone = InnerOrSink(f, r);
    if (IsRoot(r) || gone.childCount > 1) return;

    // r keeps one child and goes away; its position is passed upward first,
    // the first level without a branch.
    int newest = BufferIndex(gone.position & 0x7FFF, leaf);
    uint16_t q = f.link[r].parent;
    uint16_t held = f.inner[q].position;
    bool pending = (held & PENDING_FLAG) != 0;
    int u = BufferIndex(held & 0x7FFF, leaf);
    int raised = u > newest ? u : newest;
    newest = pending ? raised : newest;
    f.inner[q].position = pending ? static_cast<uint16_t>(newest | WINDOW_SIZE) : held;
    uint16_t next = f.link[q].parent;
    q = pending ? next : q;
    while (f.inner[q].position & PENDING_FLAG) {
        u = BufferIndex(f.inner[q].position & 0x7FFF, leaf);
        if (u > newest) newest = u;
        f.inner[q].position = static_cast<uint16_t>(newest | WINDOW_SIZE);
        q = f.link[q].parent;
    }
    InnerNode& top = InnerOrSink(f, q);
    u = BufferIndex(top.position, leaf);
    if (u > newest) newest = u;
    top.position = static_cast<uint16_t>(newest | WINDOW_SIZE | PENDING_FLAG);

    uint16_t child = gone.childXor;
    // A child r kept in the overflow table leaves it with r.
    if (f.link[child].place == ELSEWHERE) OverflowRemove(f, r, f.link[child].edge);
    TakePlace(f, child, r);
    f.link[r].parent = f.freeNode;
    f.freeNode = r;
}

void InsertNode(MatchFinder& f) {
    Insert(f, f.textPos);
}

void DeleteNode(MatchFinder& f) {
    Delete(f, f.textPos);
}

inline void Advance(MatchFinder& f) {
    --f.remaining;
    ++f.textPos;
    if (f.textPos == 2 * WINDOW_SIZE) [[unlikely]] {
        // Slide: the window and look-ahead move down, new source fills the top.
        std::memmove(f.textBuffer, f.textBuffer + WINDOW_SIZE, TEXT_BUFFER_SIZE - WINDOW_SIZE);
        uint32_t got = f.source.read(f.source.context,
                                     f.textBuffer + (TEXT_BUFFER_SIZE - WINDOW_SIZE), WINDOW_SIZE);
        f.bytesRead += got;
        f.remaining += static_cast<int32_t>(got);
        f.textPos = WINDOW_SIZE;
    }
    Delete(f, f.textPos);
    Insert(f, f.textPos);
}

void AdvancePosition(MatchFinder& f) {
    Advance(f);
}

void AdvancePositions(MatchFinder& f, int32_t count) {
    for (int32_t n = 0; n < count; ++n) Advance(f);
}

void StartMatchFinder(MatchFinder& f, const ByteSource& source) {
    std::memset(f.textBuffer, 0, sizeof f.textBuffer);
    InitMatchFinder(f);
    f.source = source;
    uint32_t got = source.read(source.context, f.textBuffer + WINDOW_SIZE, FIRST_READ_SIZE);
    f.bytesRead = got;
    f.remaining = static_cast<int32_t>(got);
    f.matchLength = 0;
    f.textPos = WINDOW_SIZE;
    Insert(f, f.textPos);
}

}  // namespace arq
