// Starting the installer on POSIX, the environment and the TEMP safety test.
// WinExec runs the named file itself, no shell and no splitting of the name
// at blanks, and does not wait for it; exec failures come back as the
// Windows result codes below 32. TEMP is opened once, by the safety test, and
// kept open for the run: the payload, the extraction and the installer's
// start all go through that one directory, whatever happens to its path.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "windows_posix_internal.h"

extern char** environ;

namespace arq::win16 {

namespace {

constexpr uint16_t EXEC_STARTED = 33;

uint16_t ExecFailure(int error) {
    switch (error) {
        case ENOENT:
            return 2;  // file not found
        case ENOTDIR:
        case ELOOP:
        case ENAMETOOLONG:
            return 3;  // path not found
        case EACCES:
        case EPERM:
        case ETXTBSY:
        case EISDIR:
            return 5;  // access denied
        case ENOMEM:
        case E2BIG:
        case EAGAIN:
            return 8;  // not enough memory
        case ENOEXEC:
        case ELIBBAD:
        case EINVAL:
            return 11;  // bad executable format
        default:
            return 0;
    }
}

}  // namespace

// The installer is started from the directory it was found in, by
// descriptor: a path swapped meanwhile cannot lead to another program.
uint16_t WinExec(const char* commandLine, int16_t) {
    char host[HOST_PATH_SIZE];
    if (!ToHostPath(commandLine, host, sizeof host)) return 2;
    posix::Resolved program;
    if (posix::ResolveName(commandLine, &program) != posix::Resolution::Ok ||
        std::strcmp(program.leaf, ".") == 0) {
        posix::ReleaseResolved(&program);
        return 2;
    }
    // The child reports a failed exec through a pipe that the exec closes.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return 0;
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = fork();
    if (child < 0) {
        close(report[0]);
        close(report[1]);
        posix::ReleaseResolved(&program);
        return 8;
    }
    if (child == 0) {
        close(report[0]);
        char* argv[] = {host, nullptr};
        execveat(program.dirfd, program.leaf, argv, environ, AT_SYMLINK_NOFOLLOW);
        int error = errno;
        ssize_t ignored = write(report[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    close(report[1]);
    posix::ReleaseResolved(&program);
    int error = 0;
    ssize_t got;
    do {
        got = read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got <= 0) return EXEC_STARTED;  // the exec closed the pipe: the program runs
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return ExecFailure(error);
}

const char* GetEnvironmentValue(const char* name) {
    return name != nullptr ? std::getenv(name) : nullptr;
}

namespace {

constinit PlatDir* tempDirectory = nullptr;

bool WritableByOthers(const struct stat& info) {
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Every directory above the one open at fd, up to the root: where one of them
// lets another user rename what it holds (it is theirs, or writable by group
// or others without the sticky bit), the directory below could be moved and
// another put in its place.
bool AncestorsHold(int fd) {
    int current = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    struct stat here;
    if (current < 0 || fstat(current, &here) != 0) {
        if (current >= 0) close(current);
        return false;
    }
    for (;;) {
        int parent = openat(current, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(current);
        struct stat above;
        if (parent < 0 || fstat(parent, &above) != 0) {
            if (parent >= 0) close(parent);
            return false;
        }
        if (above.st_dev == here.st_dev && above.st_ino == here.st_ino) {
            close(parent);
            return true;  // the root is its own parent
        }
        bool ownerSafe = above.st_uid == 0 || above.st_uid == geteuid();
        if (!ownerSafe || (WritableByOthers(above) && (above.st_mode & S_ISVTX) == 0)) {
            close(parent);
            return false;
        }
        current = parent;
        here = above;
    }
}

}  // namespace

bool IsPrivateDirectory(const char* path) {
    char host[HOST_PATH_SIZE];
    if (!ToHostPath(path, host, sizeof host)) return false;
    struct stat info;
    // A link of another user could be turned to a directory of theirs between
    // this test and the writes; the user's own link is theirs to trust.
    if (lstat(host, &info) != 0) return false;
    if (S_ISLNK(info.st_mode) && info.st_uid != geteuid()) return false;
    PlatDirClose(tempDirectory);
    tempDirectory = nullptr;
    PlatDir* dir = PlatDirOpen(path);
    int fd = posix::DirectoryDescriptor(dir);
    bool usable = fd >= 0 && fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) &&
                  info.st_uid == geteuid() && !WritableByOthers(info) && AncestorsHold(fd);
    if (!usable) {
        PlatDirClose(dir);
        return false;
    }
    // Held for the run: names below TEMP resolve through this handle.
    tempDirectory = dir;
    return true;
}

}  // namespace arq::win16
