// The POSIX part of the launcher's program start (the rest is shared, in
// platform/program_start.cpp): the previous-instance guard, a lock file of
// the user's held for the whole run.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "windows_posix_internal.h"

namespace arq::win16 {

namespace {

constinit int lockFd = -1;
constinit InstanceObject thisInstance = {0};

// Opens path as a directory that belongs to the user alone (no link, owner
// the user, nobody else may enter); -1 otherwise.
int OpenPrivateDirectory(const char* path) {
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The directory of the lock, keyed by the user id alone so that every copy
// the user starts finds the same lock: the user's runtime directory
// /run/user/<uid> when it is theirs alone, else /tmp/meridox-setup-<uid>,
// made private to the user. -1 when no safe place exists.
int OpenLockDirectory() {
    char path[64];
    auto uid = static_cast<unsigned long>(geteuid());
    std::snprintf(path, sizeof path, "/run/user/%lu", uid);
    int fd = OpenPrivateDirectory(path);
    if (fd >= 0) return fd;
    std::snprintf(path, sizeof path, "/tmp/meridox-setup-%lu", uid);
    if (mkdir(path, 0700) != 0 && errno != EEXIST) return -1;
    return OpenPrivateDirectory(path);
}

}  // namespace

// Without a usable lock place the run goes on unguarded.
bool AnotherInstanceRuns(const char* moduleName) {
    if (lockFd >= 0) return false;  // this process holds the lock already
    char name[HOST_PATH_SIZE];
    int written =
        std::snprintf(name, sizeof name, "%s.lock", moduleName != nullptr ? moduleName : "program");
    if (written < 0 || static_cast<size_t>(written) >= sizeof name) return false;
    int directory = OpenLockDirectory();
    if (directory < 0) return false;
    // Close-on-exec: the installer the launcher starts must not keep the lock.
    int fd = openat(directory, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    close(directory);
    if (fd < 0) return false;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        bool held = errno == EWOULDBLOCK;
        close(fd);
        return held;
    }
    lockFd = fd;  // held until the process ends
    return false;
}

InstanceHandle ThisInstance() {
    return &thisInstance;
}

int16_t FirstShowCommand() {
    return WIN_SW_SHOWNORMAL;
}

}  // namespace arq::win16
