// The handle table of the window services, built into each of their
// backends: sixteen slots of open files and resource readers, and _lread,
// _lwrite and _lclose on them. A resource reads as its bytes, then zero bytes
// up to its last 256-byte unit; the bytes come through the backend's host calls.
#include "platform/handle_table.h"

#include <cstring>

namespace arq::win16 {

namespace {

struct HandleSlot {
    bool inUse;
    bool resource;
    HostFile file;
    ResourceSource source;  // resource: where its bytes are
    uint32_t position;      // resource: bytes handed out so far
    uint32_t dataSize;      // resource: bytes of data, zeros after them
    uint32_t extent;        // resource: the end of what can be read
};

constexpr int MAX_HANDLES = 16;
constinit HandleSlot handles[MAX_HANDLES] = {};

FileHandle TakeSlot(const HandleSlot& slot) {
    for (int i = 0; i < MAX_HANDLES; ++i) {
        if (handles[i].inUse) continue;
        handles[i] = slot;
        handles[i].inUse = true;
        return static_cast<FileHandle>(i);
    }
    if (slot.file != NO_HOST_FILE) HostClose(slot.file);
    return WIN_HFILE_ERROR;
}

HandleSlot* Slot(FileHandle file) {
    if (file < 0 || file >= MAX_HANDLES || !handles[file].inUse) return nullptr;
    return &handles[file];
}

uint16_t ReadResource(HandleSlot& slot, unsigned char* buffer, uint16_t count) {
    uint32_t left = slot.extent - slot.position;
    uint16_t wanted = count < left ? count : static_cast<uint16_t>(left);
    uint16_t done = 0;
    while (done < wanted && slot.position < slot.dataSize) {
        uint32_t dataLeft = slot.dataSize - slot.position;
        uint32_t asked = static_cast<uint32_t>(wanted - done);
        size_t piece = asked < dataLeft ? asked : dataLeft;
        long got = HostReadResource(slot.file, slot.source, slot.position, buffer + done, piece);
        if (got < 0) return WIN_LFILE_ERROR;
        if (got == 0) return done;  // the file ends before its payload: a short read
        done = static_cast<uint16_t>(done + got);
        slot.position += static_cast<uint32_t>(got);
    }
    // The zero bytes that fill the resource's last 256-byte unit.
    uint16_t zeros = static_cast<uint16_t>(wanted - done);
    std::memset(buffer + done, 0, zeros);
    slot.position += zeros;
    return static_cast<uint16_t>(done + zeros);
}

}  // namespace

FileHandle AdoptFile(HostFile file) {
    return TakeSlot(HandleSlot{false, false, file, {nullptr, 0}, 0, 0, 0});
}

FileHandle AdoptReader(HostFile file, const ResourceSource& source, uint32_t dataSize,
                       uint32_t extent) {
    return TakeSlot(HandleSlot{false, true, file, source, 0, dataSize, extent});
}

uint16_t _lread(FileHandle file, void* buffer, uint16_t count) {
    HandleSlot* slot = Slot(file);
    if (slot == nullptr || buffer == nullptr || count == WIN_LFILE_ERROR) return WIN_LFILE_ERROR;
    auto* bytes = static_cast<unsigned char*>(buffer);
    if (slot->resource) return ReadResource(*slot, bytes, count);
    uint16_t done = 0;
    while (done < count) {
        long got = HostRead(slot->file, bytes + done, count - done);
        if (got < 0) return done > 0 ? done : WIN_LFILE_ERROR;
        if (got == 0) break;
        done = static_cast<uint16_t>(done + got);
    }
    return done;
}

uint16_t _lwrite(FileHandle file, const void* buffer, uint16_t count) {
    HandleSlot* slot = Slot(file);
    if (slot == nullptr || slot->resource || count == WIN_LFILE_ERROR) return WIN_LFILE_ERROR;
    if (count == 0) return 0;
    if (buffer == nullptr) return WIN_LFILE_ERROR;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    uint16_t done = 0;
    while (done < count) {
        long put = HostWrite(slot->file, bytes + done, count - done);
        // A full disk shows as a short count once something was written.
        if (put <= 0) return done > 0 ? done : WIN_LFILE_ERROR;
        done = static_cast<uint16_t>(done + put);
    }
    return done;
}

FileHandle _lclose(FileHandle file) {
    HandleSlot* slot = Slot(file);
    if (slot == nullptr) return WIN_HFILE_ERROR;
    bool ok = slot->file == NO_HOST_FILE || HostClose(slot->file);
    *slot = HandleSlot{};
    return ok ? 0 : WIN_HFILE_ERROR;
}

}  // namespace arq::win16
