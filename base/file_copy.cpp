// Bulk copies: between two open handles through one copy buffer, and between
// two named files with the source's mode and time carried over. Buffers are
// asked for at their wanted size and halved while memory is short; the handle
// copy moves blocks of up to IO_BLOCK_SIZE straight through the streams.
#include <cstring>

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

// A source that cannot be examined is treated like one that cannot be
// opened. A destination that names the source itself is refused before it
// is truncated, and a failed close of the destination (a full disk showing
// up at the last flush) is a write error.
int16_t CopyFile(const char* source, const char* destination) {
    if (source == nullptr || destination == nullptr || *source == '\0' || *destination == '\0')
        return ARQ_BAD_ARGUMENT;
    StatRecord info;
    int16_t examined = FileStat(source, &info);
    if (examined == ARQ_NO_MEMORY) return ARQ_NO_MEMORY;
    if (examined != ARQ_OK) return ARQ_FILE_ERROR;
    if (DriveFreeSpace(destination) < static_cast<int64_t>(info.size)) return ARQ_NOT_ENOUGH_SPACE;
    char* sourcePath = FullPath(source);
    char* destinationPath = FullPath(destination);
    bool same = sourcePath != nullptr && destinationPath != nullptr &&
                std::strcmp(sourcePath, destinationPath) == 0;
    MemFree(sourcePath);
    MemFree(destinationPath);
    if (same) return ARQ_BAD_ARGUMENT;

    int16_t in = FileOpen(source, OPEN_READ);
    if (in < 0) return ARQ_FILE_ERROR;
    int16_t out = FileOpen(destination, OPEN_CREATE | OPEN_WRITE);
    if (out < 0) {
        FileClose(in);
        return ARQ_FILE_ERROR;
    }
    int16_t result = CopyBytes(in, out, info.size);
    FileClose(in);
    if (FileClose(out) != ARQ_OK && result == ARQ_OK) result = ARQ_WRITE_ERROR;
    FileSetMode(destination, info.mode);
    FileSetTime(destination, info.modTime);
    return result;
}

}  // namespace arq
