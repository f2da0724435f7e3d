// The file table: 20 slots, each an open platform stream with its upper-cased
// name and its own transfer buffer, or a caller's reader with a read-ahead
// buffer. Handles are slot indexes; every operation checks its handle before
// it touches a slot.
#include "base/file_table.h"

#include <cstdint>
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
    if (slot.source != nullptr) MemFree(slot.source->ahead);
    MemFree(slot.source);
    MemFree(slot.transferBuffer);
    MemFree(slot.fileName);
    slot = FileSlotRecord{};
}

// Back to program start: every stream closed, every slot free, and the
// host layer's fault switch disarmed (tests arm it; it belongs to no slot).
void ResetFileTable() {
    for (FileSlotRecord& slot : fileTable) {
        if (slot.inUse && slot.stream != nullptr) PlatClose(slot.stream);
        ReleaseSlot(slot);
    }
    PlatFaultClear();
}

const bool registered = RegisterReset(ResetFileTable);

// The reader's read-ahead: what it asks of the reader in one call when the
// library reads in small pieces (headers, byte by byte).
constexpr uint32_t READ_AHEAD = CHUNK_SIZE;
constexpr size_t READER_FAILED = static_cast<size_t>(-1);

// Up to count bytes from the reader at offset, the reader seeking first only
// when it stands elsewhere. Short only at the reader's end or on a failure; a
// reader that ends before the size it gave has failed (the archive it stands
// for is cut short), as has one that answers more than it was asked.
size_t FetchFromReader(ReaderSlot& source, uint32_t offset, uint8_t* out, size_t count,
                       bool* failed) {
    if (!source.cursorKnown || source.cursor != offset) {
        source.cursorKnown = false;
        if (source.reader.seek(source.reader.context, offset) != 0) {
            *failed = true;
            return 0;
        }
        source.cursor = offset;
        source.cursorKnown = true;
    }
    size_t done = 0;
    while (done < count) {
        size_t got = source.reader.read(source.reader.context, out + done, count - done);
        if (got == READER_FAILED || got > count - done) {
            source.cursorKnown = false;
            *failed = true;
            return done;
        }
        if (got == 0) {
            *failed = true;
            break;
        }
        done += got;
        source.cursor += static_cast<uint32_t>(got);
    }
    return done;
}

// Up to count bytes at the slot's position: from the read-ahead where it
// holds them, pieces of a chunk or more straight into out, smaller ones
// through a fresh read-ahead. Never past the reader's size.
size_t ReadFromReader(FileSlotRecord& slot, void* buffer, size_t count) {
    ReaderSlot& source = *slot.source;
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    bool failed = false;
    while (done < count && source.position < source.reader.size && !failed) {
        uint32_t left = source.reader.size - source.position;
        size_t want = count - done < left ? count - done : left;
        if (source.position >= source.aheadStart &&
            source.position - source.aheadStart < source.aheadFill) {
            uint32_t skip = source.position - source.aheadStart;
            size_t piece = source.aheadFill - skip < want ? source.aheadFill - skip : want;
            std::memcpy(out + done, source.ahead + skip, piece);
            done += piece;
            source.position += static_cast<uint32_t>(piece);
            continue;
        }
        if (want >= READ_AHEAD || source.ahead == nullptr) {
            size_t got = FetchFromReader(source, source.position, out + done, want, &failed);
            done += got;
            source.position += static_cast<uint32_t>(got);
            continue;
        }
        uint32_t fill = left < READ_AHEAD ? left : READ_AHEAD;
        source.aheadFill = 0;
        source.aheadStart = source.position;
        source.aheadFill = static_cast<uint32_t>(
            FetchFromReader(source, source.position, source.ahead, fill, &failed));
    }
    slot.readFailed = failed && done < count;
    return done;
}

// Where a seek lands in a reader's slot; -1 before the start or past the end.
int64_t ReaderTarget(const ReaderSlot& source, int32_t offset, int origin) {
    int64_t base = 0;
    if (origin == 1) base = source.position;
    if (origin == 2) base = source.reader.size;
    if (origin < 0 || origin > 2) return -1;
    int64_t target = base + offset;
    return target < 0 || target > static_cast<int64_t>(source.reader.size) ? -1 : target;
}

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

