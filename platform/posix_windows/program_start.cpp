// Program start and end for the launcher on POSIX: the installed resources, the
// previous-instance guard (a lock file held for the whole run) and the exit
// status that tells a script whether a stop box was shown.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "windows_posix_internal.h"

namespace arq::win16 {

struct InstanceObject {
    int unused;
};

namespace {

struct ProgramState {
    const ProgramResources* resources;
    bool stopBoxShown;
    int lockFd;
};

constinit ProgramState state = {nullptr, false, -1};
constinit InstanceObject thisInstance = {0};
constinit InstanceObject otherInstance = {0};
constinit char emptyCommandLine[1] = {0};

// The directory of the lock: $XDG_RUNTIME_DIR when it names an absolute path,
// else /tmp/meridox-setup-<uid>, made private to the user. Both exist before
// TEMP is read and belong to the user alone. False when no safe place exists.
bool LockDirectory(char* buffer, size_t size) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        size_t length = std::strlen(runtime);
        if (length >= size) return false;
        std::memcpy(buffer, runtime, length + 1);
        return true;
    }
    int written = std::snprintf(buffer, size, "/tmp/meridox-setup-%lu",
                                static_cast<unsigned long>(geteuid()));
    if (written < 0 || static_cast<size_t>(written) >= size) return false;
    if (mkdir(buffer, 0700) != 0 && errno != EEXIST) return false;
    struct stat info;
    if (lstat(buffer, &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

// True when another copy holds the lock. Without a usable lock place the run
// goes on unguarded: refusing to start would let anyone stop the program by
// spoiling the directory.
bool AnotherInstanceRuns(const char* moduleName) {
    if (state.lockFd >= 0) return false;  // this process holds the lock already
    char path[HOST_PATH_SIZE];
    if (!LockDirectory(path, sizeof path)) return false;
    size_t length = std::strlen(path);
    int written = std::snprintf(path + length, sizeof path - length, "/%s.lock",
                                moduleName != nullptr ? moduleName : "program");
    if (written < 0 || static_cast<size_t>(written) >= sizeof path - length) return false;
    // Close-on-exec: the installer the launcher starts must not keep the lock.
    int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        bool held = errno == EWOULDBLOCK;
        close(fd);
        return held;
    }
    state.lockFd = fd;  // held until the process ends
    return false;
}

}  // namespace

void StartProgram(const ProgramResources* resources, ProgramStart* start) {
    state.resources = resources;
    start->instance = &thisInstance;
    start->previous = nullptr;
    if (AnotherInstanceRuns(resources != nullptr ? resources->moduleName : nullptr))
        start->previous = &otherInstance;
    start->commandLine = emptyCommandLine;
    start->showCommand = WIN_SW_SHOWNORMAL;
}

int FinishProgram(int16_t) {
    std::fflush(stdout);
    std::fflush(stderr);
    return state.stopBoxShown ? 1 : 0;
}

const ProgramResources* InstalledResources() {
    return state.resources;
}

void NoteStopBoxShown() {
    state.stopBoxShown = true;
}

}  // namespace arq::win16
