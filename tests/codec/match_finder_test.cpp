// The match finder: its seven blocks, the child lists behind the hash slots,
// and, driven over whole sources with many buffer moves, the longest match at
// every position and the shape of the tree it keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/support/internal_access.h"
#include "tests/support/temp_dir.h"

namespace arq {
namespace {

constexpr size_t BLOCK_SIZES[7] = {8448, 4352, 4352, 8704, 16384, 16384, 29168};

// Which of the seven blocks are held, in allocation order.
std::vector<bool> BlocksHeld() {
    const MatchFinder& f = Finder();
    return {f.textBuffer != nullptr,   f.nodeDepth != nullptr, f.childCount != nullptr,
            f.nodePosition != nullptr, f.parent != nullptr,    f.prevLink != nullptr,
            f.nextLink != nullptr};
}

// Seven blocks of the fixed sizes, 87792 bytes, all given back on release; a
// second allocation while held takes nothing.
TEST(MatchFinder, AllocatesSevenBlocksAndReleasesThem) {
    long blocksBefore = MemLiveBlocks();
    size_t bytesBefore = MemLiveBytes();
    ASSERT_EQ(AllocateMatchFinder(), ARQ_OK);
    EXPECT_EQ(MemLiveBlocks() - blocksBefore, 7);
    EXPECT_EQ(MemLiveBytes() - bytesBefore, 87792u);
    long count = MemAllocCount();
    EXPECT_EQ(AllocateMatchFinder(), ARQ_OK);
    EXPECT_EQ(MemAllocCount(), count);
    ReleaseMatchFinder();
    EXPECT_EQ(MemLiveBlocks(), blocksBefore);
    EXPECT_EQ(MemLiveBytes(), bytesBefore);
    EXPECT_EQ(BlocksHeld(), std::vector<bool>(7, false));
}

// The blocks are asked for in their fixed order and sizes; when one is
// refused the others are still taken, the result is ARQ_NO_MEMORY, and the
// release gives back what was had.
TEST(MatchFinder, TriesEveryBlockWhenOneIsRefused) {
    for (int refused = 0; refused < 7; ++refused) {
        SCOPED_TRACE(refused);
        long blocksBefore = MemLiveBlocks();
        size_t bytesBefore = MemLiveBytes();
        MemFailAfter(refused);
        EXPECT_EQ(AllocateMatchFinder(), ARQ_NO_MEMORY);
        MemFailAfter(-1);
        std::vector<bool> expected(7, true);
        expected[refused] = false;
        EXPECT_EQ(BlocksHeld(), expected);
        EXPECT_EQ(MemLiveBytes() - bytesBefore, 87792u - BLOCK_SIZES[refused]);
        ReleaseMatchFinder();
        EXPECT_EQ(MemLiveBlocks(), blocksBefore);
    }
}

// Every allocation starts the text buffer from zeros, whatever the memory held.
TEST(MatchFinder, StartsTheTextBufferFromZeros) {
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(AllocateMatchFinder(), ARQ_OK);
        uint8_t* text = Finder().textBuffer;
        EXPECT_TRUE(std::all_of(text, text + TEXT_BUFFER_SIZE, [](uint8_t b) { return b == 0; }));
        std::fill(text, text + TEXT_BUFFER_SIZE, 0xA5);
        ReleaseMatchFinder();
    }
}

// Children of different nodes that share a hash slot are told apart by
// their parent; a node has no child for a byte until one is attached.
TEST(MatchFinder, FindsChildrenThroughSharedHashSlots) {
    ASSERT_EQ(AllocateMatchFinder(), ARQ_OK);
    InitMatchFinder();
    // 4096 + 8 x 1 and 4104 + 8 x 0 hash to the same slot.
    const uint16_t rootA = ROOT_BASE, rootB = ROOT_BASE + 8;
    EXPECT_EQ(FindChild(rootA, 1), 0);
    // The finder never clears or reads a root's count, so the test starts it.
    Finder().childCount[rootA] = Finder().childCount[rootB] = 0;
    AttachChild(rootA, 1, 5000);
    AttachChild(rootB, 0, 6000);
    AttachChild(rootA, 2, 7000);
    EXPECT_EQ(FindChild(rootA, 1), 5000);
    EXPECT_EQ(FindChild(rootB, 0), 6000);
    EXPECT_EQ(FindChild(rootA, 2), 7000);
    EXPECT_EQ(FindChild(rootB, 1), 0);
    EXPECT_EQ(FindChild(rootA, 0), 0);
    EXPECT_EQ(Finder().childCount[rootA], 2);
    EXPECT_EQ(Finder().childCount[rootB], 1);
    ReleaseMatchFinder();
}

struct Step {
    size_t at;             // source offset of the string inserted
    int32_t length;        // matchLength afterwards
    size_t from;           // source offset where the match begins
    bool climbedReplaced;  // the insertion started from a replaced leaf
};

// Drives the finder over source as the compressor does, without cutting
// matches to the bytes left, recording the match found at every position.
// check runs after some steps to look at the tree.
template <typename Check>
std::vector<Step> Drive(const std::string& source, Check check) {
    testing::TempDir dir;
    dir.Write("source.bin", source);
    int16_t in = FileOpen("source.bin", OPEN_READ);
    EXPECT_GE(in, 0);
    Codec().inputHandle = in;
    Codec().originalCount = 0;
    std::vector<Step> steps;
    EXPECT_EQ(AllocateMatchFinder(), ARQ_OK);
    MatchFinder& f = Finder();
    InitMatchFinder();
    f.remaining = FileRead(in, f.textBuffer + WINDOW_SIZE, FIRST_READ_SIZE);
    f.matchLength = 0;
    f.textPos = WINDOW_SIZE;
    InsertNode();
    size_t at = 0;
    auto record = [&](bool climbed) {
        size_t from = at - static_cast<size_t>(f.textPos - f.matchStart);
        steps.push_back({at, f.matchLength, from, climbed});
    };
    record(false);
    while (f.remaining > 1) {
        bool climbed = false;
        if (f.matchLength >= 4) climbed = f.parent[(f.matchStart + 1) | WINDOW_SIZE] == 0;
        AdvancePosition();
        ++at;
        record(climbed);
        if (at % 997 == 0) check(at);
    }
    ReleaseMatchFinder();
    FileClose(in);
    return steps;
}

// Longest common beginning of the strings at a and b, at most 256 bytes.
int32_t Common(const std::string& s, size_t a, size_t b) {
    const char* text = s.data();
    size_t limit = std::min<size_t>(MAX_MATCH, s.size() - b);
    size_t n = 0;
    while (n < limit && text[a + n] == text[b + n]) ++n;
    return static_cast<int32_t>(n);
}

// Every match found is the longest among the 4095 strings before it, lies
// inside the window and really repeats the bytes.
void ExpectLongestMatches(const std::string& source, const std::vector<Step>& steps) {
    // Earlier positions by their first two bytes, so each search looks only
    // at strings that can match at least two bytes.
    std::vector<std::vector<size_t>> byPair(65536);
    auto pair = [&](size_t i) {
        return static_cast<uint8_t>(source[i]) << 8 | static_cast<uint8_t>(source[i + 1]);
    };
    size_t listed = 0;
    int mismatches = 0;
    for (const Step& s : steps) {
        if (s.at + MAX_MATCH > source.size()) break;  // compared bytes past the end
        for (; listed < s.at; ++listed) byPair[pair(listed)].push_back(listed);
        int32_t best = 0;
        const std::vector<size_t>& candidates = byPair[pair(s.at)];
        for (auto j = candidates.rbegin(); j != candidates.rend() && *j + 4095 >= s.at; ++j) {
            best = std::max(best, Common(source, *j, s.at));
            if (best == MAX_MATCH) break;
        }
        if (s.length != std::max(best, 1)) {
            if (++mismatches < 5)
                ADD_FAILURE() << "at " << s.at << " found " << s.length << ", longest " << best;
            continue;
        }
        if (s.length < 2) continue;
        if (s.from >= s.at || s.at - s.from > 4096 ||
            source.compare(s.from, s.length, source, s.at, s.length) != 0) {
            if (++mismatches < 5)
                ADD_FAILURE() << "at " << s.at << " the match from " << s.from << " is wrong";
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// The tree's shape: the inner nodes not on the free list are in the tree,
// each with at least two children that it counts right, and every node in
// the tree hangs from an inner node or a root in use.
void ExpectSoundTree(size_t at) {
    const MatchFinder& f = Finder();
    std::vector<bool> isFree(INNER_NODE_LAST + 1, false);
    int free = 0;
    for (uint16_t node = f.freeNode; node != 0 && free <= INNER_NODE_LAST;
         node = f.nextLink[node]) {
        isFree[node] = true;
        ++free;
    }
    ASSERT_LE(free, INNER_NODE_LAST) << "the free list runs in a circle";
    // Unused inner nodes hold stale entries; only those in use count.
    std::vector<int> children(NODE_ARRAY_SIZE, 0);
    for (int node = 1; node < PARENT_ARRAY_SIZE; ++node) {
        if ((node <= INNER_NODE_LAST && isFree[node]) || f.parent[node] == 0) continue;
        uint16_t up = f.parent[node];
        ASSERT_LT(up, NODE_ARRAY_SIZE) << "node " << node << " at " << at;
        ASSERT_FALSE(up <= INNER_NODE_LAST && isFree[up])
            << "node " << node << " hangs from a free node";
        ++children[up];
    }
    for (int node = 1; node <= INNER_NODE_LAST; ++node) {
        if (isFree[node]) continue;
        ASSERT_NE(f.parent[node], 0) << "inner node " << node << " is neither free nor in the tree";
        EXPECT_GE(children[node], 2) << "inner node " << node << " at " << at;
        EXPECT_EQ(f.childCount[node], children[node]) << "inner node " << node << " at " << at;
    }
}

// Four letters with copies from 1000 back at every multiple of 1500: many
// splits and removals, matches of 256 bytes, and several buffer moves.
std::string SmallAlphabetWithCopies(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < size) {
        if (text.size() % 1500 == 0 && text.size() >= 1000) {
            text += text.substr(text.size() - 1000, 300);
        } else {
            text.push_back("ACGT"[random() % 4]);
        }
    }
    text.resize(size);
    return text;
}

// Over sources with several moves of the buffer every match is the longest
// and the tree stays sound.
TEST(MatchFinder, FindsTheLongestMatchEverywhere) {
    const std::string sources[] = {
        SmallAlphabetWithCopies(10000, 1),
        std::string(9000, 'x') + SmallAlphabetWithCopies(3000, 2),
    };
    for (const std::string& source : sources) {
        std::vector<Step> steps = Drive(source, ExpectSoundTree);
        ExpectLongestMatches(source, steps);
    }
}

// A leaf whose 256 bytes recur is replaced by the newer one; a later search
// that starts from the old leaf follows its forward link and still finds the
// longest match.
TEST(MatchFinder, ReplacedLeavesLeadToTheirSuccessors) {
    std::string source;
    std::mt19937 random(3);
    std::string block;
    for (int i = 0; i < 700; ++i) block.push_back("AB"[random() % 2]);
    source = block + block.substr(0, 400) + block + block.substr(100, 500) + block;
    std::vector<Step> steps = Drive(source, [](size_t) {});
    ExpectLongestMatches(source, steps);
    size_t climbed =
        std::count_if(steps.begin(), steps.end(), [](const Step& s) { return s.climbedReplaced; });
    EXPECT_GT(climbed, 0u) << "the source must make a search start from a replaced leaf";
}

}  // namespace
}  // namespace arq
