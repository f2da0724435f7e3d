// The directory walker over the platform's directory search. The search lists
// every plain file of the directory; which of them are wanted is decided here,
// by matching an upper-cased copy of each name, so the name handed back keeps
// the file's own spelling.
#include "archive/write/walker.h"

#include <cstring>

#include "archive/common/wildcard.h"
#include "base/bounded_string.h"
#include "base/file_helpers.h"
#include "base/mem.h"
#include "base/state_reset.h"
#include "platform/platform.h"

namespace arq {
namespace {

struct WalkState {
    PlatSearch* search;  // the running directory search, or null
    PlatFindData findData;
    char currentName[WALK_NAME_SIZE];  // as the directory holds it
    char directory[WALK_DIRECTORY_SIZE];
    char namePattern[WALK_NAME_SIZE];
    char matchName[WALK_NAME_SIZE];  // upper-cased copy handed to the matcher
};

// The running walk's directory part (a leading ".\" removed), then its name
// pattern, MemAlloc'd; null when no walk runs.
constinit char* walkPath = nullptr;
constinit bool walkFirst = true;
constinit bool walkExactCase = false;
constinit bool walkHidden = false;
constinit WalkState walkState{};
constinit char walkResult[WALK_RESULT_SIZE] = {};

// Length of the directory part: up to and including the last separator.
size_t DirectoryLength(const char* path) {
    return static_cast<size_t>(NamePartOf(path, Separators::GivenWithDrive) - path);
}

// A leading ".\" names the current directory and is dropped from the path.
size_t CurrentDirectoryPrefix(const char* pattern) {
    return (pattern[0] == '.' && (pattern[1] == '\\' || pattern[1] == '/')) ? 2 : 0;
}

void CloseSearch() {
    PlatFindClose(walkState.search);
    walkState.search = nullptr;
}

// The current find data is the walk's current file when its name matches.
// The matcher upper-cases the name it is given, so it gets a copy.
// A leftover temporary file of an interrupted run is never taken for a file
// to add, whatever the pattern.
bool CurrentMatches() {
    if (IsTemporaryName(walkState.findData.name)) return false;
    if (walkState.findData.hidden && !walkHidden) return false;
    if (walkExactCase)
        return BoundedCopy(walkState.currentName, sizeof walkState.currentName,
                           walkState.findData.name) &&
               MatchPatternExact(walkState.namePattern, walkState.currentName) == 0;
    if (!BoundedCopy(walkState.currentName, sizeof walkState.currentName, walkState.findData.name))
        return false;
    std::memcpy(walkState.matchName, walkState.currentName, sizeof walkState.matchName);
    return UpperCaseAndMatch(walkState.namePattern, walkState.matchName) == 0;
}

void ResetWalker() {
    WalkEnd();
    walkFirst = true;
    walkExactCase = false;
    walkHidden = false;
}

const bool registered = RegisterReset(ResetWalker);

}  // namespace

bool WalkPatternFits(const char* pattern) {
    if (pattern == nullptr) return false;
    size_t directoryLength = DirectoryLength(pattern);
    return directoryLength - CurrentDirectoryPrefix(pattern) < WALK_DIRECTORY_SIZE &&
           std::strlen(pattern + directoryLength) < WALK_NAME_SIZE;
}

int16_t WalkStart(const char* pattern, bool exactCase, bool hidden) {
    WalkEnd();
    walkFirst = true;
    walkExactCase = exactCase;
    walkHidden = hidden;
    if (!WalkPatternFits(pattern)) return ARQ_BAD_ARGUMENT;
    size_t skip = CurrentDirectoryPrefix(pattern);

    size_t pathSize = std::strlen(pattern) - skip + 1;
    auto* path = static_cast<char*>(MemAlloc(pathSize));
    if (path == nullptr) return ARQ_NO_MEMORY;
    std::memcpy(path, pattern + skip, pathSize);
    walkPath = path;
    return ARQ_OK;
}

const char* WalkNext() {
    if (walkPath == nullptr) return nullptr;
    bool found = walkFirst ? FindFirstMatch(walkPath) : FindNextMatch();
    walkFirst = false;
    if (found) {
        // Both parts fit by their sizes: the directory part, the name and the NUL.
        BoundedCopy(walkResult, sizeof walkResult, walkState.directory);
        BoundedAppend(walkResult, sizeof walkResult, walkState.currentName);
        return walkResult;
    }
    // The directory holds no further match: the walk is over.
    WalkEnd();
    walkFirst = true;
    return nullptr;
}

void WalkEnd() {
    CloseSearch();
    MemFree(walkPath);
    walkPath = nullptr;
}

bool FindFirstMatch(const char* searchPath) {
    CloseSearch();
    size_t directoryLength = DirectoryLength(searchPath);
    if (directoryLength >= sizeof walkState.directory ||
        !BoundedCopy(walkState.namePattern, sizeof walkState.namePattern,
                     searchPath + directoryLength))
        return false;
    std::memcpy(walkState.directory, searchPath, directoryLength);
    walkState.directory[directoryLength] = '\0';
    walkState.search = PlatFindFirst(walkState.directory, &walkState.findData);
    if (walkState.search == nullptr) return false;
    if (CurrentMatches()) return true;
    return FindNextMatch();
}

bool FindNextMatch() {
    if (walkState.search == nullptr) return false;
    while (PlatFindNext(walkState.search, &walkState.findData) == 0)
        if (CurrentMatches()) return true;
    CloseSearch();
    return false;
}

}  // namespace arq
