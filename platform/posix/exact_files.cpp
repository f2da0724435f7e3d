// The POSIX half of exact-path files: open(2) on the path as given, checked
// to be a regular file before it is handed out, and strerror_r for the text
// of an error number (either variant the C library declares).
#include "platform/exact_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/stream_wrapper.h"

namespace arq {
namespace {

// The GNU strerror_r answers a string (maybe its own), the XSI one fills the
// buffer and answers a number; each overload takes one of them.
[[maybe_unused]] const char* ErrorTextOf(const char* answer, char*) {
    return answer;
}
[[maybe_unused]] const char* ErrorTextOf(int answer, char* buffer) {
    return answer == 0 ? buffer : nullptr;
}

}  // namespace

PlatStream* PlatOpenExactForReading(const char* path, int* error) {
    int ignored = 0;
    if (error == nullptr) error = &ignored;
    *error = 0;
    if (path == nullptr || path[0] == '\0') {
        *error = ENOENT;
        return nullptr;
    }
    // Non-blocking only for the open: a FIFO must not hold the caller up.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = errno;
        return nullptr;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        *error = errno;
        close(fd);
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = S_ISDIR(info.st_mode) ? EISDIR : 0;
        close(fd);
        return nullptr;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        *error = errno;
        close(fd);
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "rb");
    if (file == nullptr) {
        *error = errno;
        close(fd);
        return nullptr;
    }
    PlatStream* stream = backend::Wrap(file);
    if (stream == nullptr) *error = ENOMEM;
    return stream;
}

int PlatLastErrorNumber() {
    return errno;
}

void PlatErrorText(int error, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return;
    buffer[0] = '\0';
    char own[256] = "";
    const char* text = ErrorTextOf(strerror_r(error, own, sizeof own), own);
    if (text == nullptr || text[0] == '\0') {
        std::snprintf(buffer, size, "system error %d", error);
        return;
    }
    std::snprintf(buffer, size, "%s", text);
}

}  // namespace arq
