// The DOS file services over POSIX calls: stat, existence and write tests,
// directories, rename, delete, mode and time, the current directory, full
// paths, free space and drive types. Each name is resolved once, and the call
// then works on the descriptor of its directory and its final name.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "posix_internal.h"

namespace arq {
namespace {

using posix::HOST_PATH_SIZE;

bool Host(const char* name, char* host) {
    return posix::HostPath(name, host, HOST_PATH_SIZE) == posix::Lookup::Found;
}

uint16_t ClampId(unsigned long id) {
    return id > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(id);
}

// The length of the longest front part of host, cut at a '/', that passes
// test (a relative path's empty front part is tested as "."); -1 when none.
template <typename Test>
long LongestFront(const char* host, Test test) {
    char front[HOST_PATH_SIZE];
    size_t n = std::strlen(host);
    for (;;) {
        while (n > 1 && host[n - 1] == '/') --n;
        std::memcpy(front, host, n);
        front[n] = '\0';
        if (test(n == 0 ? "." : front)) return static_cast<long>(n);
        if (n == 0 || (n == 1 && host[0] == '/')) return -1;
        size_t cut = n;
        while (cut > 0 && host[cut - 1] != '/') --cut;
        n = cut <= 1 ? cut : cut - 1;
    }
}

}  // namespace

namespace posix {

void FillStatRecord(const struct stat& info, StatRecord* record) {
    uint16_t kind = 0;
    if (S_ISREG(info.st_mode)) kind = 0x8000;
    if (S_ISDIR(info.st_mode)) kind = 0x4000;
    record->mode = static_cast<uint16_t>(kind | (info.st_mode & 0x1FF));
    record->ownerId = ClampId(info.st_uid);
    record->groupId = ClampId(info.st_gid);
    uint64_t size = info.st_size < 0 ? 0 : static_cast<uint64_t>(info.st_size);
    record->size = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
    record->modTime = ClampTime(info.st_mtim.tv_sec);
}

}  // namespace posix

namespace {

// Resolves name once; the operation then works on the directory's
// descriptor and the final name.
struct Named {
    posix::Resolved at;
    bool ok;
    explicit Named(const char* name) : ok(posix::ResolveName(name, &at) == posix::Resolution::Ok) {}
    ~Named() { posix::ReleaseResolved(&at); }
    Named(const Named&) = delete;
    Named& operator=(const Named&) = delete;
};

int StatAt(int dirfd, const char* leaf, struct stat* info, bool follow) {
    return fstatat(dirfd, leaf, info, follow ? 0 : AT_SYMLINK_NOFOLLOW);
}

// The process's umask, read once: reading it means setting it, twice, for
// every file otherwise.
mode_t CurrentUmask() {
    static const mode_t mask = [] {
        mode_t value = umask(0);
        umask(value);
        return value;
    }();
    return mask;
}

int RenameIn(int fromDir, const char* from, int toDir, const char* to) {
    if (renameat(fromDir, from, toDir, to) != 0) return -1;
    if (fromDir == toDir) {
        posix::IndexNoteRenamed(fromDir, from, to);
        return 0;
    }
    posix::IndexNoteRemoved(fromDir, from);
    posix::IndexNoteAdded(toDir, to);
    return 0;
}

int DeleteIn(int dirfd, const char* leaf) {
    struct stat info;
    if (StatAt(dirfd, leaf, &info, false) != 0 || S_ISDIR(info.st_mode)) return -1;
    if (unlinkat(dirfd, leaf, 0) != 0) return -1;
    posix::IndexNoteRemoved(dirfd, leaf);
    return 0;
}

// One plain name in a directory handle, spelled as the directory holds it.
// mayExist is false only when the name is known to be absent: a leaf spelled
// only for use, where the name is its own spelling, is not looked up and the
// operation on it finds out itself.
struct Leaf {
    enum Purpose { Asking, ForUse };
    char spelling[posix::NAME_SIZE];
    bool mayExist = false;
    bool ok;
    Leaf(PlatDir* dir, const char* name, Purpose purpose = Asking)
        : ok(dir != nullptr && Spell(posix::DirectoryDescriptor(dir), name, purpose)) {}

