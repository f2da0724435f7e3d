// Random bytes and the running program's own file for the POSIX backends:
// Linux's calls where the build uses them (ARQ_HAVE_GETRANDOM,
// ARQ_HAVE_PROC_SELF), /dev/urandom and the program's start name elsewhere
// or where they do not answer (a root without /proc or /dev).
#include "platform/host_extras.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if ARQ_HAVE_GETRANDOM
#include <sys/random.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/host_names.h"

namespace arq::posix {

namespace {

// The kernel's random device, never a file or link someone put in its
// place: O_NOFOLLOW refuses a link, the descriptor must be a character device.
bool ReadUrandom(void* buffer, size_t size) {
    int fd = open("/dev/urandom", O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    bool whole = fstat(fd, &info) == 0 && S_ISCHR(info.st_mode);
    size_t done = 0;
    while (whole && done < size) {
        ssize_t got = read(fd, static_cast<char*>(buffer) + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) whole = false;
        if (got > 0) done += static_cast<size_t>(got);
    }
    close(fd);
    return whole;
}

// A path that names a regular file which may be executed, resolved.
bool ResolveProgram(const char* candidate, char* path, size_t size) {
    struct stat info;
    if (stat(candidate, &info) != 0 || !S_ISREG(info.st_mode) || access(candidate, X_OK) != 0)
        return false;
    char resolved[PATH_MAX];
    if (realpath(candidate, resolved) == nullptr || std::strlen(resolved) >= size) return false;
    std::strcpy(path, resolved);
    return true;
}

constinit char startedAs[HOST_PATH_SIZE] = {};

}  // namespace

bool RandomBytes(void* buffer, size_t size) {
#if ARQ_HAVE_GETRANDOM
    // Up to 256 bytes come whole from one call; before the kernel's pool is
    // ready it refuses rather than waits, and /dev/urandom answers at once.
    if (size <= 256 && getrandom(buffer, size, GRND_NONBLOCK) == static_cast<ssize_t>(size))
        return true;
#endif
    return ReadUrandom(buffer, size);
}

bool FindStartedProgram(const char* argv0, const char* searchList, char* path, size_t size) {
    if (argv0 == nullptr || argv0[0] == '\0' || path == nullptr || size == 0) return false;
    if (std::strchr(argv0, '/') != nullptr) return ResolveProgram(argv0, path, size);
    const char* list = searchList != nullptr ? searchList : "/bin:/usr/bin";
    size_t nameLength = std::strlen(argv0);
    for (const char* entry = list;; ++entry) {
        const char* end = std::strchr(entry, ':');
        size_t length = end != nullptr ? static_cast<size_t>(end - entry) : std::strlen(entry);
        char candidate[HOST_PATH_SIZE];
        const char* directory = length == 0 ? "." : entry;
        size_t directoryLength = length == 0 ? 1 : length;
        if (directoryLength + 1 + nameLength < sizeof candidate) {
            std::memcpy(candidate, directory, directoryLength);
            candidate[directoryLength] = '/';
            std::memcpy(candidate + directoryLength + 1, argv0, nameLength + 1);
            if (ResolveProgram(candidate, path, size)) return true;
        }
        if (end == nullptr) return false;
        entry = end;
    }
}

void NoteStartedAs(const char* argv0) {
    if (!FindStartedProgram(argv0, std::getenv("PATH"), startedAs, sizeof startedAs))
        startedAs[0] = '\0';
}

bool StartedProgramPath(char* path, size_t size) {
    if (path == nullptr || size == 0) return false;
#if ARQ_HAVE_PROC_SELF
    ssize_t length = readlink("/proc/self/exe", path, size);
    if (length > 0 && static_cast<size_t>(length) < size && path[0] == '/') {
        path[length] = '\0';
        return true;
    }
#endif
    size_t noted = std::strlen(startedAs);
    if (noted == 0 || noted >= size) return false;
    std::memcpy(path, startedAs, noted + 1);
    return true;
}

}  // namespace arq::posix
