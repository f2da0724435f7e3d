// Files of the window services on POSIX: OpenFile (create: a new file renamed
// into place; and delete, each by the descriptor of the name's directory),
// the raw descriptor calls under the shared handle table (handle_table.cpp),
// the local heap and path translation.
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
    FileHandle file = AdoptFile(fd);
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

}  // namespace

bool ToHostPath(const char* path, char* buffer, size_t size) {
    if (path == nullptr || path[0] == '\0') return false;
    return posix::HostPath(path, buffer, size) == posix::Lookup::Found;
}

FileHandle AdoptResourceReader(int fd, uint64_t base, uint32_t dataSize, uint32_t extent) {
    return AdoptReader(fd, ResourceSource{nullptr, base}, dataSize, extent);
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

long HostRead(HostFile file, void* buffer, size_t count) {
    for (;;) {
        ssize_t got = read(static_cast<int>(file), buffer, count);
        if (got >= 0 || errno != EINTR) return static_cast<long>(got);
    }
}

long HostWrite(HostFile file, const void* buffer, size_t count) {
    for (;;) {
        ssize_t put = write(static_cast<int>(file), buffer, count);
        if (put >= 0 || errno != EINTR) return static_cast<long>(put);
    }
}

bool HostClose(HostFile file) {
    return close(static_cast<int>(file)) == 0;
}

// Resources are read from the executable itself, by offset, so a reader
// never moves another's position.
long HostReadResource(HostFile file, const ResourceSource& source, uint64_t offset, void* buffer,
                      size_t count) {
    for (;;) {
        ssize_t got =
            pread(static_cast<int>(file), buffer, count, static_cast<off_t>(source.base + offset));
        if (got >= 0 || errno != EINTR) return static_cast<long>(got);
    }
}

void* LocalAlloc(uint16_t, uint16_t bytes) {
    return std::malloc(bytes != 0 ? bytes : 1);
}

void* LocalFree(void* block) {
    std::free(block);
    return nullptr;
}

}  // namespace arq::win16
