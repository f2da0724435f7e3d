// Library names on a case-sensitive host: every component is looked up in its
// directory ignoring ASCII case, so an upper-cased path and its original name
// the same file or fail together. Also the way back into the library's form.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "posix_internal.h"

namespace arq::posix {
namespace {

bool Append(char* buffer, size_t size, size_t* used, const char* text, size_t length) {
    if (*used + length >= size) return false;
    std::memcpy(buffer + *used, text, length);
    *used += length;
    buffer[*used] = '\0';
    return true;
}

}  // namespace

Lookup HostPath(const char* name, char* hostPath, size_t size) {
    if (name == nullptr || size == 0) return Lookup::Invalid;
    const char* p = name;
    bool drive = ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':';
    if (drive) p += 2;
    size_t used = 0;
    hostPath[0] = '\0';
    if (*p == '\0') {
        if (!drive) return Lookup::Invalid;
        return Append(hostPath, size, &used, ".", 1) ? Lookup::Found : Lookup::TooLong;
    }
    if (IsSeparator(*p)) {
        if (!Append(hostPath, size, &used, "/", 1)) return Lookup::TooLong;
        while (IsSeparator(*p)) ++p;
    }
    // Each directory on the way is opened from the one before, so its index
    // answers for the next component. Exact names are their own spelling:
    // the disk has nothing to add, and whoever uses the path finds out
    // whether it is there.
    int dirfd = ExactNames() ? -1 : open(used == 0 ? "." : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    char spelling[NAME_SIZE];
    Lookup outcome = Lookup::Found;
    while (*p != '\0' && outcome == Lookup::Found) {
        const char* start = p;
        while (*p != '\0' && !IsSeparator(*p)) ++p;
        size_t length = static_cast<size_t>(p - start);
        bool trailing = IsSeparator(*p);
        while (IsSeparator(*p)) ++p;

        const char* part = start;
        bool dots =
            (length == 1 && start[0] == '.') || (length == 2 && start[0] == '.' && start[1] == '.');
        if (length >= sizeof spelling) {
            outcome = Lookup::TooLong;
            break;
        }
        if (!dots && dirfd >= 0) {
            Match match = IndexLookup(dirfd, start, length, spelling);
            if (match == Match::Several) outcome = Lookup::Ambiguous;
            if (match == Match::Unreadable) outcome = Lookup::Unreadable;
            if (match == Match::One) part = spelling;
        }
        if (outcome != Lookup::Found) break;
        if (!Append(hostPath, size, &used, part, length) ||
            (trailing && !Append(hostPath, size, &used, "/", 1))) {
            outcome = Lookup::TooLong;
            break;
        }
        if (*p != '\0' && dirfd >= 0) {
            char name[NAME_SIZE];
            std::memcpy(name, part, length);
            name[length] = '\0';
            int next = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            // A missing directory leaves the rest as given; anything else that
            // keeps the directory from being read is an error, not a miss.
            if (next < 0 && errno != ENOENT && errno != ENOTDIR) outcome = Lookup::Unreadable;
            close(dirfd);
            dirfd = next;
        }
    }
    if (dirfd >= 0) close(dirfd);
    return outcome;
}

bool ToLibraryPath(const char* hostPath, char* buffer, size_t size) {
    size_t used = 0;
    if (!Append(buffer, size, &used, "C:", 2)) return false;
    const char* p = hostPath;
    while (*p == '/') ++p;
    if (!Append(buffer, size, &used, "\\", 1)) return false;
    const bool keepCase = ExactNames();
    while (*p != '\0') {
        char c = *p == '/' ? '\\' : keepCase ? *p : FoldAscii(*p);
        ++p;
        // A trailing '/' of the host path does not become a trailing '\'.
        if (c == '\\' && *p == '\0') break;
        if (!Append(buffer, size, &used, &c, 1)) return false;
    }
    return true;
}

int64_t FreeBytes(uint64_t availableBlocks, uint64_t blockSize) {
    constexpr uint64_t largest = static_cast<uint64_t>(INT64_MAX);
    if (blockSize != 0 && availableBlocks > largest / blockSize) return INT64_MAX;
    return static_cast<int64_t>(availableBlocks * blockSize);
}

uint32_t ClampTime(int64_t seconds) {
    if (seconds < 0) return 0;
    if (seconds > static_cast<int64_t>(UINT32_MAX)) return UINT32_MAX;
    return static_cast<uint32_t>(seconds);
}

}  // namespace arq::posix
