// The file table: 20 slots, each an open platform stream with its upper-cased
// name and its own transfer buffer. Handles are slot indexes; every operation
// checks its handle before it touches a slot.
#include "base/file_table.h"

#include <cstring>

#include "base/bounded_string.h"
#include "base/mem.h"
#include "base/state_reset.h"
#include "platform/fault_injection.h"
#include "platform/platform.h"

namespace arq {
namespace {

// Zero at program start, which is the state the first FileOpen would make.
constinit FileSlotRecord fileTable[FILE_TABLE_SLOTS] = {};

// The stdio mode text for open flags, "b" appended; null for no access bits.
const char* ModeText(uint16_t flags) {
    bool read = (flags & OPEN_READ) != 0;
    if ((flags & OPEN_CREATE) != 0) return read ? "w+b" : "wb";
    if ((flags & OPEN_APPEND) != 0) return read ? "a+b" : "ab";
    if ((flags & OPEN_WRITE) != 0) return read ? "r+b" : "wb";
    if (read) return "rb";
    return nullptr;
}

int FreeSlot() {
    for (int i = 0; i < FILE_TABLE_SLOTS; ++i)
        if (!fileTable[i].inUse) return i;
    return -1;
}

// Puts an open stream into a free slot with its transfer buffer and name.
int16_t Install(PlatStream* stream, const char* name) {
    int index = FreeSlot();
    if (index < 0) {
        PlatClose(stream);
        return ARQ_TOO_MANY_FILES;
    }
    auto* buffer = static_cast<uint8_t*>(MemAlloc(TRANSFER_START));
    char* copy = DuplicateString(name);
    if (buffer == nullptr || copy == nullptr) {
        MemFree(buffer);
        MemFree(copy);
        PlatClose(stream);
        return ARQ_NO_MEMORY;
    }
    FileSlotRecord& slot = fileTable[index];
    slot.stream = stream;
    slot.fileName = UpperCase(copy);
    slot.transferBuffer = buffer;
    slot.transferSize = TRANSFER_START;
    slot.inUse = true;
    return static_cast<int16_t>(index);
}

// Makes sure the slot's transfer buffer holds count bytes if memory allows:
// the wanted size first, then halves while the size tried was 512 or more.
// False when no buffer at all could be had.
bool PrepareTransfer(FileSlotRecord& slot, uint16_t count) {
    if (slot.transferSize >= count) return slot.transferBuffer != nullptr;
    MemFree(slot.transferBuffer);
    slot.transferBuffer = nullptr;
    slot.transferSize = 0;
    uint16_t size = count;
    for (;;) {
        slot.transferBuffer = static_cast<uint8_t*>(MemAlloc(size));
        if (slot.transferBuffer != nullptr) {
            slot.transferSize = size;
            return true;
        }
        if (size < 512) return false;
        size /= 2;
    }
}

void ReleaseSlot(FileSlotRecord& slot) {
    MemFree(slot.transferBuffer);
    MemFree(slot.fileName);
    slot = FileSlotRecord{};
}

// Back to program start: every stream closed, every slot free, and the
// host layer's fault switch disarmed (tests arm it; it belongs to no slot).
void ResetFileTable() {
    for (FileSlotRecord& slot : fileTable) {
        if (slot.inUse) PlatClose(slot.stream);
        ReleaseSlot(slot);
    }
    PlatFaultClear();
}

const bool registered = RegisterReset(ResetFileTable);

}  // namespace

bool FileHandleValid(int16_t handle) {
    return handle >= 0 && handle < FILE_TABLE_SLOTS && fileTable[handle].inUse;
}

FileSlotRecord* FileSlot(int16_t handle) {
    return FileHandleValid(handle) ? &fileTable[handle] : nullptr;
}

int16_t FileOpen(const char* name, uint16_t flags) {
    (void)registered;
    if (name == nullptr) return ARQ_BAD_ARGUMENT;
    const char* mode = ModeText(flags);
    if (mode == nullptr) return ARQ_BAD_ARGUMENT;
    PlatStream* stream = PlatOpen(name, mode);
    if (stream == nullptr) return ARQ_FAILED;
    return Install(stream, name);
}

int16_t FileAdopt(PlatStream* stream, const char* name) {
    if (stream == nullptr) return ARQ_BAD_ARGUMENT;
    if (name == nullptr) {
        PlatClose(stream);
        return ARQ_BAD_ARGUMENT;
    }
    return Install(stream, name);
}

// The slot is freed whatever the close says; a failed flush (a full disk)
// comes back as ARQ_WRITE_ERROR so the caller does not keep a short file.
int16_t FileClose(int16_t handle) {
    FileSlotRecord* slot = FileSlot(handle);
    if (slot == nullptr) return ARQ_FILE_ERROR;
    int closed = PlatClose(slot->stream);
    ReleaseSlot(*slot);
    return closed == 0 ? ARQ_OK : ARQ_WRITE_ERROR;
}

uint16_t FileRead(int16_t handle, void* buffer, uint16_t count) {
    FileSlotRecord* slot = FileSlot(handle);
    if (slot == nullptr || buffer == nullptr || count == 0) return 0;
    slot->readFailed = false;
    if (!PrepareTransfer(*slot, count)) {
        slot->readFailed = true;
        return 0;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    uint16_t done = 0;
    while (done < count) {
        uint16_t piece = count - done < slot->transferSize ? count - done : slot->transferSize;
        size_t got = PlatRead(slot->stream, slot->transferBuffer, piece);
        if (got == 0) break;
        std::memcpy(out + done, slot->transferBuffer, got);
        done = static_cast<uint16_t>(done + got);
    }
    if (done < count) slot->readFailed = PlatStreamFailed(slot->stream) != 0;
    return done;
}

uint16_t FileWrite(int16_t handle, const void* buffer, uint16_t count) {
    FileSlotRecord* slot = FileSlot(handle);
    if (slot == nullptr || buffer == nullptr || count == 0) return 0;
    if (!PrepareTransfer(*slot, count)) return 0;
    const auto* in = static_cast<const uint8_t*>(buffer);
    uint16_t done = 0;
    while (done < count) {
        uint16_t piece = count - done < slot->transferSize ? count - done : slot->transferSize;
        std::memcpy(slot->transferBuffer, in + done, piece);
        size_t put = PlatWrite(slot->stream, slot->transferBuffer, piece);
        if (put == 0) break;
        done = static_cast<uint16_t>(done + put);
    }
    return done;
}

size_t FileReadBlock(int16_t handle, void* buffer, size_t count) {
    FileSlotRecord* slot = FileSlot(handle);
    if (slot == nullptr || buffer == nullptr) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        size_t got = PlatRead(slot->stream, out + done, count - done);
        if (got == 0) break;
        done += got;
    }
    slot->readFailed = done < count && PlatStreamFailed(slot->stream) != 0;
    return done;
}

size_t FileWriteBlock(int16_t handle, const void* buffer, size_t count) {
    FileSlotRecord* slot = FileSlot(handle);
    if (slot == nullptr || buffer == nullptr) return 0;
    const auto* in = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        size_t put = PlatWrite(slot->stream, in + done, count - done);
        if (put == 0) break;
        done += put;
    }
    return done;
}

