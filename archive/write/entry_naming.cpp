// Naming the entries of an add, relative to the job's base directory, and the
// public question "which name would this file get".
#include "archive/write/entry_naming.h"

#include <cstring>

#include "base/ascii_names.h"
#include "base/bounded_string.h"
#include "base/file_helpers.h"
#include "base/mem.h"

namespace arq {
namespace {

bool StartsIgnoringCase(const char* text, const char* prefix) {
    for (; *prefix != '\0'; ++text, ++prefix)
        if (UpperAscii(*text) != UpperAscii(*prefix)) return false;
    return true;
}

// Past the leading "." and ".." components and separators of a path: a name
// of its own that begins with '.' (".profile") keeps its dot.
const char* SkipLeadingDots(const char* source) {
    for (;;) {
        if (IsSeparator(*source, Separators::Given)) {
            ++source;
            continue;
        }
        size_t dots = source[0] == '.' ? (source[1] == '.' ? 2 : 1) : 0;
        if (dots == 0) return source;
        char after = source[dots];
        if (after != '\0' && !IsSeparator(after, Separators::Given)) return source;
        source += dots;
    }
}

}  // namespace

char* MakeBaseDirectory(const char* fullPath) {
    char* base = DuplicateString(fullPath, 1);
    if (base == nullptr) return nullptr;
    // Cut without upper-casing it: a case-kept path stays so.
    *const_cast<char*>(NamePartOf(base, Separators::Local)) = '\0';
    char current[MAX_FULL_PATH + 2];
    if (CurrentDirectory(current, MAX_FULL_PATH + 1) == nullptr) return base;
    size_t length = std::strlen(current);
    bool rootLike = length != 0 && current[length - 1] == '\\';
    // A prefix only counts at a component boundary: C:\DATA is not above C:\DATABASE.
    if (std::strncmp(base, current, length) != 0 || (!rootLike && base[length] != '\\'))
        return base;
    if (!rootLike) current[length++] = '\\';
    current[length] = '\0';
    std::memcpy(base, current, length + 1);  // no longer than base's own text
    return base;
}

bool MakeEntryName(const char* path, const char* fullPath, const NamingRules& rules, char* name) {
    const char* source = path;
    if (rules.keepStoredDirectories) {
        if (fullPath != nullptr && rules.baseDirectory != nullptr &&
            StartsIgnoringCase(fullPath, rules.baseDirectory))
            source = fullPath + std::strlen(rules.baseDirectory);
    } else if (!rules.keepPaths) {
        source = NamePartOf(path, Separators::GivenWithDrive);
    }
    if (!rules.keepPaths) {
        if (source[0] != '\0' && source[1] == ':') source += 2;
        source = SkipLeadingDots(source);
    }
    if (!BoundedCopy(name, ENTRY_NAME_SIZE, source)) return false;
    if (rules.keepCase) {
        for (char* p = name; *p != '\0'; ++p)
            if (*p == '/') *p = '\\';
    } else {
        UpperCase(ToLocalForm(name));
    }
    return true;
}

char* SpelledFullPath(const char* path) {
    // Built on the stack at the host's limit, kept at its own length.
    char full[MAX_FULL_PATH + 1];
    const char* p = path;
    char drive = '\0';
    if (HasDrivePrefix(p)) {
        drive = p[0];
        p += 2;
    }
    if (IsSeparator(*p, Separators::Given)) {
        char current[MAX_FULL_PATH + 1];
        bool known = drive != '\0' || CurrentDirectory(current, sizeof current) != nullptr;
        full[0] = drive != '\0' ? drive : current[0];
        if (!known) full[0] = 'C';
        full[0] = UpperAscii(full[0]);
        full[1] = ':';
        full[2] = '\\';
        full[3] = '\0';
    } else if (CurrentDirectory(full, sizeof full) == nullptr) {
        return nullptr;
    }
    const size_t root = 3;  // "C:\" stays whatever ".." asks
    size_t used = std::strlen(full);
    while (*p != '\0') {
        while (IsSeparator(*p, Separators::Given)) ++p;
        const char* start = p;
        while (*p != '\0' && !IsSeparator(*p, Separators::Given)) ++p;
        auto length = static_cast<size_t>(p - start);
        if (length == 0 || (length == 1 && start[0] == '.')) continue;
        if (length == 2 && start[0] == '.' && start[1] == '.') {
            while (used > root && full[used - 1] != '\\') --used;
            if (used > root) --used;
            full[used] = '\0';
            continue;
        }
        bool separated = used > 0 && full[used - 1] == '\\';
        if (used + (separated ? 0 : 1) + length > MAX_FULL_PATH) return nullptr;
        if (!separated) full[used++] = '\\';
        std::memcpy(full + used, start, length);
        used += length;
        full[used] = '\0';
    }
    return DuplicateString(full);
}

int16_t StoredNameOf(const char* path, const char* firstPath, uint16_t flags, char* name,
                     size_t size) {
    if (path == nullptr || name == nullptr || size == 0) return ARQ_BAD_ARGUMENT;
    NamingRules rules{(flags & ARQ_OPEN_RECURSE) != 0, (flags & ARQ_OPEN_KEEP_PATHS) != 0, nullptr,
                      (flags & ARQ_OPEN_KEEP_CASE) != 0};
    // The add phase of such a session looks its files up exactly too, and
    // names them by the paths they were found under.
    ExactNamesScope exact(rules.keepCase);
    auto full = [&rules](const char* given) {
        return rules.keepCase ? SpelledFullPath(given) : FullPath(given);
    };
    char* fullPath = full(path);
    char* base = nullptr;
    int16_t result = ARQ_OK;
    if (rules.keepStoredDirectories) {
        char* firstFull = firstPath != nullptr ? full(firstPath) : nullptr;
        const char* from = firstPath != nullptr ? firstFull : fullPath;
        if (from != nullptr) {
            base = MakeBaseDirectory(from);
            if (base == nullptr) result = ARQ_NO_MEMORY;
        }
        MemFree(firstFull);
        rules.baseDirectory = base;
    }
    char entryName[ENTRY_NAME_SIZE];
    if (result == ARQ_OK && (!MakeEntryName(path, fullPath, rules, entryName) ||
                             std::strlen(entryName) > MAX_NAME_LENGTH))
        result = ARQ_BAD_ARGUMENT;
    if (result == ARQ_OK && !BoundedCopy(name, size, entryName)) result = ARQ_BAD_ARGUMENT;
    MemFree(base);
    MemFree(fullPath);
    return result;
}

}  // namespace arq
