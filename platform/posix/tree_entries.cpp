// What a tree walk on directory handles needs: every entry of an open
// directory with its kind and id, sorted by name; a stat, a link's text and a
// regular file's open by one name in the directory, all from its descriptor,
// so a name swapped on the way is never mistaken for what was listed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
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

bool SameObject(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

#if ARQ_HAVE_PROC_SELF
// The path of the object open at fd, as the kernel knows it.
int ProcPath(int fd, char* buffer, size_t size) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, buffer, size);
    if (length <= 0 || static_cast<size_t>(length) >= size || buffer[0] != '/') return -1;
    buffer[length] = '\0';
    return 0;
}
#endif

// One pass over the entries of parent for the one that is here: with
// everyEntry each is asked, else only those whose d_ino is here's.
bool NameAmong(int parent, const struct stat& here, bool everyEntry, char* name) {
    int copy = fcntl(parent, F_DUPFD_CLOEXEC, 0);
    DIR* listing = copy >= 0 ? fdopendir(copy) : nullptr;
    if (listing == nullptr) {
        if (copy >= 0) close(copy);
        return false;
    }
    rewinddir(listing);
    bool found = false;
    while (const dirent* entry = readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (!everyEntry && entry->d_ino != here.st_ino) continue;
        struct stat info;
        if (fstatat(parent, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameObject(info, here) && std::strlen(entry->d_name) < posix::NAME_SIZE) {
            std::strcpy(name, entry->d_name);
            found = true;
            break;
        }
    }
    closedir(listing);
    return found;
}

// The name under which the directory here stands in the directory open at
// parent, found by its id: the entries whose d_ino says so first, then every
// entry (at a mount point, a bind mount among them, d_ino is the covered
// directory's). False when none has it.
bool NameInParent(int parent, const struct stat& here, char* name) {
    return NameAmong(parent, here, false, name) || NameAmong(parent, here, true, name);
}

// The path of the directory open at fd found by walking up through ".." to
// the root (the directory that is its own parent), the name of each step
// looked up in the one above by its id: where the host has no descriptor
// paths. It needs each directory above to be readable, and a directory
// renamed during the walk makes it fail or give the path it had a moment ago.
int WalkedPath(int fd, char* buffer, size_t size) {
    if (size < 2) return -1;
    size_t start = size - 1;  // the path is built backwards from the end
    buffer[start] = '\0';
    int current = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    struct stat here;
    if (current < 0 || fstat(current, &here) != 0 || !S_ISDIR(here.st_mode)) {
        if (current >= 0) close(current);
        return -1;
    }
    int result = -1;
    for (int depth = 0; depth < 4096; ++depth) {
        int parent = openat(current, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat above;
        if (parent < 0 || fstat(parent, &above) != 0) {
            if (parent >= 0) close(parent);
            break;
        }
        if (SameObject(above, here)) {  // the root
            close(parent);
            result = 0;
            break;
        }
        char name[posix::NAME_SIZE];
        size_t length = 0;
        bool named = NameInParent(parent, here, name);
        if (named) length = std::strlen(name);
        if (!named || length + 1 > start) {
            close(parent);
            break;
        }
        start -= length;
        std::memcpy(buffer + start, name, length);
        buffer[--start] = '/';
        close(current);
        current = parent;
        here = above;
    }
    close(current);
    if (result != 0) return -1;
    if (buffer[start] == '\0') buffer[--start] = '/';
    std::memmove(buffer, buffer + start, size - start);
    return 0;
}

// The canonical path of the directory open at fd.
int DirectoryPath(int fd, char* buffer, size_t size) {
#if ARQ_HAVE_PROC_SELF
    if (ProcPath(fd, buffer, size) == 0) return 0;
#endif
    return WalkedPath(fd, buffer, size);
}

// True when path, absolute and resolved, leads from the root to the object
// want through real directories alone: each step opened below the last
// without following a link, the last looked at without following one. A
// path some link on the way has been swapped into is refused, so the path
// told for an object is one that names it without any link.
bool LeadsWithoutLinks(const char* path, const struct stat& want) {
    if (path[0] != '/') return false;
    int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const char* component = path + 1;
    while (fd >= 0) {
        const char* slash = std::strchr(component, '/');
        size_t length =
            slash != nullptr ? static_cast<size_t>(slash - component) : std::strlen(component);
        char name[posix::NAME_SIZE];
        if (length == 0 || length >= sizeof name) break;
        std::memcpy(name, component, length);
        name[length] = '\0';
        if (slash == nullptr) {
            struct stat info;
            bool same =
                fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && SameObject(info, want);
            close(fd);
            return same;
        }
        int next = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
        component = slash + 1;
    }
    if (fd >= 0) close(fd);
    return false;
}

// Without a descriptor for a file by path only and its path from /proc: a
// directory is opened and its path walked; anything else is named from its
// directory's path and resolved with realpath, and that path must lead,
// through no link, to the object first found under name: a link turned
// meanwhile fails instead of answering with one file's id and another's path.
// Each directory on the path must be readable for that check.
int ResolveByPaths(int dirfd, const char* name, PlatDirEntry* entry, char* path, size_t size) {
    struct stat info;
    if (fstatat(dirfd, name, &info, 0) != 0) return -1;
    int result = -1;
    if (S_ISDIR(info.st_mode)) {
        int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return -1;
        result = fstat(fd, &info) == 0 ? WalkedPath(fd, path, size) : -1;
        close(fd);
    } else {
        char joined[posix::HOST_PATH_SIZE];
        char resolved[PATH_MAX];
        size_t used = 0;
        if (DirectoryPath(dirfd, joined, sizeof joined) == 0) used = std::strlen(joined);
        if (used > 0 &&
            std::snprintf(joined + used, sizeof joined - used, "%s%s",
                          joined[used - 1] == '/' ? "" : "/",
                          name) < static_cast<int>(sizeof joined - used) &&
            realpath(joined, resolved) != nullptr && std::strlen(resolved) < size &&
            LeadsWithoutLinks(resolved, info)) {
            std::strcpy(path, resolved);
            result = 0;
        }
    }
    if (result == 0) FillEntry(info, name, entry);
    return result;
}

}  // namespace

int PlatResolveEntryAt(PlatDir* dir, const char* name, PlatDirEntry* entry, char* path,
                       size_t size) {
    int dirfd = posix::DirectoryDescriptor(dir);
    if (dirfd < 0 || entry == nullptr || path == nullptr || size == 0 || !PlainName(name))
        return -1;
#if ARQ_HAVE_O_PATH && ARQ_HAVE_PROC_SELF
    // One descriptor for what name leads to, whatever it is, and its path
    // from the kernel: both of the same object by construction.
    int fd = openat(dirfd, name, O_PATH | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info;
    bool opened = fstat(fd, &info) == 0;
    int result = opened ? ProcPath(fd, path, size) : -1;
    close(fd);
    if (result == 0) {
        FillEntry(info, name, entry);
        return 0;
    }
    // No /proc (an empty root): the way by paths.
    if (!opened || access("/proc/self/fd", X_OK) == 0) return -1;
#endif
    return ResolveByPaths(dirfd, name, entry, path, size);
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
    return DirectoryPath(fd, buffer, size);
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
