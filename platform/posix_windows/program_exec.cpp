// Starting the installer on POSIX, the environment and the TEMP safety test.
// WinExec runs the named file itself, no shell and no splitting of the name
// at blanks, and does not wait for it; RunProgramAndWait passes arguments,
// waits and forwards signals. Exec failures come back as the Windows result
// codes below 32; ELF programs and "#!" scripts both run. TEMP is opened once, by the safety test,
// and kept open for the run: the payload, the extraction and the installer's start all go through
// that one directory, whatever happens to its path.
#include <fcntl.h>
#include <signal.h>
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

// How a program nobody may read (execute-only) is opened for its exec: by
// path only (Linux's O_PATH) or for execution (POSIX O_EXEC, where the system
// has it). Without either it cannot be opened, and so is not run (access
// denied): running it by name instead would let its name be swapped between
// the open that checked it and the exec.
#if ARQ_HAVE_O_PATH
constexpr int EXECUTE_ONLY_OPEN = O_PATH;
#elif defined(O_EXEC)
constexpr int EXECUTE_ONLY_OPEN = O_EXEC;
#else
constexpr int EXECUTE_ONLY_OPEN = -1;
#endif

// Opens the program for its exec, never through a link: readable when it can
// be (to tell a script by its "#!"), else for its exec only (an execute-only
// program). -1 with errno set when it is not a regular file or cannot be had.
int OpenProgram(int dirfd, const char* leaf, bool* script) {
    *script = false;
    int fd = openat(dirfd, leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        char head[2];
        *script = pread(fd, head, sizeof head, 0) == 2 && head[0] == '#' && head[1] == '!';
    } else if (EXECUTE_ONLY_OPEN != -1) {
        fd = openat(dirfd, leaf, EXECUTE_ONLY_OPEN | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

// True when the interpreter of a script can open it as /dev/fd/<fd>, the name
// the kernel hands it: not in a root without /proc.
bool ReachableByDescriptor(int fd) {
    char name[32];
    std::snprintf(name, sizeof name, "/dev/fd/%d", fd);
    struct stat via;
    struct stat info;
    return stat(name, &via) == 0 && fstat(fd, &info) == 0 && via.st_dev == info.st_dev &&
           via.st_ino == info.st_ino;
}

// Runs the program open at fd; returns only when that fails (errno says
// why). execveat runs it straight from the descriptor; fexecve (POSIX) does
// the same where the C library has the kernel's help, and otherwise by the
// descriptor's name under /dev/fd or /proc, which a root without them lacks
// (the exec then fails: nothing else is run).
void RunDescriptor(int fd, char* const* argv) {
#if ARQ_HAVE_EXECVEAT
    execveat(fd, "", argv, environ, AT_EMPTY_PATH);
#else
    fexecve(fd, argv, environ);
#endif
}

// In the child: runs the program that leaf names in dirfd, from the file
// opened once here. A script's interpreter gets that same file through a
// descriptor left open across the exec. Where no /dev/fd exists and the
// program starts in its own directory, a script is named to its interpreter
// relative to that directory, which only the user can write. Answers errno
// when nothing could be run.
int ExecProgram(int dirfd, const char* leaf, char* const* argv, bool inOwnDirectory) {
    bool script = false;
    int fd = OpenProgram(dirfd, leaf, &script);
    if (fd < 0) return errno;
    if (inOwnDirectory && fchdir(dirfd) != 0) return errno;
    if (script) {
        int flags = fcntl(fd, F_GETFD);
        if (flags < 0 || fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) != 0) return errno;
        if (!ReachableByDescriptor(fd) && inOwnDirectory) {
            char relative[posix::NAME_SIZE + 2];
            std::snprintf(relative, sizeof relative, "./%s", leaf);
            execve(relative, argv, environ);
            return errno;
        }
    }
    RunDescriptor(fd, argv);
    return errno;
}

// A pipe whose ends close on exec. Without pipe2 the flag is set just after:
// the launcher starts no other thread that could fork in between.
bool ClosingPipe(int ends[2]) {
#if ARQ_HAVE_PIPE2
    return pipe2(ends, O_CLOEXEC) == 0;
#else
    if (pipe(ends) != 0) return false;
    for (int i = 0; i < 2; ++i) {
        if (fcntl(ends[i], F_SETFD, FD_CLOEXEC) != 0) {
            close(ends[0]);
            close(ends[1]);
            return false;
        }
    }
    return true;
#endif
}

struct Started {
    pid_t child;
    uint16_t code;  // EXEC_STARTED, or the failure code below 32
};

// Starts the program commandLine names with argv[1..] after its own name;
// with inOwnDirectory it runs in the directory that holds it. The child
// reports a failed exec through a pipe that a successful exec closes.
Started Spawn(const char* commandLine, const char* const* arguments, size_t count,
              bool inOwnDirectory, const sigset_t* childMask) {
    char host[HOST_PATH_SIZE];
    if (!ToHostPath(commandLine, host, sizeof host)) return {-1, 2};
    posix::Resolved program;
    if (posix::ResolveName(commandLine, &program) != posix::Resolution::Ok ||
        std::strcmp(program.leaf, ".") == 0) {
        posix::ReleaseResolved(&program);
        return {-1, 2};
    }
    auto** argv = static_cast<char**>(std::calloc(count + 2, sizeof(char*)));
    int report[2];
    if (argv == nullptr || !ClosingPipe(report)) {
        std::free(argv);
        posix::ReleaseResolved(&program);
        return {-1, 8};
    }
    argv[0] = host;
    for (size_t i = 0; i < count; ++i) argv[i + 1] = const_cast<char*>(arguments[i]);
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        if (childMask != nullptr) sigprocmask(SIG_SETMASK, childMask, nullptr);
        int error = ExecProgram(program.dirfd, program.leaf, argv, inOwnDirectory);
        ssize_t ignored = write(report[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    std::free(argv);
    close(report[1]);
    posix::ReleaseResolved(&program);
    if (child < 0) {
        close(report[0]);
        return {-1, 8};
    }
    int error = 0;
    ssize_t got;
    do {
        got = read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got <= 0) return {child, EXEC_STARTED};  // the exec closed the pipe: the program runs
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return {-1, ExecFailure(error)};
}

// The program being waited for, for the signal handler.
constinit volatile sig_atomic_t forwardTo = 0;

// Passes a signal on to the program. One the terminal sent (SI_KERNEL, where
// the system marks it so) went to the program's process group already and is
// not sent twice.
void ForwardSignal(int number, siginfo_t* info, void*) {
#ifdef SI_KERNEL
    if (info != nullptr && info->si_code == SI_KERNEL) return;
#else
    (void)info;
#endif
    pid_t child = forwardTo;
    if (child > 0) kill(child, number);
}

constexpr int FORWARDED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

// The installer is started from the directory it was found in, by
// descriptor: a path swapped meanwhile cannot lead to another program.
uint16_t WinExec(const char* commandLine, int16_t) {
    return Spawn(commandLine, nullptr, 0, false, nullptr).code;
}

uint16_t RunProgramAndWait(const char* commandLine, const char* const* arguments, size_t count,
                           int* status) {
    *status = -1;
    // The signals are held until the handlers know the child, and the child
    // gets the mask the launcher started with.
    sigset_t forwarded;
    sigset_t previousMask;
    sigemptyset(&forwarded);
    for (int number : FORWARDED_SIGNALS) sigaddset(&forwarded, number);
    sigprocmask(SIG_BLOCK, &forwarded, &previousMask);
    struct sigaction previous[3];
    bool replaced[3] = {false, false, false};
    for (int i = 0; i < 3; ++i) {
        sigaction(FORWARDED_SIGNALS[i], nullptr, &previous[i]);
        // A signal the launcher was told to ignore stays ignored for the
        // installer too (an exec keeps SIG_IGN, not a handler).
        if (previous[i].sa_handler == SIG_IGN) continue;
        struct sigaction forward = {};
        forward.sa_sigaction = ForwardSignal;
        forward.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&forward.sa_mask);
        replaced[i] = sigaction(FORWARDED_SIGNALS[i], &forward, nullptr) == 0;
    }
    Started started = Spawn(commandLine, arguments, count, true, &previousMask);
    if (started.child > 0) {
        forwardTo = started.child;
        sigprocmask(SIG_SETMASK, &previousMask, nullptr);
        int raw = 0;
        while (waitpid(started.child, &raw, 0) < 0) {
            if (errno != EINTR) break;
        }
        forwardTo = 0;
        if (WIFEXITED(raw)) *status = WEXITSTATUS(raw);
        if (WIFSIGNALED(raw)) *status = 128 + WTERMSIG(raw);
    }
    sigprocmask(SIG_BLOCK, &forwarded, nullptr);
    for (int i = 0; i < 3; ++i)
        if (replaced[i]) sigaction(FORWARDED_SIGNALS[i], &previous[i], nullptr);
    sigprocmask(SIG_SETMASK, &previousMask, nullptr);
    return started.code;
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

// The Linux launcher has no window to close: a signal reaches the installer.
bool StopRequested() {
    return false;
}

bool UsePrivateTempDirectory(const char* path) {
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
