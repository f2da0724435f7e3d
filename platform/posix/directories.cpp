// Directory handles: a directory opened once and then used by descriptor, so
// every file made, renamed or removed in it lands in that directory even if
// its path is swapped meanwhile. Handles opened by path stay known while they
// are open, and any name below such a path is resolved from the handle.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "posix_internal.h"

namespace arq {

struct PlatDir {
    int fd;
    char* key;  // the path it was opened by, normalised; null below another handle
    PlatDir* next;
};

namespace {

using posix::FoldAscii;
using posix::IsSeparator;

constinit PlatDir* liveDirectories = nullptr;

// Appends the components of text to key ("/A/B"), folded; false on "." or
// ".." (a textual match would then mean nothing) or when it does not fit.
bool AppendComponents(const char* text, char* key, size_t size, size_t* used) {
    const char* p = text;
    while (*p != '\0') {
        while (IsSeparator(*p)) ++p;
        const char* begin = p;
        while (*p != '\0' && !IsSeparator(*p)) ++p;
        size_t length = static_cast<size_t>(p - begin);
        if (length == 0) break;
        if (begin[0] == '.' && (length == 1 || (length == 2 && begin[1] == '.'))) return false;
        if (*used + length + 2 > size) return false;
        key[(*used)++] = '/';
        for (size_t i = 0; i < length; ++i) key[(*used)++] = FoldAscii(begin[i]);
        key[*used] = '\0';
    }
    return true;
}

// The absolute, folded form of a name without its drive; false when it has
// none (cannot be had, or holds "." or "..").
bool NormalKey(const char* name, char* key, size_t size) {
    size_t used = 0;
    key[0] = '\0';
    if (!IsSeparator(name[0])) {
        char cwd[posix::HOST_PATH_SIZE];
        if (getcwd(cwd, sizeof cwd) == nullptr || !AppendComponents(cwd, key, size, &used))
            return false;
    }
    return AppendComponents(name, key, size, &used);
}

PlatDir* Adopt(int fd, const char* key) {
    auto* dir = static_cast<PlatDir*>(std::calloc(1, sizeof(PlatDir)));
    if (dir == nullptr) {
        close(fd);
        return nullptr;
    }
    dir->fd = fd;
    if (key != nullptr) {
        dir->key = strdup(key);
        if (dir->key == nullptr) {
            close(fd);
            std::free(dir);
            return nullptr;
        }
        dir->next = liveDirectories;
        liveDirectories = dir;
    }
    return dir;
}

}  // namespace

namespace posix {

int OpenLiveDirectoryFor(const char* name, const char** rest) {
    *rest = name;
    if (liveDirectories == nullptr) return -1;
    char key[HOST_PATH_SIZE];
    if (!NormalKey(name, key, sizeof key)) return -1;
    const PlatDir* best = nullptr;
    size_t bestLength = 0;
    for (const PlatDir* dir = liveDirectories; dir != nullptr; dir = dir->next) {
        size_t length = std::strlen(dir->key);
        bool below =
            std::strncmp(key, dir->key, length) == 0 && (key[length] == '\0' || key[length] == '/');
        if (below && length >= bestLength) {
            best = dir;
            bestLength = length;
        }
    }
    if (best == nullptr) return -1;
    // The rest of the name after the components the handle stands for; a
    // relative name whose handle lies above the current directory is walked
    // from the current directory as usual.
    size_t skip = 0;
    for (const char* k = best->key; *k != '\0'; ++k) skip += *k == '/';
    if (!IsSeparator(name[0])) {
        char cwd[HOST_PATH_SIZE];
        if (getcwd(cwd, sizeof cwd) == nullptr) return -1;
        size_t cwdParts = 0;
        for (const char* c = cwd; *c != '\0'; ++c)
            if (*c == '/' && c[1] != '\0' && c[1] != '/') ++cwdParts;
        if (skip < cwdParts) return -1;
        skip -= cwdParts;
    }
    const char* p = name;
    for (size_t i = 0; i < skip; ++i) {
        while (IsSeparator(*p)) ++p;
        while (*p != '\0' && !IsSeparator(*p)) ++p;
    }
    int fd = fcntl(best->fd, F_DUPFD_CLOEXEC, 0);
    if (fd >= 0) *rest = p;
    return fd;
}

int DirectoryDescriptor(const PlatDir* dir) {
    return dir != nullptr ? dir->fd : -1;
}

}  // namespace posix

PlatDir* PlatDirOpen(const char* path) {
    if (posix::FaultHit(PlatFaultOp::Open)) return nullptr;
    posix::Resolved resolved;
    if (posix::ResolveName(path, &resolved) != posix::Resolution::Ok) return nullptr;
    int fd = -1;
    if (std::strcmp(resolved.leaf, ".") == 0) {
        fd = resolved.dirfd;
        resolved.dirfd = -1;
    } else {
        // The caller named this path: a link to a directory is its choice.
        fd = openat(resolved.dirfd, resolved.leaf, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    posix::ReleaseResolved(&resolved);
    if (fd < 0) return nullptr;
    char key[posix::HOST_PATH_SIZE];
    const char* p = path;
    if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') p += 2;
    return Adopt(fd, NormalKey(p[0] == '\0' ? "." : p, key, sizeof key) ? key : nullptr);
}

PlatDir* PlatDirOpenBeneath(PlatDir* base, const char* relative, bool create) {
    if (posix::FaultHit(PlatFaultOp::Open) || base == nullptr) return nullptr;
    int fd = -1;
    if (posix::ResolveBeneath(base->fd, relative, create, &fd) != posix::Resolution::Ok)
        return nullptr;
    return Adopt(fd, nullptr);
}

PlatDir* PlatDirOpenChild(PlatDir* dir, const char* name, bool followLink) {
    if (posix::FaultHit(PlatFaultOp::Open) || dir == nullptr || name == nullptr ||
        name[0] == '\0' || std::strchr(name, '/') != nullptr || std::strcmp(name, ".") == 0 ||
        std::strcmp(name, "..") == 0)
        return nullptr;
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    int fd = openat(dir->fd, name, flags);
    if (fd < 0) return nullptr;
    return Adopt(fd, nullptr);
}

void PlatDirClose(PlatDir* dir) {
    if (dir == nullptr) return;
    for (PlatDir** link = &liveDirectories; *link != nullptr; link = &(*link)->next) {
        if (*link == dir) {
            *link = dir->next;
            break;
        }
    }
    close(dir->fd);
    std::free(dir->key);
    std::free(dir);
}

PlatDir* PlatMakePrivateDirectoryAt(PlatDir* parent, const char* name, bool* exists) {
    if (exists != nullptr) *exists = false;
    if (parent == nullptr || name == nullptr || name[0] == '\0' || std::strchr(name, '/') ||
        std::strchr(name, '\\') || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
        posix::FaultHit(PlatFaultOp::MakeDirectory))
        return nullptr;
    if (mkdirat(parent->fd, name, 0700) != 0) {
        if (exists != nullptr) *exists = errno == EEXIST;
        return nullptr;
    }
    // What the name holds now may already be another directory, put there
    // by whoever may write to parent: only one of ours that admits nobody
    // else is taken, and one that is not ours is left alone.
    // Either way the name is someone else's now: the caller takes another.
    int fd = openat(parent->fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
        (info.st_mode & 077) != 0) {
        if (fd >= 0) close(fd);
        if (exists != nullptr) *exists = true;
        return nullptr;
    }
    char key[posix::HOST_PATH_SIZE];
    bool keyed = false;
    if (parent->key != nullptr) {
        size_t length = std::strlen(parent->key);
        keyed = length + std::strlen(name) + 2 <= sizeof key;
        if (keyed) {
            std::memcpy(key, parent->key, length);
            key[length] = '\0';
            keyed = AppendComponents(name, key, sizeof key, &length);
        }
    }
    return Adopt(fd, keyed ? key : nullptr);
}

namespace {

// A directory whose entries no other user can rename or replace, nor itself
// be renamed by one (its parent is checked the same way).
bool HeldAgainstOthers(const struct stat& info) {
    bool owner = info.st_uid == 0 || info.st_uid == geteuid();
    return S_ISDIR(info.st_mode) && owner &&
           ((info.st_mode & 022) == 0 || (info.st_mode & S_ISVTX));
}

}  // namespace

int PlatPathIsSteady(PlatDir* dir, const char* path) {
    if (dir == nullptr || path == nullptr) return 0;
    const char* p = path;
    if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') p += 2;
    if (!IsSeparator(*p)) return 0;
    int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info;
    bool held = fd >= 0 && fstat(fd, &info) == 0 && HeldAgainstOthers(info);
    while (held && *p != '\0') {
        while (IsSeparator(*p)) ++p;
        const char* begin = p;
        while (*p != '\0' && !IsSeparator(*p)) ++p;
        size_t length = static_cast<size_t>(p - begin);
        if (length == 0) break;
        char component[posix::HOST_PATH_SIZE];
        if (length >= sizeof component) {
            held = false;
            break;
        }
        std::memcpy(component, begin, length);
        component[length] = '\0';
        int next = openat(fd, component, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
        held = fd >= 0 && fstat(fd, &info) == 0 && HeldAgainstOthers(info);
    }
    struct stat own;
    held =
        held && fstat(dir->fd, &own) == 0 && own.st_dev == info.st_dev && own.st_ino == info.st_ino;
    if (fd >= 0) close(fd);
    return held ? 1 : 0;
}

int PlatRemoveOwnDirectoryAt(PlatDir* parent, const char* name, PlatDir* dir) {
    if (parent == nullptr || dir == nullptr || name == nullptr || std::strchr(name, '/') ||
        posix::FaultHit(PlatFaultOp::Delete))
        return -1;
    struct stat named;
    struct stat held;
    if (fstatat(parent->fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || fstat(dir->fd, &held) != 0 ||
        named.st_dev != held.st_dev || named.st_ino != held.st_ino)
        return -1;
    return unlinkat(parent->fd, name, AT_REMOVEDIR) == 0 ? 0 : -1;
}

int64_t PlatFreeSpaceAt(PlatDir* dir) {
    if (dir == nullptr || posix::FaultHit(PlatFaultOp::FreeSpace)) return -1;
    struct statvfs info;
    if (fstatvfs(dir->fd, &info) != 0) return -1;
    return posix::FreeBytes(info.f_bavail, info.f_frsize);
}

}  // namespace arq
