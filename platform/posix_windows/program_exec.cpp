// Starting the installer on POSIX, the environment and the TEMP safety test.
// WinExec runs the named file itself, no shell and no splitting of the name
// at blanks, and does not wait for it; exec failures come back as the
// Windows result codes below 32.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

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

uint16_t WinExec(const char* commandLine, int16_t) {
    char host[HOST_PATH_SIZE];
    if (!ToHostPath(commandLine, host, sizeof host)) return 2;
    // The child reports a failed exec through a pipe that the exec closes.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return 0;
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = fork();
    if (child < 0) {
        close(report[0]);
        close(report[1]);
        return 8;
    }
    if (child == 0) {
        close(report[0]);
        char* argv[] = {host, nullptr};
        execve(host, argv, environ);
        int error = errno;
        ssize_t ignored = write(report[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    close(report[1]);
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

bool IsPrivateDirectory(const char* path) {
    char host[HOST_PATH_SIZE];
    if (!ToHostPath(path, host, sizeof host)) return false;
    struct stat info;
    // A link of another user could be turned to a directory of theirs between
    // this test and the writes; the user's own link is theirs to trust.
    if (lstat(host, &info) != 0) return false;
    if (S_ISLNK(info.st_mode) && info.st_uid != geteuid()) return false;
    if (stat(host, &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace arq::win16
