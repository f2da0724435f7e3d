// The POSIX half of the buffered streams (the shared half, stream_wrapper.cpp,
// reads, writes and positions them): opens by name and in a directory handle,
// and what asks the open file itself. Every stream is close-on-exec, so a
// started program inherits none.
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/host_extras.h"
#include "platform/platform.h"
#include "platform/stream_wrapper.h"
#include "posix_internal.h"

namespace arq {

using backend::Wrap;

namespace {

// The open(2) flags of a stdio mode text; -1 for one we do not take.
int OpenFlags(const char* mode) {
    if (mode == nullptr) return -1;
    bool plus = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
        case 'r':
            return plus ? O_RDWR : O_RDONLY;
        case 'w':
            return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        case 'a':
            return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        default:
            return -1;
    }
}

// Opens leaf in dirfd as mode says; a directory opens on this host but is no
// file. Every stream is close-on-exec.
PlatStream* OpenIn(int dirfd, const char* leaf, const char* mode, bool followLink) {
    int flags = OpenFlags(mode);
    if (flags < 0) return nullptr;
    flags |= O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    int fd = openat(dirfd, leaf, flags, 0666);
    if (fd < 0) return nullptr;
    struct stat info;
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(fd);
        return nullptr;
    }
    if ((flags & O_CREAT) != 0) posix::IndexNoteAdded(dirfd, leaf);
    FILE* file = fdopen(fd, mode);
    if (file == nullptr) {
        close(fd);
        return nullptr;
    }
    return Wrap(file);
}

// O_EXCL refuses any existing name, a symbolic link (even a dangling one)
// included, so the file made is always a new one of our own.
PlatStream* CreateIn(int dirfd, const char* leaf, bool* taken) {
    int fd = openat(dirfd, leaf, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *taken = errno == EEXIST;
        return nullptr;
    }
    posix::IndexNoteAdded(dirfd, leaf);
    FILE* file = fdopen(fd, "w+b");
    if (file == nullptr) {
        close(fd);
        if (unlinkat(dirfd, leaf, 0) == 0) posix::IndexNoteRemoved(dirfd, leaf);
        return nullptr;
    }
    return Wrap(file);
}

}  // namespace

namespace posix {

PlatStream* WrapDescriptor(int fd, const char* mode) {
    FILE* file = fdopen(fd, mode);
    if (file == nullptr) {
        close(fd);
        return nullptr;
    }
    return Wrap(file);
}

}  // namespace posix

PlatStream* PlatOpen(const char* name, const char* mode) {
    if (posix::FaultHit(PlatFaultOp::Open)) return nullptr;
    if (name == nullptr || mode == nullptr) return nullptr;
    posix::Resolved resolved;
    PlatStream* stream = nullptr;
    // A name the caller gives may be a link to the file it means.
    if (posix::ResolveName(name, &resolved) == posix::Resolution::Ok)
        stream = OpenIn(resolved.dirfd, resolved.leaf, mode, true);
    posix::ReleaseResolved(&resolved);
    return stream;
}

PlatStream* PlatOpenAt(PlatDir* dir, const char* name, const char* mode) {
    if (posix::FaultHit(PlatFaultOp::Open) || dir == nullptr || mode == nullptr) return nullptr;
    char spelling[posix::NAME_SIZE];
    bool exists = false;
    int dirfd = posix::DirectoryDescriptor(dir);
    if (posix::SpellLeaf(dirfd, name, spelling, &exists) != posix::Resolution::Ok) return nullptr;
    return OpenIn(dirfd, spelling, mode, false);
}

PlatStream* PlatCreateExclusiveAt(PlatDir* dir, const char* name, bool* exists) {
    bool taken = false;
    PlatStream* stream = nullptr;
    if (!posix::FaultHit(PlatFaultOp::CreateExclusive) && dir != nullptr) {
        // Whether the name is there O_EXCL finds out itself.
        char spelling[posix::NAME_SIZE];
        int dirfd = posix::DirectoryDescriptor(dir);
        posix::Resolution found = posix::SpellLeaf(dirfd, name, spelling, nullptr);
        if (found == posix::Resolution::Ok)
            stream = CreateIn(dirfd, spelling, &taken);
        else
            taken = found == posix::Resolution::Ambiguous;
    }
    if (exists != nullptr) *exists = taken;
    return stream;
}

namespace {

// Linking an unnamed file by name goes through its entry in /proc (any user
// may link a file of his own that way); without /proc only a process allowed
// to reach files by descriptor could, so none is made then. Without O_TMPFILE
// (another system, or a build without Linux's calls) none is made either:
// the callers make an exclusively created temporary file (numbered from a
// random seed) instead and remove it should the work fail; what that loses is
// that others see the file under its temporary name while it is written, and
// that a crash leaves it behind.
bool CanLinkUnnamed() {
#if ARQ_HAVE_O_TMPFILE && ARQ_HAVE_PROC_SELF
    static const bool reachable = access("/proc/self/fd", X_OK) == 0;
    return reachable;
#else
    return false;
#endif
}

}  // namespace