int16_t FileAdoptReader(const ArqReader* reader, const char* name) {
    if (reader == nullptr || reader->read == nullptr || reader->seek == nullptr || name == nullptr)
        return ARQ_BAD_ARGUMENT;
    if (FreeSlot() < 0) return ARQ_TOO_MANY_FILES;
    auto* source = static_cast<ReaderSlot*>(MemAllocZero(sizeof(ReaderSlot)));
    auto* buffer = static_cast<uint8_t*>(MemAlloc(TRANSFER_START));
    char* copy = DuplicateString(name);
    if (source == nullptr || buffer == nullptr || copy == nullptr) {
        MemFree(source);
        MemFree(buffer);
        MemFree(copy);
        return ARQ_NO_MEMORY;
    }
    source->reader = *reader;
    // Without room for a read-ahead every read goes to the reader itself.
    source->ahead = static_cast<uint8_t*>(MemAlloc(READ_AHEAD));
    int index = FreeSlot();
    FileSlotRecord& slot = fileTable[index];
    slot.stream = nullptr;
    slot.source = source;
    slot.fileName = UpperCase(copy);
    slot.transferBuffer = buffer;
    slot.transferSize = TRANSFER_START;
    slot.inUse = true;
    return static_cast<int16_t>(index);
}

const ReaderSlot* FileReaderOf(int16_t handle) {
    FileSlotRecord* slot = FileSlot(handle);
    return slot != nullptr ? slot->source : nullptr;
}

// The slot is freed whatever the close says; a failed flush (a full disk)
// comes back as ARQ_WRITE_ERROR so the caller does not keep a short file.
int16_t FileClose(int16_t handle) {
    FileSlotRecord* slot = FileSlot(handle);
    if (slot == nullptr) return ARQ_FILE_ERROR;
    int closed = slot->stream != nullptr ? PlatClose(slot->stream) : 0;
    ReleaseSlot(*slot);
    return closed == 0 ? ARQ_OK : ARQ_WRITE_ERROR;
}

uint16_t FileRead(int16_t handle, void* buffer, uint16_t count) {
    FileSlotRecord* slot = FileSlot(handle);
    if (slot == nullptr || buffer == nullptr || count == 0) return 0;
    slot->readFailed = false;
    if (slot->source != nullptr) return static_cast<uint16_t>(ReadFromReader(*slot, buffer, count));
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
    if (slot == nullptr || slot->stream == nullptr || buffer == nullptr || count == 0) return 0;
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
    if (slot->source != nullptr) return ReadFromReader(*slot, buffer, count);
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
    if (slot == nullptr || slot->stream == nullptr || buffer == nullptr) return 0;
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
    if (slot->source != nullptr) {
        uint8_t byte = 0;
        return ReadFromReader(*slot, &byte, 1) == 1 ? byte : -1;
    }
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
    return slot == nullptr || slot->stream == nullptr ? -1 : PlatPutByte(byte, slot->stream);
}

int32_t FileTell(int16_t handle) {
    FileSlotRecord* slot = FileSlot(handle);
    if (slot == nullptr) return -1;
    if (slot->source != nullptr)
        return slot->source->position <= INT32_MAX ? static_cast<int32_t>(slot->source->position)
                                                   : -1;
    return PlatTell(slot->stream);
}

int32_t FileSeek(int16_t handle, int32_t offset, int origin) {
    FileSlotRecord* slot = FileSlot(handle);
    if (slot != nullptr && slot->source != nullptr) {
        // Only the position moves: the reader seeks when the next read needs it.
        int64_t target = ReaderTarget(*slot->source, offset, origin);
        if (target < 0 || target > INT32_MAX) return -1;
        slot->source->position = static_cast<uint32_t>(target);
        return static_cast<int32_t>(target);
    }
    if (slot == nullptr || PlatSeek(slot->stream, offset, origin) != 0) return -1;
    return PlatTell(slot->stream);
}

int16_t FileSync(int16_t handle) {
    FileSlotRecord* slot = FileSlot(handle);
    if (slot == nullptr || slot->stream == nullptr) return ARQ_FILE_ERROR;
    return PlatSync(slot->stream) == 0 ? ARQ_OK : ARQ_WRITE_ERROR;
}

int FileSlotsInUse() {
    int used = 0;
    for (const FileSlotRecord& slot : fileTable)
        if (slot.inUse) ++used;
    return used;
}

}  // namespace arq