int FileGetByte(int16_t handle) {
    FileSlotRecord* slot = FileSlot(handle);
    if (slot == nullptr) return -1;
    int byte = PlatGetByte(slot->stream);
    slot->readFailed = byte < 0 && PlatStreamFailed(slot->stream) != 0;
    return byte;
}

bool FileReadFailed(int16_t handle) {
    FileSlotRecord* slot = FileSlot(handle);
    return slot == nullptr || slot->readFailed;
}

int FilePutByte(int byte, int16_t handle) {
    FileSlotRecord* slot = FileSlot(handle);
    return slot == nullptr ? -1 : PlatPutByte(byte, slot->stream);
}

int32_t FileTell(int16_t handle) {
    FileSlotRecord* slot = FileSlot(handle);
    return slot == nullptr ? -1 : PlatTell(slot->stream);
}

int32_t FileSeek(int16_t handle, int32_t offset, int origin) {
    FileSlotRecord* slot = FileSlot(handle);
    if (slot == nullptr || PlatSeek(slot->stream, offset, origin) != 0) return -1;
    return PlatTell(slot->stream);
}

int16_t FileSync(int16_t handle) {
    FileSlotRecord* slot = FileSlot(handle);
    if (slot == nullptr) return ARQ_FILE_ERROR;
    return PlatSync(slot->stream) == 0 ? ARQ_OK : ARQ_WRITE_ERROR;
}

int FileSlotsInUse() {
    int used = 0;
    for (const FileSlotRecord& slot : fileTable)
        if (slot.inUse) ++used;
    return used;
}

}  // namespace arq
