// The files a caller listed for the add phase (ArqAddListedFile): each one's
// path, the stored name it chose, checked here against the library's naming
// rules and against the names listed before, and the id it saw. The add
// phase takes them in this order, as the one listed add job of the session.
#include <cstring>

#include "archive/session/session.h"
#include "archive/write/writing_side.h"
#include "base/ascii_names.h"
#include "base/bounded_string.h"
#include "base/file_helpers.h"
#include "base/mem.h"
#include "base/state_reset.h"

namespace arq {
namespace {

constexpr size_t STORED_BUCKETS = 4096;

struct ListedNode {
    ListedFile file;
    ListedNode* sameBucket;  // names listed before in the same bucket
};

struct ListedState {
    ListedNode** nodes;  // in listing order
    size_t count;
    size_t capacity;
    ListedNode* buckets[STORED_BUCKETS];
};

constinit ListedState listed{};

size_t BucketOf(const char* name) {
    uint32_t hash = 2166136261u;
    for (const char* p = name; *p != '\0'; ++p) hash = (hash ^ UpperAscii(*p)) * 16777619u;
    return hash % STORED_BUCKETS;
}

bool SameName(const char* a, const char* b, bool exact) {
    if (exact) return std::strcmp(a, b) == 0;
    for (; *a != '\0' && UpperAscii(*a) == UpperAscii(*b); ++a, ++b) {
    }
    return UpperAscii(*a) == UpperAscii(*b);
}

// "." and "..", and the empty component between two separators.
bool DotOrEmpty(const char* start, size_t length) {
    return length == 0 || (start[0] == '.' && (length == 1 || (length == 2 && start[1] == '.')));
}

// A name the add phase could have given a file in this session.
bool StorableName(const char* name, const ArchiveSession& session) {
    size_t length = std::strlen(name);
    if (length == 0 || length > MAX_NAME_LENGTH || std::strchr(name, '/') != nullptr) return false;
    if (!session.keepCase)
        for (const char* p = name; *p != '\0'; ++p)
            if (*p >= 'a' && *p <= 'z') return false;
    if (session.keepPaths) return true;
    if (!session.keepStoredDirectories && std::strchr(name, '\\') != nullptr) return false;
    if (std::strchr(name, ':') != nullptr) return false;
    for (const char* start = name;;) {
        const char* end = std::strchr(start, '\\');
        size_t part = end != nullptr ? static_cast<size_t>(end - start) : std::strlen(start);
        if (DotOrEmpty(start, part)) return false;
        if (end == nullptr) return true;
        start = end + 1;
    }
}

// A path whose last component is a file's own name in its directory.
bool UsablePath(const char* path) {
    size_t length = std::strlen(path);
    if (length == 0 || length >= LISTED_PATH_SIZE) return false;
    const char* leaf = NamePartOf(path, Separators::GivenWithDrive);
    size_t leafLength = std::strlen(leaf);
    return leafLength < 256 && !DotOrEmpty(leaf, leafLength);
}

void FreeNode(ListedNode* node) {
    if (node == nullptr) return;
    MemFree(node->file.path);
    MemFree(node->file.stored);
    MemFree(node);
}

bool Grow() {
    if (listed.count < listed.capacity) return true;
    size_t capacity = listed.capacity == 0 ? 256 : listed.capacity * 2;
    auto* nodes = static_cast<ListedNode**>(MemAlloc(capacity * sizeof(ListedNode*)));
    if (nodes == nullptr) return false;
    if (listed.count != 0) std::memcpy(nodes, listed.nodes, listed.count * sizeof(ListedNode*));
    MemFree(listed.nodes);
    listed.nodes = nodes;
    listed.capacity = capacity;
    return true;
}

// The session's listed add job, queued with the first listed file.
bool ListedJobQueued() {
    for (const JobSpec* job = Session().jobs; job != nullptr; job = job->next)
        if (job->listed) return true;
    return false;
}

const bool registered = RegisterReset(ForgetListedFiles);

}  // namespace

size_t ListedFileCount() {
    return listed.count;
}

const ListedFile* ListedFileAt(size_t index) {
    return index < listed.count ? &listed.nodes[index]->file : nullptr;
}

void ForgetListedFiles() {
    for (size_t i = 0; i < listed.count; ++i) FreeNode(listed.nodes[i]);
    MemFree(listed.nodes);
    listed = ListedState{};
}

int16_t ListFileToAdd(const char* path, const char* storedName, const ArqFileId* seen,
                      uint16_t flags) {
    const ArchiveSession& session = Session();
    if (!session.ready) return ARQ_BAD_ARCHIVE;
    if (session.readOnly || path == nullptr || storedName == nullptr || !UsablePath(path) ||
        !StorableName(storedName, session))
        return ARQ_BAD_ARGUMENT;
    size_t bucket = BucketOf(storedName);
    for (const ListedNode* node = listed.buckets[bucket]; node != nullptr; node = node->sameBucket)
        if (SameName(node->file.stored, storedName, session.keepCase)) return ARQ_BAD_ARGUMENT;

    auto* node = static_cast<ListedNode*>(MemAllocZero(sizeof(ListedNode)));
    if (node == nullptr) return ARQ_NO_MEMORY;
    node->file.path = DuplicateString(path);
    node->file.stored = DuplicateString(storedName);
    node->file.followLink = (flags & ARQ_ADD_FOLLOW_LINK) != 0;
    node->file.checkId = seen != nullptr;
    if (seen != nullptr) node->file.seen = PlatFileId{seen->device, seen->inode};
    if (node->file.path == nullptr || node->file.stored == nullptr || !Grow()) {
        FreeNode(node);
        return ARQ_NO_MEMORY;
    }
    if (listed.count == 0 && !ListedJobQueued()) {
        int16_t queued = QueueJob("*", "", JobOperation::Add);
        if (queued != ARQ_OK) {
            FreeNode(node);
            return queued;
        }
        JobSpec* job = Session().jobs;
        while (job->next != nullptr) job = job->next;
        job->listed = true;
    }
    listed.nodes[listed.count++] = node;
    node->sameBucket = listed.buckets[bucket];
    listed.buckets[bucket] = node;
    return ARQ_OK;
}

}  // namespace arq
