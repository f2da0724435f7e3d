// Files of the window services on POSIX: the handle table shared by files and
// resource readers, OpenFile (create without following a symbolic link,
// delete), _lread, _lwrite, _lclose, the local heap and path translation.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "windows_posix_internal.h"

namespace arq::win16 {

namespace {

struct HandleSlot {
    bool inUse;
    bool resource;
    int fd;
    uint64_t base;      // resource: offset of the data in the file
    uint32_t position;  // resource: bytes handed out so far
    uint32_t dataSize;  // resource: bytes of data, zeros after them
    uint32_t extent;    // resource: the end of what can be read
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
    close(slot.fd);
    return WIN_HFILE_ERROR;
}

HandleSlot* Slot(FileHandle file) {
    if (file < 0 || file >= MAX_HANDLES || !handles[file].inUse) return nullptr;
    return &handles[file];
}

// DOS error codes for OFSTRUCT.nErrCode.
uint16_t DosError(int error) {
    switch (error) {
        case ENOENT:
            return 2;
        case ENOTDIR:
        case ENAMETOOLONG:
            return 3;
        case EMFILE:
        case ENFILE:
            return 4;
        default:
            return 5;
    }
}

void FillRecord(OfStruct* record, const char* path, uint16_t error) {
    if (record == nullptr) return;
    std::memset(record, 0, sizeof *record);
    record->cBytes = static_cast<uint8_t>(sizeof *record);
    record->fFixedDisk = 1;
    record->nErrCode = error;
    // The record's name field holds 127 characters; a longer path is not
    // recorded rather than recorded cut.
    if (path != nullptr && std::strlen(path) < sizeof record->szPathName)
        std::memcpy(record->szPathName, path, std::strlen(path) + 1);
}

FileHandle Fail(OfStruct* record, const char* path, int error) {
    FillRecord(record, path, DosError(error));
    return WIN_HFILE_ERROR;
}

// A directory or file whose owner-write bit is clear is read-only, also for
// root, whom the permission check would let write anything: a read-only TEMP
// then refuses the archive for every user alike.
bool MarkedReadOnly(const char* host) {
    struct stat info;
    return lstat(host, &info) == 0 && (info.st_mode & S_IWUSR) == 0;
}

bool DirectoryMarkedReadOnly(const char* host) {
    const char* slash = std::strrchr(host, '/');
    if (slash == nullptr) return MarkedReadOnly(".");
    if (slash == host) return MarkedReadOnly("/");
    char directory[HOST_PATH_SIZE];
    size_t length = static_cast<size_t>(slash - host);
    if (length >= sizeof directory) return true;
    std::memcpy(directory, host, length);
    directory[length] = '\0';
    return MarkedReadOnly(directory);
}

// Creates or truncates a regular file. O_NOFOLLOW: a symbolic link planted
// under the name is refused, never followed; O_NONBLOCK keeps a planted FIFO
// from blocking the open, and the type check then refuses it.
FileHandle CreatePlainFile(const char* host, const char* path, OfStruct* record) {
    if (DirectoryMarkedReadOnly(host) || MarkedReadOnly(host)) return Fail(record, path, EACCES);
    int fd = open(host, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return Fail(record, path, errno);
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return Fail(record, path, EACCES);
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FileHandle file = TakeSlot(HandleSlot{false, false, fd, 0, 0, 0, 0});
    if (file < 0) return Fail(record, path, EMFILE);
    FillRecord(record, path, 0);
    return file;
}

// Deletes files only (a symbolic link itself, not its target).
FileHandle DeletePlainFile(const char* host, const char* path, OfStruct* record) {
    struct stat info;
    if (lstat(host, &info) != 0) return Fail(record, path, errno);
    if (S_ISDIR(info.st_mode)) return Fail(record, path, EACCES);
    if (unlink(host) != 0) return Fail(record, path, errno);
    FillRecord(record, path, 0);
    return 1;
}

uint16_t ReadResource(HandleSlot& slot, unsigned char* buffer, uint16_t count) {
    uint32_t left = slot.extent - slot.position;
    uint16_t wanted = count < left ? count : static_cast<uint16_t>(left);
    uint16_t done = 0;
    while (done < wanted && slot.position < slot.dataSize) {
        uint32_t dataLeft = slot.dataSize - slot.position;
        uint32_t asked = static_cast<uint32_t>(wanted - done);
        size_t piece = asked < dataLeft ? asked : dataLeft;
        ssize_t got =
            pread(slot.fd, buffer + done, piece, static_cast<off_t>(slot.base + slot.position));
        if (got < 0 && errno == EINTR) continue;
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

bool ToHostPath(const char* path, char* buffer, size_t size) {
    if (path == nullptr || path[0] == '\0') return false;
    return posix::HostPath(path, buffer, size) == posix::Lookup::Found;
}

FileHandle AdoptResourceReader(int fd, uint64_t base, uint32_t dataSize, uint32_t extent) {
    return TakeSlot(HandleSlot{false, true, fd, base, 0, dataSize, extent});
}

FileHandle OpenFile(const char* path, OfStruct* record, uint16_t style) {
    char host[HOST_PATH_SIZE];
    if (!ToHostPath(path, host, sizeof host)) return Fail(record, path, ENOENT);
    if ((style & WIN_OF_DELETE) != 0) return DeletePlainFile(host, path, record);
    if ((style & WIN_OF_CREATE) != 0) return CreatePlainFile(host, path, record);
    // The launcher needs no other kind of open.
    return Fail(record, path, EINVAL);
}

uint16_t _lread(FileHandle file, void* buffer, uint16_t count) {
    HandleSlot* slot = Slot(file);
    if (slot == nullptr || buffer == nullptr || count == WIN_LFILE_ERROR) return WIN_LFILE_ERROR;
    auto* bytes = static_cast<unsigned char*>(buffer);
    if (slot->resource) return ReadResource(*slot, bytes, count);
    uint16_t done = 0;
    while (done < count) {
        ssize_t got = read(slot->fd, bytes + done, count - done);
        if (got < 0 && errno == EINTR) continue;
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
        ssize_t put = write(slot->fd, bytes + done, count - done);
        if (put < 0 && errno == EINTR) continue;
        // A full disk shows as a short count once something was written.
        if (put <= 0) return done > 0 ? done : WIN_LFILE_ERROR;
        done = static_cast<uint16_t>(done + put);
    }
    return done;
}

FileHandle _lclose(FileHandle file) {
    HandleSlot* slot = Slot(file);
    if (slot == nullptr) return WIN_HFILE_ERROR;
    int result = close(slot->fd);
    *slot = HandleSlot{};
    return result == 0 ? 0 : WIN_HFILE_ERROR;
}

void* LocalAlloc(uint16_t, uint16_t bytes) {
    return std::malloc(bytes != 0 ? bytes : 1);
}

void* LocalFree(void* block) {
    std::free(block);
    return nullptr;
}

}  // namespace arq::win16
