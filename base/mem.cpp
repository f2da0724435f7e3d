// The allocation hook. Blocks carry a small header with their size so the
// hook can count live blocks and bytes; tests set limits to make memory scarce.
#include "base/mem.h"

#include <cstdlib>
#include <cstring>

namespace arq {
namespace {

struct MemControls {
    size_t sizeLimit;  // 0: none
    long failAfter;    // -1: never; else allocations left before one fails
    long failFrom;     // -1: never; else allocations left before all fail
    long liveBlocks;
    size_t liveBytes;
    long granted;
};

constinit MemControls controls = {0, -1, -1, 0, 0, 0};

// Keeps the payload aligned for any type the library stores.
struct alignas(std::max_align_t) BlockHeader {
    size_t size;
};

bool Refused(size_t size) {
    if (controls.sizeLimit != 0 && size > controls.sizeLimit) return true;
    if (controls.failAfter == 0) {
        controls.failAfter = -1;
        return true;
    }
    if (controls.failAfter > 0) --controls.failAfter;
    if (controls.failFrom == 0) return true;
    if (controls.failFrom > 0) --controls.failFrom;
    return false;
}

}  // namespace

void* MemAlloc(size_t size) {
    if (Refused(size)) return nullptr;
    auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (header == nullptr) return nullptr;
    header->size = size;
    ++controls.liveBlocks;
    controls.liveBytes += size;
    ++controls.granted;
    return header + 1;
}

void* MemAllocZero(size_t size) {
    void* block = MemAlloc(size);
    if (block != nullptr) std::memset(block, 0, size);
    return block;
}

void MemFree(void* block) {
    if (block == nullptr) return;
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    --controls.liveBlocks;
    controls.liveBytes -= header->size;
    std::free(header);
}

void MemSetSizeLimit(size_t limit) {
    controls.sizeLimit = limit;
}
void MemFailAfter(long count) {
    controls.failAfter = count;
}
void MemFailFrom(long count) {
    controls.failFrom = count;
}
long MemLiveBlocks() {
    return controls.liveBlocks;
}
size_t MemLiveBytes() {
    return controls.liveBytes;
}
long MemAllocCount() {
    return controls.granted;
}

void MemResetControls() {
    controls.sizeLimit = 0;
    controls.failAfter = -1;
    controls.failFrom = -1;
    controls.granted = 0;
}

}  // namespace arq
