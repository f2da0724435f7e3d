// Files of the window services on POSIX: the handle table shared by files and
// resource readers, OpenFile (create: a new file renamed into place; and
// delete, each by the descriptor of the name's directory),
// _lread, _lwrite, _lclose, the local heap and path translation.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

FileHandle Fail(OfStruct* record, const char* path, int error) {
    FillOfStruct(record, path, DosError(error));
    return WIN_HFILE_ERROR;
}

// A directory or file whose owner-write bit is clear is read-only, also for
// root, whom the permission check would let write anything: a read-only TEMP
// then refuses the archive for every user alike.
bool MarkedReadOnly(const struct stat& info) {
    return (info.st_mode & S_IWUSR) == 0;
}

// Names "<archive>.<n>.$$$" tried for the new archive file before it is renamed.
constexpr int NEW_NAME_ATTEMPTS = 99;

// What may stand under the archive's name and be replaced: nothing, or a
// plain file not marked read-only (the leftover of an earlier run, or a hard
// link to another file, which the rename only unlinks). A link, a directory,
// a FIFO or a read-only file stays, and the name counts as taken.
bool Replaceable(const posix::Resolved& at) {
    struct stat info;
    if (fstatat(at.dirfd, at.leaf, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    return S_ISREG(info.st_mode) && !MarkedReadOnly(info);
}

// The archive file is made new beside its final name in the directory the
// name was resolved to (O_EXCL and O_NOFOLLOW: nothing someone planted is
// ever opened), then renamed over that name, so the name is this file's
// whatever stood there and nothing that stood there is written through.
FileHandle CreatePlainFile(const posix::Resolved& at, const char* path, OfStruct* record) {
    struct stat info;
    if (fstat(at.dirfd, &info) != 0 || MarkedReadOnly(info) || !Replaceable(at))
        return Fail(record, path, EACCES);
    char fresh[posix::NAME_SIZE];
    int fd = -1;
    for (int attempt = 1; attempt <= NEW_NAME_ATTEMPTS && fd < 0; ++attempt) {
        int written = std::snprintf(fresh, sizeof fresh, "%s.%d.$$$", at.leaf, attempt);
        if (written < 0 || static_cast<size_t>(written) >= sizeof fresh)
            return Fail(record, path, ENAMETOOLONG);
        fd = openat(at.dirfd, fresh, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return Fail(record, path, errno);
    }
    if (fd < 0) return Fail(record, path, EEXIST);
    if (renameat(at.dirfd, fresh, at.dirfd, at.leaf) != 0) {
        int error = errno;
        unlinkat(at.dirfd, fresh, 0);
        close(fd);
        return Fail(record, path, error);
    }
    posix::IndexNoteAdded(at.dirfd, at.leaf);
    FileHandle file = TakeSlot(HandleSlot{false, false, fd, 0, 0, 0, 0});
    if (file < 0) return Fail(record, path, EMFILE);
    FillOfStruct(record, path, 0);
    return file;
}

// Deletes files only (a symbolic link itself, not its target).
FileHandle DeletePlainFile(const posix::Resolved& at, const char* path, OfStruct* record) {
    struct stat info;
    if (fstatat(at.dirfd, at.leaf, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return Fail(record, path, errno);
    if (S_ISDIR(info.st_mode)) return Fail(record, path, EACCES);
    if (unlinkat(at.dirfd, at.leaf, 0) != 0) return Fail(record, path, errno);
    posix::IndexNoteRemoved(at.dirfd, at.leaf);
    FillOfStruct(record, path, 0);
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

// The name is resolved once, through TEMP's handle when it lies below TEMP.
FileHandle OpenFile(const char* path, OfStruct* record, uint16_t style) {
    if (path == nullptr || path[0] == '\0') return Fail(record, path, ENOENT);
    // The launcher needs no other kind of open.
    if ((style & (WIN_OF_DELETE | WIN_OF_CREATE)) == 0) return Fail(record, path, EINVAL);
    posix::Resolved at;
    if (posix::ResolveName(path, &at) != posix::Resolution::Ok || std::strcmp(at.leaf, ".") == 0) {
        posix::ReleaseResolved(&at);
        return Fail(record, path, ENOENT);
    }
    FileHandle result = (style & WIN_OF_DELETE) != 0 ? DeletePlainFile(at, path, record)
                                                     : CreatePlainFile(at, path, record);
    posix::ReleaseResolved(&at);
    return result;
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
