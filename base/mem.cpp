// The allocation hook. Blocks carry a small header with their size so the
// hook can count live blocks and bytes; tests set limits to make memory scarce.
// Encoders allocate from several threads at once, so the controls and counts
// are kept under one lock: a limit or a planned failure applies to whichever
// allocation comes next, on any thread.
#include "base/mem.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace arq {
namespace {

struct MemControls {
    size_t sizeLimit;  // 0: none
    long failAfter;    // -1: never; else allocations left before one fails
    long failFrom;     // -1: never; else allocations left before all fail
    long liveBlocks;
    size_t liveBytes;
    long granted;
    long refused;
};

constinit MemControls controls = {0, -1, -1, 0, 0, 0, 0};
// Made on first use: on some hosts a mutex cannot be made at compile time,
// and an allocation may come from another file's static initialiser.
std::mutex& ControlsLock() {
    static std::mutex lock;
    return lock;
}

// Keeps the payload aligned for any type the library stores.
struct alignas(std::max_align_t) BlockHeader {
    size_t size;
};

// Called with the lock held.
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
    {
        std::lock_guard<std::mutex> hold(ControlsLock());
        if (Refused(size)) {
            ++controls.refused;
            return nullptr;
        }
    }
    auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (header == nullptr) return nullptr;
    header->size = size;
    std::lock_guard<std::mutex> hold(ControlsLock());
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
    {
        std::lock_guard<std::mutex> hold(ControlsLock());
        --controls.liveBlocks;
        controls.liveBytes -= header->size;
    }
    std::free(header);
}

void MemSetSizeLimit(size_t limit) {
    std::lock_guard<std::mutex> hold(ControlsLock());
    controls.sizeLimit = limit;
}
void MemFailAfter(long count) {
    std::lock_guard<std::mutex> hold(ControlsLock());
    controls.failAfter = count;
}
void MemFailFrom(long count) {
    std::lock_guard<std::mutex> hold(ControlsLock());
    controls.failFrom = count;
}
long MemLiveBlocks() {
    std::lock_guard<std::mutex> hold(ControlsLock());
    return controls.liveBlocks;
}
size_t MemLiveBytes() {
    std::lock_guard<std::mutex> hold(ControlsLock());
    return controls.liveBytes;
}
long MemAllocCount() {
    std::lock_guard<std::mutex> hold(ControlsLock());
    return controls.granted;
}
long MemRefusedCount() {
    std::lock_guard<std::mutex> hold(ControlsLock());
    return controls.refused;
}

void MemResetControls() {
    std::lock_guard<std::mutex> hold(ControlsLock());
    controls.sizeLimit = 0;
    controls.failAfter = -1;
    controls.failFrom = -1;
    controls.granted = 0;
    controls.refused = 0;
}

}  // namespace arq
