// What a tree walk on directory handles needs: every entry of an open
// directory with its kind and id, sorted by name; a stat, a link's text and a
// regular file's open by one name in the directory, all from its descriptor,
// so a name swapped on the way is never mistaken for what was listed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/entry_listing.h"
#include "platform/platform.h"
#include "posix_internal.h"

namespace arq {

namespace {

// A plain name of one component: what the directory itself can hold.
bool PlainName(const char* name) {
    return name != nullptr && name[0] != '\0' && std::strchr(name, '/') == nullptr &&
           std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

PlatEntryKind KindOf(mode_t mode) {
    if (S_ISREG(mode)) return PlatEntryKind::File;
    if (S_ISDIR(mode)) return PlatEntryKind::Directory;
    if (S_ISLNK(mode)) return PlatEntryKind::Link;
    return PlatEntryKind::Other;
}

void FillEntry(const struct stat& info, const char* name, PlatDirEntry* entry) {
    entry->name = nullptr;
    entry->kind = KindOf(info.st_mode);
    entry->id.device = static_cast<uint64_t>(info.st_dev);
    entry->id.inode = static_cast<uint64_t>(info.st_ino);
    entry->size = info.st_size < 0 ? 0 : static_cast<uint64_t>(info.st_size);
    entry->modTime = static_cast<int64_t>(info.st_mtim.tv_sec);
    entry->hidden = name != nullptr && name[0] == '.';
}

}  // namespace

PlatListing* PlatDirList(PlatDir* dir) {
    int fd = posix::DirectoryDescriptor(dir);
    if (posix::FaultHit(PlatFaultOp::Open) || fd < 0) return nullptr;
    // fdopendir takes its descriptor over and reads from its offset: a
    // duplicate of its own, rewound, leaves the handle as it was.
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return nullptr;
    DIR* stream = fdopendir(copy);
    if (stream == nullptr) {
        close(copy);
        return nullptr;
    }
    rewinddir(stream);
    PlatListing* listing = entry_listing::Make();
    bool ok = listing != nullptr;
    while (ok) {
        const dirent* found = readdir(stream);
        if (found == nullptr) break;
        if (!PlainName(found->d_name)) continue;
        struct stat info;
        // Gone since the listing read it: it is no entry any more.
        if (fstatat(fd, found->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        PlatDirEntry entry;
        FillEntry(info, found->d_name, &entry);
        ok = entry_listing::Add(listing, entry, found->d_name);
    }
    closedir(stream);
    if (!ok) {
        PlatListingFree(listing);
        return nullptr;
    }
    entry_listing::Finish(listing);
    return listing;
}

int PlatStatEntryAt(PlatDir* dir, const char* name, bool followLink, PlatDirEntry* entry) {
    int fd = posix::DirectoryDescriptor(dir);
    if (fd < 0 || entry == nullptr || !PlainName(name)) return -1;
    struct stat info;
    if (fstatat(fd, name, &info, followLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return -1;
    FillEntry(info, name, entry);
    return 0;
}

namespace {

// The path the descriptor fd was opened as, resolved by the kernel.
int DescriptorPath(int fd, char* buffer, size_t size) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, buffer, size);
    if (length <= 0 || static_cast<size_t>(length) >= size || buffer[0] != '/') return -1;
    buffer[length] = '\0';
    return 0;
}

}  // namespace

int PlatResolveEntryAt(PlatDir* dir, const char* name, PlatDirEntry* entry, char* path,
                       size_t size) {
    int dirfd = posix::DirectoryDescriptor(dir);
    if (dirfd < 0 || entry == nullptr || path == nullptr || size == 0 || !PlainName(name))
        return -1;
    int fd = openat(dirfd, name, O_PATH | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info;
    int result = fstat(fd, &info) == 0 ? DescriptorPath(fd, path, size) : -1;
    close(fd);
    if (result == 0) FillEntry(info, name, entry);
    return result;
}

int PlatDirIdentify(PlatDir* dir, PlatFileId* id) {
    int fd = posix::DirectoryDescriptor(dir);
    struct stat info;
    if (fd < 0 || id == nullptr || fstat(fd, &info) != 0) return -1;
    id->device = static_cast<uint64_t>(info.st_dev);
    id->inode = static_cast<uint64_t>(info.st_ino);
    return 0;
}

int PlatDirPath(PlatDir* dir, char* buffer, size_t size) {
    int fd = posix::DirectoryDescriptor(dir);
    if (fd < 0 || buffer == nullptr || size == 0) return -1;
    return DescriptorPath(fd, buffer, size);
}

int PlatReadLinkAt(PlatDir* dir, const char* name, char* buffer, size_t size) {
    int fd = posix::DirectoryDescriptor(dir);
    if (fd < 0 || buffer == nullptr || size == 0 || !PlainName(name)) return -1;
    ssize_t length = readlinkat(fd, name, buffer, size);
    if (length < 0 || static_cast<size_t>(length) >= size) return -1;
    buffer[length] = '\0';
    return 0;
}

PlatStream* PlatOpenFileAt(PlatDir* dir, const char* name, bool followLink, PlatFileId* id) {
    int dirfd = posix::DirectoryDescriptor(dir);
    if (posix::FaultHit(PlatFaultOp::Open) || dirfd < 0 || !PlainName(name)) return nullptr;
    // O_NONBLOCK: a pipe swapped in for the file must not hold the open up;
    // reads of a regular file do not heed it, so it stays set.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followLink ? 0 : O_NOFOLLOW);
    int fd = openat(dirfd, name, flags);
    if (fd < 0) return nullptr;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return nullptr;
    }
    if (id != nullptr) {
        id->device = static_cast<uint64_t>(info.st_dev);
        id->inode = static_cast<uint64_t>(info.st_ino);
    }
    return posix::WrapDescriptor(fd, "rb");
}

int PlatSetCurrentDirectory(PlatDir* dir) {
    int fd = posix::DirectoryDescriptor(dir);
    return fd >= 0 && fchdir(fd) == 0 ? 0 : -1;
}

}  // namespace arq
