// The match finder's tree and its upkeep while the window slides. Leaf p is
// the string at text position p (4096..8191, reused every 4096 positions);
// stored positions are never rewritten when the buffer moves down, so a
// position at or above textPos is read as 4096 lower. Inner nodes remember a
// recent position of a string below them and pass it upward lazily.
#include "codec/encode/match_finder.h"

#include <cstring>

#include "base/file_table.h"
#include "base/mem.h"
#include "base/state_reset.h"
#include "codec/common/codec_state.h"

namespace arq {
namespace {

constinit MatchFinder finder = {};

void ResetMatchFinder() {
    ReleaseMatchFinder();
    finder = MatchFinder{};
}

const bool registered = RegisterReset(ResetMatchFinder);

template <typename T>
T* Take(size_t entries) {
    return static_cast<T*>(MemAlloc(entries * sizeof(T)));
}

template <typename T>
void Drop(T*& block) {
    MemFree(block);
    block = nullptr;
}

// A stored position in buffer coordinates: positions from before the last
// move of the buffer lie 4096 lower now.
int BufferIndex(int stored) {
    return stored >= finder.textPos ? stored - WINDOW_SIZE : stored;
}

uint16_t HashSlot(uint16_t q, uint8_t b) {
    return static_cast<uint16_t>(q + 8 * b + HASH_BASE);
}

// Takes node out of its child list.
void Unlink(uint16_t node) {
    uint16_t before = finder.prevLink[node];
    uint16_t after = finder.nextLink[node];
    finder.nextLink[before] = after;
    finder.prevLink[after] = before;
}

// Puts replacement where node stands in node's child list.
void TakePlace(uint16_t replacement, uint16_t node) {
    uint16_t before = finder.prevLink[node];
    uint16_t after = finder.nextLink[node];
    finder.prevLink[replacement] = before;
    finder.nextLink[before] = replacement;
    finder.nextLink[replacement] = after;
    finder.prevLink[after] = replacement;
}

}  // namespace

MatchFinder& Finder() {
    return finder;
}

int16_t AllocateMatchFinder() {
    if (finder.nextLink != nullptr) return ARQ_OK;
    // Each block is asked for even after one was refused.
    finder.textBuffer = Take<uint8_t>(TEXT_BUFFER_SIZE);
    finder.nodeDepth = Take<uint8_t>(NODE_ARRAY_SIZE);
    finder.childCount = Take<uint8_t>(NODE_ARRAY_SIZE);
    finder.nodePosition = Take<uint16_t>(NODE_ARRAY_SIZE);
    finder.parent = Take<uint16_t>(PARENT_ARRAY_SIZE);
    finder.prevLink = Take<uint16_t>(PARENT_ARRAY_SIZE);
    finder.nextLink = Take<uint16_t>(NEXT_LINK_SIZE);
    if (finder.textBuffer == nullptr || finder.nodeDepth == nullptr ||
        finder.childCount == nullptr || finder.nodePosition == nullptr ||
        finder.parent == nullptr || finder.prevLink == nullptr || finder.nextLink == nullptr)
        return ARQ_NO_MEMORY;
    // Near the end of a source the search compares bytes past the last one
    // read; starting from zeros makes the stream depend on the source alone.
    std::memset(finder.textBuffer, 0, TEXT_BUFFER_SIZE);
    return ARQ_OK;
}

void ReleaseMatchFinder() {
    Drop(finder.textBuffer);
    Drop(finder.nodeDepth);
    Drop(finder.childCount);
    Drop(finder.nodePosition);
    Drop(finder.parent);
    Drop(finder.prevLink);
    Drop(finder.nextLink);
}

void InitMatchFinder() {
    for (int root = ROOT_BASE; root < NODE_ARRAY_SIZE; ++root) {
        finder.nodeDepth[root] = 1;
        finder.nodePosition[root] = 0;
    }
    for (int leaf = WINDOW_SIZE; leaf < PARENT_ARRAY_SIZE; ++leaf) finder.parent[leaf] = 0;
    finder.freeNode = 1;
    for (uint16_t i = 1; i < INNER_NODE_LAST; ++i)
        finder.nextLink[i] = static_cast<uint16_t>(i + 1);
    finder.nextLink[INNER_NODE_LAST] = 0;
    for (int slot = HASH_BASE; slot < NEXT_LINK_SIZE; ++slot) finder.nextLink[slot] = 0;
}

uint16_t FindChild(uint16_t q, uint8_t b) {
    uint16_t r = finder.nextLink[HashSlot(q, b)];
    finder.parent[0] = q;  // sentinel: the end of the list stops the walk
    while (finder.parent[r] != q) r = finder.nextLink[r];
    return r;
}

void AttachChild(uint16_t q, uint8_t b, uint16_t r) {
    uint16_t h = HashSlot(q, b);
    uint16_t t = finder.nextLink[h];
    finder.nextLink[h] = r;
    finder.nextLink[r] = t;
    finder.prevLink[t] = r;
    finder.prevLink[r] = h;
    finder.parent[r] = q;
    ++finder.childCount[q];
}

void SplitNode(uint16_t old) {
    uint16_t node = finder.freeNode;
    finder.freeNode = finder.nextLink[node];
    finder.childCount[node] = 0;
    TakePlace(node, old);
    finder.parent[node] = finder.parent[old];
    finder.nodeDepth[node] = static_cast<uint8_t>(finder.matchLength);
    finder.nodePosition[node] = finder.textPos;
    AttachChild(node, finder.textBuffer[finder.matchStart + finder.matchLength], old);
    AttachChild(node, finder.textBuffer[finder.textPos + finder.matchLength], finder.textPos);
}

void InsertNode() {
    const uint8_t* text = finder.textBuffer;
    uint16_t q = 0;
    uint16_t r = 0;
    if (finder.matchLength >= 4) {
        // The new string shares at least matchLength - 1 bytes with the string
        // after the previous match's start: climb from that leaf.
        --finder.matchLength;
        r = static_cast<uint16_t>((finder.matchStart + 1) | WINDOW_SIZE);
        while (finder.parent[r] == 0) r = finder.nextLink[r];  // replaced leaves lead on
        q = finder.parent[r];
        while (finder.nodeDepth[q] >= finder.matchLength) {
            r = q;
            q = finder.parent[q];
        }
        // Hand pending positions one level further up.
        uint16_t t = q;
        while (finder.nodePosition[t] & PENDING_FLAG) {
            finder.nodePosition[t] = finder.textPos;
            t = finder.parent[t];
        }
        if (t < ROOT_BASE)
            finder.nodePosition[t] = static_cast<uint16_t>(finder.textPos | PENDING_FLAG);
    } else {
        q = static_cast<uint16_t>(ROOT_BASE + text[finder.textPos]);
        uint8_t b = text[finder.textPos + 1];
        r = FindChild(q, b);
        if (r == 0) {
            AttachChild(q, b, finder.textPos);
            finder.matchLength = 1;
            return;
        }
        finder.matchLength = 2;
    }

    for (;;) {
        int32_t limit = 0;
        int start = 0;
        if (r >= ROOT_BASE) {
            limit = MAX_MATCH;
            start = r;
        } else {
            limit = finder.nodeDepth[r];
            start = finder.nodePosition[r] & 0x7FFF;
        }
        finder.matchStart = static_cast<int16_t>(BufferIndex(start));
        while (finder.matchLength < limit) {
            if (text[finder.textPos + finder.matchLength] !=
                text[finder.matchStart + finder.matchLength]) {
                SplitNode(r);
                return;
            }
            ++finder.matchLength;
        }
        if (finder.matchLength >= MAX_MATCH) break;
        finder.nodePosition[r] = finder.textPos;
        q = r;
        uint8_t b = text[finder.textPos + finder.matchLength];
        r = FindChild(q, b);
        if (r == 0) {
            AttachChild(q, b, finder.textPos);
            return;
        }
        ++finder.matchLength;
    }

    // Leaf r agrees with the new string in all 256 bytes: the new leaf takes
    // its place, and the old one points at it for later climbs.
    TakePlace(finder.textPos, r);
    finder.parent[finder.textPos] = q;
    finder.parent[r] = 0;
    finder.nextLink[r] = finder.textPos;
}

void DeleteNode() {
    uint16_t leaf = finder.textPos;
    if (finder.parent[leaf] == 0) return;
    Unlink(leaf);
    uint16_t r = finder.parent[leaf];
    finder.parent[leaf] = 0;
    if (r >= ROOT_BASE) return;
    if (--finder.childCount[r] > 1) return;

    // r keeps one child and goes away; its position is passed upward first.
    int t = BufferIndex(finder.nodePosition[r] & 0x7FFF);
    int newest = t;
    uint16_t q = finder.parent[r];
    while (finder.nodePosition[q] & PENDING_FLAG) {
        int u = BufferIndex(finder.nodePosition[q] & 0x7FFF);
        if (u > newest) newest = u;
        finder.nodePosition[q] = static_cast<uint16_t>(newest | WINDOW_SIZE);
        q = finder.parent[q];
    }
    if (q < ROOT_BASE) {
        int u = BufferIndex(finder.nodePosition[q]);
        if (u > newest) newest = u;
        finder.nodePosition[q] = static_cast<uint16_t>(newest | WINDOW_SIZE | PENDING_FLAG);
    }

    uint16_t child = FindChild(r, finder.textBuffer[t + finder.nodeDepth[r]]);
    Unlink(child);
    TakePlace(child, r);
    finder.parent[child] = finder.parent[r];
    finder.parent[r] = 0;
    finder.nextLink[r] = finder.freeNode;
    finder.freeNode = r;
}

void AdvancePosition() {
    --finder.remaining;
    ++finder.textPos;
    if (finder.textPos == 2 * WINDOW_SIZE) {
        // Slide: the window and look-ahead move down, new source fills the top.
        std::memmove(finder.textBuffer, finder.textBuffer + WINDOW_SIZE,
                     TEXT_BUFFER_SIZE - WINDOW_SIZE);
        uint16_t got = FileRead(Codec().inputHandle,
                                finder.textBuffer + (TEXT_BUFFER_SIZE - WINDOW_SIZE), WINDOW_SIZE);
        Codec().originalCount += got;
        finder.remaining += got;
        finder.textPos = WINDOW_SIZE;
    }
    DeleteNode();
    InsertNode();
}

}  // namespace arq
