// Library names on a case-sensitive host: every component is looked up in its
// directory ignoring ASCII case, so an upper-cased path and its original name
// the same file or fail together. Also the way back into the library's form.
#include <dirent.h>

#include <cstring>

#include "posix_internal.h"

namespace arq::posix {
namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameIgnoringCase(const char* entry, const char* component, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (entry[i] == '\0' || LowerAscii(entry[i]) != LowerAscii(component[i])) return false;
    return entry[length] == '\0';
}

bool Append(char* buffer, size_t size, size_t* used, const char* text, size_t length) {
    if (*used + length >= size) return false;
    std::memcpy(buffer + *used, text, length);
    *used += length;
    buffer[*used] = '\0';
    return true;
}

enum class Match { None, One, Several };

// Looks for component in directory ignoring case; on one match its spelling
// goes to spelling (NAME_MAX + 1 bytes). A directory that cannot be listed
// gives None, so the spelling given is tried as it stands.
Match FindEntry(const char* directory, const char* component, size_t length, char* spelling) {
    DIR* dir = opendir(directory);
    if (dir == nullptr) return Match::None;
    Match found = Match::None;
    while (const dirent* entry = readdir(dir)) {
        if (!SameIgnoringCase(entry->d_name, component, length)) continue;
        if (found == Match::One) {
            found = Match::Several;
            break;
        }
        found = Match::One;
        std::memcpy(spelling, entry->d_name, length + 1);
    }
    closedir(dir);
    return found;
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
    char spelling[256];
    while (*p != '\0') {
        const char* start = p;
        while (*p != '\0' && !IsSeparator(*p)) ++p;
        size_t length = static_cast<size_t>(p - start);
        bool trailing = IsSeparator(*p);
        while (IsSeparator(*p)) ++p;

        const char* part = start;
        bool literal = (length == 1 && start[0] == '.') ||
                       (length == 2 && start[0] == '.' && start[1] == '.') ||
                       length >= sizeof spelling;
        if (!literal) {
            Match match = FindEntry(used == 0 ? "." : hostPath, start, length, spelling);
            if (match == Match::Several) return Lookup::Ambiguous;
            if (match == Match::One) part = spelling;
        }
        if (!Append(hostPath, size, &used, part, length)) return Lookup::TooLong;
        if (trailing && !Append(hostPath, size, &used, "/", 1)) return Lookup::TooLong;
    }
    return Lookup::Found;
}

bool ToLibraryPath(const char* hostPath, char* buffer, size_t size) {
    size_t used = 0;
    if (!Append(buffer, size, &used, "C:", 2)) return false;
    const char* p = hostPath;
    while (*p == '/') ++p;
    if (!Append(buffer, size, &used, "\\", 1)) return false;
    while (*p != '\0') {
        char c = *p == '/' ? '\\' : UpperAscii(*p);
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
