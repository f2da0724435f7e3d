// The match finder: children found by their byte however many a node has,
// and, driven over whole sources with many buffer moves, the longest match at
// every position, the shape of the tree it keeps, and agreement position by
// position with the reference finder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/codec/codec_test_util.h"
#include "tests/codec/reference_match_finder.h"
#include "tests/support/internal_access.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"

namespace arq {
namespace {

using testing::RandomBytes;

std::unique_ptr<MatchFinder> NewFinder() {
    auto f = std::make_unique<MatchFinder>();
    InitMatchFinder(*f);
    return f;
}

// A node finds each child by its byte, the first seven kept in its record and
// the rest in the overflow table, and a root finds its children by the second
// byte; bytes without a child give none, and children of different nodes for
// the same byte are told apart.
TEST(MatchFinder, FindsChildrenByTheirByte) {
    auto f = NewFinder();
    const uint16_t roots[] = {ROOT_BASE, ROOT_BASE + 255};
    const uint16_t inners[] = {5, 6};
    uint16_t nextLeaf = ROOT_BASE;
    for (uint16_t node : {inners[0], inners[1]}) {
        f->inner[node].childCount = 0;
        f->inner[node].childXor = 0;
        f->inner[node].placesUsed = 0;
        f->inner[node].overflowCount = 0;
    }
    // Every third byte value gets a child under each node: 86 children, most
    // of them beyond the seven a record keeps.
    for (uint16_t node : {roots[0], roots[1], inners[0], inners[1]})
        for (int b = 0; b < 256; b += 3) AttachChild(*f, node, static_cast<uint8_t>(b), nextLeaf++);
    uint16_t expected = ROOT_BASE;
    for (uint16_t node : {roots[0], roots[1], inners[0], inners[1]}) {
        SCOPED_TRACE(node);
        for (int b = 0; b < 256; ++b) {
            if (b % 3 == 0) {
                EXPECT_EQ(FindChild(*f, node, static_cast<uint8_t>(b)), expected++) << b;
            } else {
                EXPECT_EQ(FindChild(*f, node, static_cast<uint8_t>(b)), 0) << b;
            }
        }
    }
    EXPECT_EQ(f->inner[inners[0]].childCount, 86);
    EXPECT_EQ(f->inner[inners[0]].overflowCount, 86 - INLINE_CHILDREN);
}

struct Step {
    size_t at;             // source offset of the string inserted
    int32_t length;        // matchLength afterwards
    size_t from;           // source offset where the match begins
    bool climbedReplaced;  // the insertion started from a replaced leaf
};

uint32_t ReadFrom(void* context, uint8_t* buffer, uint32_t count) {
    return ReadFromMemory(context, buffer, count);
}

// Drives the finder over source as the compressor does, without cutting
// matches to the bytes left, recording the match found at every position.
// check runs after some steps to look at the tree.
template <typename Check>
std::vector<Step> Drive(const std::string& source, Check check) {
    std::vector<Step> steps;
    auto f = std::make_unique<MatchFinder>();
    MemorySource from{reinterpret_cast<const uint8_t*>(source.data()),
                      static_cast<uint32_t>(source.size()), 0};
    StartMatchFinder(*f, ByteSource{ReadFrom, &from});
    size_t at = 0;
    auto record = [&](bool climbed) {
        size_t start = at - static_cast<size_t>(f->textPos - f->matchStart);
        steps.push_back({at, f->matchLength, start, climbed});
    };
    record(false);
    while (f->remaining > 1) {
        bool climbed = false;
        if (f->matchLength >= 4) climbed = f->link[(f->matchStart + 1) | WINDOW_SIZE].parent == 0;
        AdvancePosition(*f);
        ++at;
        record(climbed);
        if (at % 997 == 0) check(*f, at);
    }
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
// each with at least two children that it counts and XORs right, every node
// in the tree hangs from an inner node or a root in use, and its parent finds
// it again by the byte it hangs by.
void ExpectSoundTree(const MatchFinder& f, size_t at) {
    std::vector<bool> isFree(INNER_NODE_LAST + 1, false);
    int free = 0;
    for (uint16_t node = f.freeNode; node != 0 && free <= INNER_NODE_LAST;
         node = f.link[node].parent) {
        isFree[node] = true;
        ++free;
    }
    ASSERT_LE(free, INNER_NODE_LAST) << "the free list runs in a circle";
    std::vector<int> children(NODE_ARRAY_SIZE, 0);
    std::vector<uint16_t> xors(NODE_ARRAY_SIZE, 0);
    for (int node = 1; node < NODE_NUMBERS; ++node) {
        if ((node <= INNER_NODE_LAST && isFree[node]) || f.link[node].parent == 0) continue;
        uint16_t up = f.link[node].parent;
        ASSERT_LT(up, NODE_ARRAY_SIZE) << "node " << node << " at " << at;
        ASSERT_FALSE(up <= INNER_NODE_LAST && isFree[up])
            << "node " << node << " hangs from a free node";
        ASSERT_EQ(FindChild(f, up, f.link[node].edge), node) << "node " << node << " at " << at;
        ++children[up];
        xors[up] = static_cast<uint16_t>(xors[up] ^ node);
    }
    for (int node = 1; node <= INNER_NODE_LAST; ++node) {
        if (isFree[node]) continue;
        ASSERT_NE(f.link[node].parent, 0)
            << "inner node " << node << " is neither free nor in the tree";
        EXPECT_GE(children[node], 2) << "inner node " << node << " at " << at;
        EXPECT_EQ(f.inner[node].childCount, children[node])
            << "inner node " << node << " at " << at;
        EXPECT_EQ(f.inner[node].childXor, xors[node]) << "inner node " << node << " at " << at;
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

// After a common beginning every byte value follows, again and again: nodes
// with up to 256 children, most of them in the overflow table.
std::string EveryByteAfterOnePrefix(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < size) {
        text += "prefix";
        text.push_back(static_cast<char>(random() % 256));
        if (random() % 3 == 0) text.push_back(static_cast<char>(random() % 256));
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
        EveryByteAfterOnePrefix(20000, 3),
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
    std::vector<Step> steps = Drive(source, [](const MatchFinder&, size_t) {});
    ExpectLongestMatches(source, steps);
    size_t climbed =
        std::count_if(steps.begin(), steps.end(), [](const Step& s) { return s.climbedReplaced; });
    EXPECT_GT(climbed, 0u) << "the source must make a search start from a replaced leaf";
}

// One match per position, as the compressor sees it: length and start (as a
// source offset), matches cut to the bytes left after each decision.
struct Found {
    int32_t length;
    int64_t from;
    bool operator==(const Found&) const = default;
};

// Runs a finder through source with the compressor's own steps: after a
// literal one position, after a match of n bytes n positions, cutting the
// match to the bytes left after each decision.
template <typename Finder, typename Advance>
std::vector<Found> FollowCompressor(Finder& f, Advance advance) {
    std::vector<Found> found;
    size_t at = 0;
    auto note = [&] { found.push_back({f.matchLength, int64_t(at) - (f.textPos - f.matchStart)}); };
    auto clip = [&] {
        if (f.matchLength > f.remaining) f.matchLength = f.remaining;
    };
    clip();
    note();
    while (f.remaining > 0) {
        int32_t lastLength = f.matchLength;
        advance();
        ++at;
        clip();
        note();
        if (f.matchLength > lastLength || lastLength < MIN_MATCH) continue;
        for (int32_t n = 1; n < lastLength; ++n) {
            advance();
            ++at;
            note();
        }
        clip();
    }
    return found;
}

std::string OwnExecutable(size_t limit) {
    std::string bytes = testing::ReadFileBytes(std::filesystem::read_symlink("/proc/self/exe"));
    if (bytes.size() > limit) bytes.resize(limit);
    return bytes;
}

std::string TextLines(size_t size, uint32_t seed) {
    static const char* const words[] = {"include", "define", "struct", "return", "static", "int",
                                        "const",   "void",   "if",     "else",   "for",    "#"};
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < size) {
        int n = 1 + random() % 9;
        for (int i = 0; i < n; ++i) {
            text += words[random() % 12];
            text.push_back(random() % 5 == 0 ? '(' : ' ');
        }
        text += std::to_string(random() % 100) + ";\n";
    }
    text.resize(size);
    return text;
}

// The finder finds the very match the reference finder finds at every
// position (length and start), over sources of every kind: the choices
// between equally long matches, and so every stream byte, stay the same.
TEST(MatchFinder, AgreesWithTheReferenceAtEveryPosition) {
    struct Case {
        const char* name;
        std::string source;
    };
    std::string blocks;
    std::mt19937 random(9);
    std::string block;
    for (int i = 0; i < 700; ++i) block.push_back("AB"[random() % 2]);
    while (blocks.size() < 60000) blocks += block.substr(random() % 300, 300 + random() % 400);
    const Case cases[] = {
        {"empty", ""},
        {"one byte", "x"},
        {"shorter than the first read", TextLines(3000, 1)},
        {"text lines", TextLines(300000, 2)},
        {"small alphabet with copies", SmallAlphabetWithCopies(200000, 3)},
        {"every byte after one prefix", EveryByteAfterOnePrefix(150000, 4)},
        {"random bytes", RandomBytes(60000, 5)},
        {"a long run, then text", std::string(20000, '\0') + TextLines(20000, 6)},
        {"recurring blocks", blocks},
        {"the test program itself", OwnExecutable(600000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reference = std::make_unique<testing::ReferenceFinder>();
        testing::ReferenceStart(*reference, c.source);
        std::vector<Found> expected =
            FollowCompressor(*reference, [&] { testing::ReferenceAdvance(*reference); });

        auto f = std::make_unique<MatchFinder>();
        MemorySource from{reinterpret_cast<const uint8_t*>(c.source.data()),
                          static_cast<uint32_t>(c.source.size()), 0};
        StartMatchFinder(*f, ByteSource{ReadFrom, &from});
        std::vector<Found> found = FollowCompressor(*f, [&] { AdvancePosition(*f); });

        ASSERT_EQ(found.size(), expected.size());
        auto differ = std::mismatch(found.begin(), found.end(), expected.begin());
        if (differ.first != found.end()) {
            size_t at = static_cast<size_t>(differ.first - found.begin());
            ADD_FAILURE() << "position " << at << ": length " << differ.first->length << " from "
                          << differ.first->from << ", the reference " << differ.second->length
                          << " from " << differ.second->from;
        }
    }
}

}  // namespace
}  // namespace arq