  private:
    bool Spell(int dirfd, const char* name, Purpose purpose) {
        bool asked = purpose == Asking || !posix::ExactNames();
        if (!asked) mayExist = true;
        return posix::SpellLeaf(dirfd, name, spelling, asked ? &mayExist : nullptr) ==
               posix::Resolution::Ok;
    }
};

}  // namespace

int PlatStat(const char* name, StatRecord* record) {
    Named named(name);
    struct stat info;
    if (record == nullptr || !named.ok || StatAt(named.at.dirfd, named.at.leaf, &info, true) != 0)
        return -1;
    posix::FillStatRecord(info, record);
    return 0;
}

int PlatMakeDirectory(const char* name) {
    if (posix::FaultHit(PlatFaultOp::MakeDirectory)) return -1;
    Named named(name);
    if (!named.ok || mkdirat(named.at.dirfd, named.at.leaf, 0777) != 0) return -1;
    posix::IndexNoteAdded(named.at.dirfd, named.at.leaf);
    return 0;
}

// rename() replaces an existing target in one step: readers see the old file
// or the new one, never a missing one.
int PlatRename(const char* from, const char* to) {
    if (posix::FaultHit(PlatFaultOp::Rename)) return -1;
    Named source(from);
    Named target(to);
    if (!source.ok || !target.ok) return -1;
    return RenameIn(source.at.dirfd, source.at.leaf, target.at.dirfd, target.at.leaf);
}

int PlatIsSymbolicLink(const char* name) {
    Named named(name);
    struct stat info;
    return named.ok && StatAt(named.at.dirfd, named.at.leaf, &info, false) == 0 &&
                   S_ISLNK(info.st_mode)
               ? 1
               : 0;
}

int PlatStatAt(PlatDir* dir, const char* name, StatRecord* record) {
    Leaf leaf(dir, name);
    struct stat info;
    if (record == nullptr || !leaf.ok || !leaf.mayExist ||
        StatAt(posix::DirectoryDescriptor(dir), leaf.spelling, &info, false) != 0)
        return -1;
    posix::FillStatRecord(info, record);
    return 0;
}

int PlatRenameAt(PlatDir* dir, const char* from, const char* to) {
    if (posix::FaultHit(PlatFaultOp::Rename)) return -1;
    Leaf source(dir, from, Leaf::ForUse);
    Leaf target(dir, to, Leaf::ForUse);
    if (!source.ok || !source.mayExist || !target.ok) return -1;
    int fd = posix::DirectoryDescriptor(dir);
    return RenameIn(fd, source.spelling, fd, target.spelling);
}

// renameat2 refuses a name that exists; where the file system has no such
// rename, or the system no renameat2 (another system, or a build without
// Linux's calls), a hard link (which never replaces a name either) and the
// removal of the old name do the same. What the link loses is the single
// step: for a moment the file has both names, and a crash between the two
// leaves it under both (the temporary name then stays behind).
int PlatRenameNoReplaceAt(PlatDir* dir, const char* from, const char* to, bool* exists) {
    if (exists != nullptr) *exists = false;
    if (posix::FaultHit(PlatFaultOp::Rename)) return -1;
    Leaf source(dir, from, Leaf::ForUse);
    if (!source.ok || !source.mayExist) return -1;
    int fd = posix::DirectoryDescriptor(dir);
    char spelling[posix::NAME_SIZE];
    bool present = false;
    posix::Resolution found =
        posix::SpellLeaf(fd, to, spelling, posix::ExactNames() ? nullptr : &present);
    bool taken = present || found == posix::Resolution::Ambiguous;
    int renamed = -1;
    if (found == posix::Resolution::Ok && !present) {
#if ARQ_HAVE_RENAMEAT2
        renamed = renameat2(fd, source.spelling, fd, spelling, RENAME_NOREPLACE);
        bool linkInstead = renamed != 0 && (errno == EINVAL || errno == ENOSYS);
#else
        bool linkInstead = true;
#endif
        if (renamed == 0) {
            posix::IndexNoteRenamed(fd, source.spelling, spelling);
        } else if (linkInstead) {
            renamed = linkat(fd, source.spelling, fd, spelling, 0);
            if (renamed == 0) {
                posix::IndexNoteAdded(fd, spelling);
                DeleteIn(fd, source.spelling);  // the file is in place either way
            }
        }
        taken = renamed != 0 && errno == EEXIST;
    }
    if (exists != nullptr) *exists = taken;
    return renamed == 0 ? 0 : -1;
}

int PlatDeleteAt(PlatDir* dir, const char* name) {
    if (posix::FaultHit(PlatFaultOp::Delete)) return -1;
    Leaf leaf(dir, name);
    if (!leaf.ok || !leaf.mayExist) return -1;
    return DeleteIn(posix::DirectoryDescriptor(dir), leaf.spelling);
}

namespace posix {

// The permission bits under the umask, so an installer keeps its execute
// bits; setuid, setgid and sticky are never set from a mode word.
int SetModeOfDescriptor(int fd, uint16_t mode) {
    mode_t bits = static_cast<mode_t>(mode & 0777) & ~CurrentUmask();
    return fchmod(fd, bits);
}

int SetTimeOfDescriptor(int fd, uint32_t time) {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(time);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return futimens(fd, times);
}

}  // namespace posix

int PlatDeleteOwnAt(PlatDir* dir, const char* name, const PlatFileId* id) {
    if (posix::FaultHit(PlatFaultOp::Delete) || id == nullptr) return -1;
    Leaf leaf(dir, name);
    struct stat named;
    if (!leaf.ok || !leaf.mayExist ||
        StatAt(posix::DirectoryDescriptor(dir), leaf.spelling, &named, false) != 0)
        return -1;
    if (static_cast<uint64_t>(named.st_dev) != id->device ||
        static_cast<uint64_t>(named.st_ino) != id->inode)
        return -1;
    return DeleteIn(posix::DirectoryDescriptor(dir), leaf.spelling);
}

// One drive, C:, always fixed.
int PlatCurrentDrive() {
    return 2;
}
int PlatDriveType(int) {
    return 3;
}

int PlatTempDirectory(char* buffer, size_t size) {
    const char* value = std::getenv("TMPDIR");
    if (value == nullptr || value[0] == '\0') value = "/tmp";
    size_t length = std::strlen(value);
    if (buffer == nullptr || length >= size) return -1;
    std::memcpy(buffer, value, length + 1);
    return 0;
}

int PlatCurrentDirectory(char* buffer, size_t size) {
    char host[HOST_PATH_SIZE];
    if (buffer == nullptr || getcwd(host, sizeof host) == nullptr) return -1;
    return posix::ToLibraryPath(host, buffer, size) ? 0 : -1;
}

// Resolves as far as the name exists (symbolic links included); the parts
// that do not exist yet follow as given, "." and ".." applied to the text.
int PlatFullPath(const char* name, char* buffer, size_t size) {
    char host[HOST_PATH_SIZE];
    if (buffer == nullptr || !Host(name, host)) return -1;
    char resolved[PATH_MAX];
    long front =
        LongestFront(host, [&](const char* part) { return realpath(part, resolved) != nullptr; });
    if (front < 0) return -1;
    size_t used = std::strlen(resolved);
    for (const char* p = host + front; *p != '\0';) {
        while (*p == '/') ++p;
        const char* start = p;
        while (*p != '\0' && *p != '/') ++p;
        size_t length = static_cast<size_t>(p - start);
        if (length == 0 || (length == 1 && start[0] == '.')) continue;
        if (length == 2 && start[0] == '.' && start[1] == '.') {
            while (used > 1 && resolved[used - 1] != '/') --used;
            if (used > 1) --used;
            resolved[used] = '\0';
            continue;
        }
        if (used + length + 2 > sizeof resolved) return -1;
        if (used > 1) resolved[used++] = '/';
        std::memcpy(resolved + used, start, length);
        used += length;
        resolved[used] = '\0';
    }
    return posix::ToLibraryPath(resolved, buffer, size) ? 0 : -1;
}

// The file system that holds the nearest existing directory on the way to
// path, so a file about to be made is measured where it will land.
int64_t PlatFreeSpace(const char* path) {
    if (posix::FaultHit(PlatFaultOp::FreeSpace)) return -1;
    char host[HOST_PATH_SIZE];
    if (!Host(path, host)) return -1;
    struct statvfs info;
    if (LongestFront(host, [&](const char* part) { return statvfs(part, &info) == 0; }) < 0)
        return -1;
    return posix::FreeBytes(info.f_bavail, info.f_frsize);
}

}  // namespace arq
