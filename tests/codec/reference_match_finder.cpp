// The reference match finder, step for step the first implementation: only
// its storage became an object and its source a string.
#include "reference_match_finder.h"

#include <cstring>

namespace arq::testing {
namespace {

// Flag bit in nodePosition, whose positions stay below 8192: a node carrying it passes its next
// position update on to its parent.
constexpr uint16_t PENDING = 0x8000;

// Stored positions lie in 4096 to 8191. One at or above textPos dates from before the last buffer
// move, so its text now sits 4096 lower: with textPos 5000, 6000 means index 1904, while 4500
// stays.
int BufferIndex(const ReferenceFinder& f, int stored) {
    return stored >= f.textPos ? stored - 4096 : stored;
}

// Different pairs can share a slot (q 1 with b 1, q 9 with b 0), but one q never does for two
// bytes, so comparing parents is enough to tell children apart.
uint16_t HashSlot(uint16_t q, uint8_t b) {
    return static_cast<uint16_t>(q + 8 * b + ReferenceFinder::HASH_BASE);
}

void Unlink(ReferenceFinder& f, uint16_t node) {
    uint16_t before = f.prevLink[node];
    uint16_t after = f.nextLink[node];
    f.nextLink[before] = after;
    f.prevLink[after] = before;
}

void TakePlace(ReferenceFinder& f, uint16_t replacement, uint16_t node) {
    uint16_t before = f.prevLink[node];
    uint16_t after = f.nextLink[node];
    f.prevLink[replacement] = before;
    f.nextLink[before] = replacement;
    f.nextLink[replacement] = after;
    f.prevLink[after] = replacement;
}

uint16_t FindChild(ReferenceFinder& f, uint16_t q, uint8_t b) {
    uint16_t r = f.nextLink[HashSlot(q, b)];
    // Node 0 ends each list; making it a child of q stops the loop there and returns 0 for no
    // child.
    f.parent[0] = q;
    while (f.parent[r] != q) r = f.nextLink[r];
    return r;
}

void AttachChild(ReferenceFinder& f, uint16_t q, uint8_t b, uint16_t r) {
    uint16_t h = HashSlot(q, b);
    uint16_t t = f.nextLink[h];
    f.nextLink[h] = r;
    f.nextLink[r] = t;
    f.prevLink[t] = r;
    f.prevLink[r] = h;
    f.parent[r] = q;
    // With 256 children the count wraps to 0, and the next decrement gives 255, as it should.
    ++f.childCount[q];
}

void SplitNode(ReferenceFinder& f, uint16_t old) {
    uint16_t node = f.freeNode;
    f.freeNode = f.nextLink[node];
    f.childCount[node] = 0;
    // The new node must copy old's links and parent before AttachChild overwrites them.
    TakePlace(f, node, old);
    f.parent[node] = f.parent[old];
    f.nodeDepth[node] = static_cast<uint8_t>(f.matchLength);
    f.nodePosition[node] = f.textPos;
    AttachChild(f, node, f.textBuffer[f.matchStart + f.matchLength], old);
    AttachChild(f, node, f.textBuffer[f.textPos + f.matchLength], f.textPos);
}

void InsertNode(ReferenceFinder& f) {
    const uint8_t* text = f.textBuffer;
    uint16_t q = 0;
    uint16_t r = 0;
    if (f.matchLength >= 4) {
        // The string one further on repeats all but the first matched byte, so the search starts
        // at that leaf instead of a root.
        --f.matchLength;
        // A replaced leaf has parent 0 and its nextLink leads to the newer leaf.
        r = static_cast<uint16_t>((f.matchStart + 1) | 4096);
        while (f.parent[r] == 0) r = f.nextLink[r];
        q = f.parent[r];
        // Roots have depth 1, which ends the climb. Their numbers are also leaf numbers, so
        // parent[root] would belong to a leaf.
        while (f.nodeDepth[q] >= f.matchLength) {
            r = q;
            q = f.parent[q];
        }
        uint16_t t = q;
        // Flagged ancestors take the new position and lose the flag; the first unflagged one gains
        // it, unless it is a root.
        while (f.nodePosition[t] & PENDING) {
            f.nodePosition[t] = f.textPos;
            t = f.parent[t];
        }
        if (t < 4096) f.nodePosition[t] = static_cast<uint16_t>(f.textPos | PENDING);
    } else {
        q = static_cast<uint16_t>(4096 + text[f.textPos]);
        uint8_t b = text[f.textPos + 1];
        r = FindChild(f, q, b);
        if (r == 0) {
            AttachChild(f, q, b, f.textPos);
            f.matchLength = 1;
            return;
        }
        f.matchLength = 2;
    }
    for (;;) {
        int32_t limit = 0;
        int start = 0;
        if (r >= 4096) {
            limit = 256;
            start = r;
        } else {
            limit = f.nodeDepth[r];
            start = f.nodePosition[r] & 0x7FFF;
        }
        f.matchStart = static_cast<int16_t>(BufferIndex(f, start));
        while (f.matchLength < limit) {
            if (text[f.textPos + f.matchLength] != text[f.matchStart + f.matchLength]) {
                SplitNode(f, r);
                return;
            }
            ++f.matchLength;
        }
        if (f.matchLength >= 256) break;
        f.nodePosition[r] = f.textPos;
        q = r;
        uint8_t b = text[f.textPos + f.matchLength];
        r = FindChild(f, q, b);
        if (r == 0) {
            AttachChild(f, q, b, f.textPos);
            return;
        }
        ++f.matchLength;
    }
    // All 256 bytes match, so the new leaf replaces r, whose links must be read before nextLink
    // becomes the forward link.
    TakePlace(f, f.textPos, r);
    f.parent[f.textPos] = q;
    f.parent[r] = 0;
    f.nextLink[r] = f.textPos;
}

void DeleteNode(ReferenceFinder& f) {
    uint16_t leaf = f.textPos;
    if (f.parent[leaf] == 0) return;
    Unlink(f, leaf);
    uint16_t r = f.parent[leaf];
    f.parent[leaf] = 0;
    if (r >= 4096) return;
    if (--f.childCount[r] > 1) return;
    // One child remains, so r is dissolved. Its own position t is kept for finding that child,
    // while newest may grow on the way up.
    int t = BufferIndex(f, f.nodePosition[r] & 0x7FFF);
    int newest = t;
    uint16_t q = f.parent[r];
    while (f.nodePosition[q] & PENDING) {
        int u = BufferIndex(f, f.nodePosition[q] & 0x7FFF);
        if (u > newest) newest = u;
        // Setting bit 4096 turns a buffer index back into a stored position: 1904 becomes 6000.
        f.nodePosition[q] = static_cast<uint16_t>(newest | 4096);
        q = f.parent[q];
    }
    if (q < 4096) {
        int u = BufferIndex(f, f.nodePosition[q]);
        if (u > newest) newest = u;
        f.nodePosition[q] = static_cast<uint16_t>(newest | 4096 | PENDING);
    }
    uint16_t child = FindChild(f, r, f.textBuffer[t + f.nodeDepth[r]]);
    Unlink(f, child);
    TakePlace(f, child, r);
    f.parent[child] = f.parent[r];
    f.parent[r] = 0;
    f.nextLink[r] = f.freeNode;
    f.freeNode = r;
}

size_t ReadInto(ReferenceFinder& f, uint8_t* to, size_t count) {
    size_t left = f.source->size() - f.read;
    size_t n = count < left ? count : left;
    std::memcpy(to, f.source->data() + f.read, n);
    f.read += n;
    return n;
}

}  // namespace

void ReferenceStart(ReferenceFinder& f, const std::string& source) {
    std::memset(&f, 0, sizeof f);
    for (int root = 4096; root < 4352; ++root) f.nodeDepth[root] = 1;
    f.freeNode = 1;
    // The list ends at node 4095, whose link stays 0.
    for (uint16_t i = 1; i < 4095; ++i) f.nextLink[i] = static_cast<uint16_t>(i + 1);
    f.source = &source;
    f.remaining = static_cast<int32_t>(ReadInto(f, f.textBuffer + 4096, 4352));
    f.matchLength = 0;
    f.textPos = 4096;
    InsertNode(f);
}

void ReferenceAdvance(ReferenceFinder& f) {
    --f.remaining;
    ++f.textPos;
    if (f.textPos == 8192) {
        // The ranges overlap in 256 bytes, hence memmove. Leaf numbers stay valid because
        // BufferIndex allows for the move.
        std::memmove(f.textBuffer, f.textBuffer + 4096, 4352);
        f.remaining += static_cast<int32_t>(ReadInto(f, f.textBuffer + 4352, 4096));
        f.textPos = 4096;
    }
    // The leaf from 4096 positions ago has the same number and must leave the tree before its
    // links are reused.
    DeleteNode(f);
    InsertNode(f);
}

}  // namespace arq::testing
