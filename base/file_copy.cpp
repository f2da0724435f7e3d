// Bulk copies between two open handles through one copy buffer. Buffers are
// asked for at their wanted size and halved while memory is short; the copy
// moves blocks of up to IO_BLOCK_SIZE straight through the streams.
#include "base/file_helpers.h"
#include "base/file_table.h"
#include "base/mem.h"

namespace arq {

uint8_t* AllocateHalving(size_t wanted, size_t* size) {
    for (;;) {
        auto* buffer = static_cast<uint8_t*>(MemAlloc(wanted));
        if (buffer != nullptr) {
            if (size != nullptr) *size = wanted;
            return buffer;
        }
        if (wanted < 512) break;
        wanted /= 2;
    }
    if (size != nullptr) *size = 0;
    return nullptr;
}

uint8_t* AllocateCopyBuffer(size_t* size) {
    return AllocateHalving(CHUNK_SIZE, size);
}

int16_t CopyBytes(int16_t from, int16_t to, uint32_t count) {
    if (from < 0 || from >= FILE_TABLE_SLOTS || to < 0 || to >= FILE_TABLE_SLOTS)
        return ARQ_FILE_ERROR;
    size_t size = 0;
    uint8_t* buffer = AllocateHalving(IO_BLOCK_SIZE, &size);
    if (buffer == nullptr) return ARQ_NO_MEMORY;
    uint32_t done = 0;
    while (done < count) {
        uint32_t left = count - done;
        size_t piece = left < size ? left : size;
        size_t got = FileReadBlock(from, buffer, piece);
        if (got == 0) break;
        if (FileWriteBlock(to, buffer, got) < got) break;
        done += static_cast<uint32_t>(got);
    }
    MemFree(buffer);
    return done == count ? ARQ_OK : ARQ_FAILED;
}

}  // namespace arq
