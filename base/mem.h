// The one allocation hook of the library. Every buffer goes through MemAlloc
// and MemFree so that tests can make memory scarce (a size limit, failing the
// n-th allocation) and count the blocks still live. Safe to call from several
// threads at once; the controls then count allocations of all threads.
#ifndef ARQ_BASE_MEM_H
#define ARQ_BASE_MEM_H

#include "base/internal.h"

namespace arq {

void* MemAlloc(size_t size);      // null when refused
void* MemAllocZero(size_t size);  // zero-filled, null when refused
void MemFree(void* block);        // null is accepted

// Test controls.
void MemSetSizeLimit(size_t limit);  // refuse requests above limit; 0 = no limit
void MemFailAfter(long count);       // the (count+1)-th allocation from now fails; -1 = never
void MemFailFrom(long count);        // every allocation after count more succeed fails; -1 = never
long MemLiveBlocks();
size_t MemLiveBytes();
long MemAllocCount();     // allocations granted since the last reset
long MemRefusedCount();   // allocations the controls refused since the last reset
void MemResetControls();  // limits off; counters of live blocks stay

}  // namespace arq

#endif