PlatStream* PlatCreateUnnamedAt(PlatDir* dir) {
    if (posix::FaultHit(PlatFaultOp::CreateExclusive) || dir == nullptr || !CanLinkUnnamed())
        return nullptr;
#if ARQ_HAVE_O_TMPFILE && ARQ_HAVE_PROC_SELF
    int fd = openat(posix::DirectoryDescriptor(dir), ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "w+b");
    if (file == nullptr) {
        close(fd);
        return nullptr;
    }
    return Wrap(file);
#else
    return nullptr;
#endif
}

// linkat never replaces a name and never follows a link planted at it. Only
// a file PlatCreateUnnamedAt made is linked, so a build that makes none links
// none.
int PlatLinkAt(PlatStream* stream, PlatDir* dir, const char* name, bool* exists) {
    bool taken = false;
    int linked = -1;
#if ARQ_HAVE_O_TMPFILE && ARQ_HAVE_PROC_SELF
    if (!posix::FaultHit(PlatFaultOp::Rename) && stream != nullptr && dir != nullptr &&
        std::fflush(stream->file) == 0) {
        char spelling[posix::NAME_SIZE];
        bool present = false;
        int dirfd = posix::DirectoryDescriptor(dir);
        posix::Resolution found =
            posix::SpellLeaf(dirfd, name, spelling, posix::ExactNames() ? nullptr : &present);
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fileno(stream->file));
        if (found == posix::Resolution::Ok && !present &&
            linkat(AT_FDCWD, self, dirfd, spelling, AT_SYMLINK_FOLLOW) == 0) {
            posix::IndexNoteAdded(dirfd, spelling);
            linked = 0;
        } else {
            taken = present || found == posix::Resolution::Ambiguous ||
                    (found == posix::Resolution::Ok && errno == EEXIST);
        }
    }
#else
    (void)stream;
    (void)dir;
    (void)name;
#endif
    if (exists != nullptr) *exists = taken;
    return linked;
}

int PlatIdentify(PlatStream* stream, PlatFileId* id) {
    struct stat info;
    if (stream == nullptr || id == nullptr || fstat(fileno(stream->file), &info) != 0) return -1;
    id->device = static_cast<uint64_t>(info.st_dev);
    id->inode = static_cast<uint64_t>(info.st_ino);
    return 0;
}

int PlatSetModeStream(PlatStream* stream, uint16_t mode) {
    if (posix::FaultHit(PlatFaultOp::SetMode) || stream == nullptr) return -1;
    return posix::SetModeOfDescriptor(fileno(stream->file), mode);
}

// Buffered bytes go out first: written after the new time, they would move
// the time on again.
int PlatSetTimeStream(PlatStream* stream, uint32_t time) {
    if (posix::FaultHit(PlatFaultOp::SetTime) || stream == nullptr) return -1;
    if (std::fflush(stream->file) != 0) return -1;
    return posix::SetTimeOfDescriptor(fileno(stream->file), time);
}

struct PlatLock {
    int fd;
};

// flock locks the open file, not its name, through a descriptor of its own:
// the lock lasts while that descriptor is open, whatever becomes of the
// stream and of the name.
int PlatLockStream(PlatStream* stream, bool wait, PlatLock** lock) {
    if (stream == nullptr || lock == nullptr) return -1;
    *lock = nullptr;
    int fd = fcntl(fileno(stream->file), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        int error = errno;
        close(fd);
        // A signal ended the wait: the caller decides whether to wait on.
        if (error == EINTR) return 2;
        return error == EWOULDBLOCK ? 1 : -1;
    }
    auto* held = static_cast<PlatLock*>(std::malloc(sizeof(PlatLock)));
    if (held == nullptr) {
        close(fd);
        return -1;
    }
    held->fd = fd;
    *lock = held;
    return 0;
}

void PlatUnlock(PlatLock* lock) {
    if (lock == nullptr) return;
    close(lock->fd);
    std::free(lock);
}

// Where no random source answers (a root without /dev on a system without
// getrandom), the process id and the time still differ between processes.
uint32_t PlatProcessSeed() {
    uint32_t seed = 0;
    if (!posix::RandomBytes(&seed, sizeof seed))
        seed = static_cast<uint32_t>(getpid()) * 2654435761u ^ static_cast<uint32_t>(time(nullptr));
    return seed;
}

// The processors this process may run on where Linux says (a container or
// taskset may allow fewer than are online), else those online.
unsigned PlatProcessorCount() {
#if ARQ_HAVE_SCHED_GETAFFINITY
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return static_cast<unsigned>(CPU_COUNT(&allowed));
#endif
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

int backend::SyncHostFile(std::FILE* file) {
    return fsync(fileno(file)) == 0 ? 0 : -1;
}

int PlatStatStream(PlatStream* stream, StatRecord* record) {
    if (stream == nullptr || record == nullptr) return -1;
    // Bytes still in the stream's buffer count towards the size.
    backend::FlushPending(stream);
    struct stat info;
    if (fstat(fileno(stream->file), &info) != 0) return -1;
    posix::FillStatRecord(info, record);
    return 0;
}

}  // namespace arq
