// The allocation hook: counts of live blocks and bytes, the size limit and
// the planned failures, also while several threads allocate at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/internal_access.h"

namespace arq {
namespace {

// Blocks and bytes are counted while live and given back when freed; a null
// block is accepted.
TEST(MemAlloc, CountsLiveBlocksAndBytes) {
    long blocks = MemLiveBlocks();
    size_t bytes = MemLiveBytes();
    void* a = MemAlloc(100);
    void* b = MemAllocZero(28);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(MemLiveBlocks() - blocks, 2);
    EXPECT_EQ(MemLiveBytes() - bytes, 128u);
    for (int i = 0; i < 28; ++i) EXPECT_EQ(static_cast<uint8_t*>(b)[i], 0);
    MemFree(a);
    MemFree(b);
    MemFree(nullptr);
    EXPECT_EQ(MemLiveBlocks(), blocks);
    EXPECT_EQ(MemLiveBytes(), bytes);
}

// The controls: a size limit refuses larger requests only; a failure after n
// refuses exactly the next (n+1)-th allocation; a failure from n refuses every
// one after n more were granted.
TEST(MemAlloc, RefusesAsTheControlsSay) {
    MemSetSizeLimit(64);
    void* small = MemAlloc(64);
    EXPECT_NE(small, nullptr);
    EXPECT_EQ(MemAlloc(65), nullptr);
    MemFree(small);
    MemResetControls();

    MemFailAfter(2);
    std::vector<void*> got;
    for (int i = 0; i < 5; ++i) got.push_back(MemAlloc(8));
    EXPECT_NE(got[0], nullptr);
    EXPECT_NE(got[1], nullptr);
    EXPECT_EQ(got[2], nullptr);
    EXPECT_NE(got[3], nullptr);
    EXPECT_NE(got[4], nullptr);
    EXPECT_EQ(MemRefusedCount(), 1);  // the one planned failure, and only it
    for (void* p : got) MemFree(p);

    MemFailFrom(1);
    void* first = MemAlloc(8);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(MemAlloc(8), nullptr);
    EXPECT_EQ(MemAlloc(8), nullptr);
    MemFree(first);
    MemResetControls();
}

// Threads allocating and freeing at once leave the counts exact, and a planned
// failure refuses exactly one allocation of all of them.
TEST(MemAlloc, IsExactUnderSeveralThreads) {
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 20000;
    long blocks = MemLiveBlocks();
    size_t bytes = MemLiveBytes();
    MemResetControls();
    MemFailAfter(THREADS * ROUNDS / 2);
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&refused, t] {
            for (int i = 0; i < ROUNDS; ++i) {
                void* p = MemAlloc(static_cast<size_t>(1 + (i + t) % 97));
                if (p == nullptr) {
                    ++refused;
                    continue;
                }
                MemFree(p);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(refused.load(), 1);
    EXPECT_EQ(MemAllocCount(), THREADS * ROUNDS - 1);
    EXPECT_EQ(MemLiveBlocks(), blocks);
    EXPECT_EQ(MemLiveBytes(), bytes);
    MemResetControls();
}

}  // namespace
}  // namespace arq
