// Naming the entries of an add, relative to the job's base directory, and the
// public question "which name would this file get".
#include "archive/write/entry_naming.h"

#include <cstring>

#include "base/bounded_string.h"
#include "base/file_helpers.h"
#include "base/mem.h"

namespace arq {
namespace {

bool StartsIgnoringCase(const char* text, const char* prefix) {
    auto upper = [](char c) {
        return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    };
    for (; *prefix != '\0'; ++text, ++prefix)
        if (upper(*text) != upper(*prefix)) return false;
    return true;
}

}  // namespace

char* MakeBaseDirectory(const char* fullPath) {
    char* base = DuplicateString(fullPath, 1);
    if (base == nullptr) return nullptr;
    CutToDirectory(base);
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
        while (*source == '.' || IsSeparator(*source, Separators::Given)) ++source;
    }
    if (!BoundedCopy(name, ENTRY_NAME_SIZE, source)) return false;
    UpperCase(ToLocalForm(name));
    return true;
}

int16_t ArqStoredName(const char* path, const char* firstPath, uint16_t flags, char* name,
                      size_t size) {
    if (path == nullptr || name == nullptr || size == 0) return ARQ_BAD_ARGUMENT;
    NamingRules rules{(flags & ARQ_OPEN_RECURSE) != 0, (flags & ARQ_OPEN_KEEP_PATHS) != 0, nullptr};
    char* fullPath = FullPath(path);
    char* base = nullptr;
    int16_t result = ARQ_OK;
    if (rules.keepStoredDirectories) {
        char* firstFull = firstPath != nullptr ? FullPath(firstPath) : nullptr;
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

bool ArqHasExtension(const char* name) {
    return name != nullptr && HasExtension(name) != 0;
}

bool ArqIsTemporaryName(const char* name) {
    return IsTemporaryName(name);
}

}  // namespace arq
