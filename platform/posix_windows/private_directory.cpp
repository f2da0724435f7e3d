// The launcher's own directory on POSIX, for a user who set no TEMP: made new
// inside a base such as /tmp (0700, a fresh name made exclusively), held open
// for the run so that every name below it resolves through that handle, and
// removed with all it holds, by handle, when the launcher is done with it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/host_extras.h"
#include "windows_posix_internal.h"

namespace arq::win16 {

namespace {

constexpr int NAME_ATTEMPTS = 100;
constexpr int REMOVE_DEPTH = 64;
constexpr char NAME_LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";

struct PrivateDirectory {
    int base;      // the directory it was made in
    int fd;        // the directory itself
    PlatDir* dir;  // the same directory as the library's handle
    char name[32];
};

constinit PrivateDirectory made = {-1, -1, nullptr, {}};

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Bytes that differ between processes and between calls where no random
// source answers (a root without /dev on a system without getrandom): the
// process id, the clock to the nanosecond and a count. Another user may guess
// them, which costs only attempts: the directory is made exclusively and
// checked, so a name taken first is never used.
void GuessableBytes(unsigned char* bytes, size_t size) {
    static uint64_t calls = 0;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t mixed = (static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15u) ^
                     static_cast<uint64_t>(now.tv_nsec) ^
                     (static_cast<uint64_t>(now.tv_sec) << 30) ^ (++calls * 0xBF58476D1CE4E5B9u);
    for (size_t i = 0; i < size; ++i) {
        mixed ^= mixed >> 31;
        mixed *= 0x94D049BB133111EBu;
        bytes[i] = static_cast<unsigned char>(mixed >> 56);
    }
}

// "meridox-" and eight letters or digits no other process picks.
bool FreshName(char* name, size_t size) {
    unsigned char random[8];
    if (!posix::RandomBytes(random, sizeof random)) GuessableBytes(random, sizeof random);
    char letters[sizeof random + 1];
    for (size_t i = 0; i < sizeof random; ++i)
        letters[i] = NAME_LETTERS[random[i] % (sizeof NAME_LETTERS - 1)];
    letters[sizeof random] = '\0';
    return std::snprintf(name, size, "meridox-%s", letters) > 0;
}

// A listing of the directory open at fd from its first entry (a copy of a
// descriptor shares its position), or null.
DIR* ListFromStart(int fd) {
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* listing = copy >= 0 ? fdopendir(copy) : nullptr;
    if (listing == nullptr) {
        if (copy >= 0) close(copy);
        return nullptr;
    }
    rewinddir(listing);
    return listing;
}

bool IsEmpty(int fd) {
    DIR* listing = ListFromStart(fd);
    if (listing == nullptr) return false;
    bool empty = true;
    while (const dirent* entry = readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            empty = false;
    }
    closedir(listing);
    return empty;
}

// Removes everything in the directory open at fd, never through a link:
// links are removed themselves, directories opened below fd and emptied
// first (made writable, whatever mode the installer gave them).
bool RemoveContents(int fd, int depth) {
    if (depth > REMOVE_DEPTH) return false;
    DIR* listing = ListFromStart(fd);
    if (listing == nullptr) return false;
    bool all = true;
    while (const dirent* entry = readdir(listing)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        struct stat info;
        if (fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            all = false;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            int below = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (below < 0 || fchmod(below, 0700) != 0 || !RemoveContents(below, depth + 1)) {
                all = false;
            }
            if (below >= 0) close(below);
            if (unlinkat(fd, name, AT_REMOVEDIR) != 0) all = false;
        } else if (unlinkat(fd, name, 0) != 0) {
            all = false;
        }
    }
    closedir(listing);
    return all;
}

void Forget() {
    PlatDirClose(made.dir);
    if (made.fd >= 0) close(made.fd);
    if (made.base >= 0) close(made.base);
    made = PrivateDirectory{-1, -1, nullptr, {}};
}

}  // namespace

bool MakePrivateDirectory(const char* base, char* path, size_t size) {
    if (made.fd >= 0 || base == nullptr || base[0] == '\0') return false;
    // The base is the user's or the system's choice; a link to it is theirs.
    made.base = open(base, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (made.base < 0) return false;
    bool created = false;
    for (int attempt = 0; attempt < NAME_ATTEMPTS && !created; ++attempt) {
        if (!FreshName(made.name, sizeof made.name)) break;
        created = mkdirat(made.base, made.name, 0700) == 0;
        if (!created && errno != EEXIST) break;
    }
    if (!created) {
        Forget();
        return false;
    }
    // Opened again at once, never through a link; where others may rename in
    // the base, what stands there now must be an empty directory of the user's.
    made.fd = openat(made.base, made.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info;
    bool ours = made.fd >= 0 && fchmod(made.fd, 0700) == 0 && fstat(made.fd, &info) == 0 &&
                info.st_uid == geteuid() && IsEmpty(made.fd);
    size_t baseLength = std::strlen(base);
    while (baseLength > 1 && base[baseLength - 1] == '/') --baseLength;
    const char* separator = base[baseLength - 1] == '/' ? "" : "/";
    int written = std::snprintf(path, size, "%.*s%s%s", static_cast<int>(baseLength), base,
                                separator, made.name);
    if (!ours || written < 0 || static_cast<size_t>(written) >= size) {
        if (made.fd >= 0) unlinkat(made.base, made.name, AT_REMOVEDIR);
        Forget();
        return false;
    }
    // The library's handle, by path so that names below it resolve through it,
    // and exactly: a look-alike name planted beside it must not make the path
    // ambiguous. It must be the directory just checked.
    PlatNameCase previous = PlatSetNameCase(PlatNameCase::Exact);
    made.dir = PlatDirOpen(path);
    PlatSetNameCase(previous);
    struct stat held;
    int heldFd = posix::DirectoryDescriptor(made.dir);
    if (heldFd < 0 || fstat(heldFd, &held) != 0 || !SameFile(held, info)) {
        unlinkat(made.base, made.name, AT_REMOVEDIR);
        Forget();
        path[0] = '\0';
        return false;
    }
    return true;
}

bool RemovePrivateDirectory() {
    if (made.fd < 0) return false;
    bool removed = RemoveContents(made.fd, 0);
    posix::IndexForgetAll();
    // Only while the name still means this directory.
    struct stat info;
    struct stat standing;
    removed = removed && fstat(made.fd, &info) == 0 &&
              fstatat(made.base, made.name, &standing, AT_SYMLINK_NOFOLLOW) == 0 &&
              SameFile(info, standing) && unlinkat(made.base, made.name, AT_REMOVEDIR) == 0;
    Forget();
    return removed;
}

}  // namespace arq::win16
