// The case-folded index of a directory's names. A directory is read once,
// when a name is first looked up in it; the backend's own creates, renames
// and deletes keep the index true, and the directory is read again only when
// its change times say that someone else changed it. Lookups then cost
// constant time however many names the directory holds.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "posix_internal.h"

namespace arq::posix {
namespace {

uint32_t FoldedHash(const char* name, size_t length) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < length; ++i)
        hash = (hash ^ static_cast<unsigned char>(FoldAscii(name[i]))) * 16777619u;
    return hash;
}

bool SameFolded(const char* a, const char* b, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (a[i] == '\0' || FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    return a[length] == '\0';
}

// One name of the directory: its spelling lives in the index's arena.
struct IndexEntry {
    uint32_t hash;
    uint32_t offset;
    bool alive;
};

// What a directory looked like when its index was last known to be true.
struct Snapshot {
    dev_t device;
    ino_t inode;
    struct timespec modified;
    struct timespec changed;
    nlink_t links;
};

struct NameIndex {
    Snapshot seen;
    bool used;
    uint64_t lastUse;
    char* arena;
    size_t arenaUsed, arenaSize;
    IndexEntry* entries;
    size_t entryCount, entrySize, dead;
    uint32_t* slots;  // entry number + 1; 0 is empty
    size_t slotCount;
};

// A few directories at a time: a tree extraction moves from one to the next,
// and the one in use is found again without reading it.
constexpr size_t CACHED_DIRECTORIES = 16;
constinit NameIndex cache[CACHED_DIRECTORIES] = {};
constinit uint64_t useClock = 0;

void Clear(NameIndex& index) {
    std::free(index.arena);
    std::free(index.entries);
    std::free(index.slots);
    index = NameIndex{};
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

Snapshot Take(const struct stat& info) {
    return Snapshot{info.st_dev, info.st_ino, info.st_mtim, info.st_ctim, info.st_nlink};
}

bool SameDirectory(const Snapshot& a, const struct stat& info) {
    return a.device == info.st_dev && a.inode == info.st_ino;
}

bool Unchanged(const Snapshot& a, const struct stat& info) {
    return SameDirectory(a, info) && SameTime(a.modified, info.st_mtim) &&
           SameTime(a.changed, info.st_ctim) && a.links == info.st_nlink;
}

bool GrowSlots(NameIndex& index) {
    size_t count = index.slotCount == 0 ? 64 : index.slotCount * 2;
    auto* slots = static_cast<uint32_t*>(std::calloc(count, sizeof(uint32_t)));
    if (slots == nullptr) return false;
    for (size_t i = 0; i < index.entryCount; ++i) {
        if (!index.entries[i].alive) continue;
        size_t at = index.entries[i].hash & (count - 1);
        while (slots[at] != 0) at = (at + 1) & (count - 1);
        slots[at] = static_cast<uint32_t>(i + 1);
    }
    std::free(index.slots);
    index.slots = slots;
    index.slotCount = count;
    return true;
}

bool Insert(NameIndex& index, const char* name) {
    size_t length = std::strlen(name);
    if (index.arenaUsed + length + 1 > index.arenaSize) {
        size_t size = index.arenaSize == 0 ? 4096 : index.arenaSize * 2;
        while (size < index.arenaUsed + length + 1) size *= 2;
        void* grown = std::realloc(index.arena, size);
        if (grown == nullptr) return false;
        index.arena = static_cast<char*>(grown);
        index.arenaSize = size;
    }
    if (index.entryCount == index.entrySize) {
        size_t size = index.entrySize == 0 ? 64 : index.entrySize * 2;
        void* grown = std::realloc(index.entries, size * sizeof(IndexEntry));
        if (grown == nullptr) return false;
        index.entries = static_cast<IndexEntry*>(grown);
        index.entrySize = size;
    }
    // Slots stay at most half full, tombstones included, so probes stay short.
    if ((index.entryCount + 1) * 2 > index.slotCount && !GrowSlots(index)) return false;
    uint32_t hash = FoldedHash(name, length);
    std::memcpy(index.arena + index.arenaUsed, name, length + 1);
    index.entries[index.entryCount] =
        IndexEntry{hash, static_cast<uint32_t>(index.arenaUsed), true};
    index.arenaUsed += length + 1;
    size_t at = hash & (index.slotCount - 1);
    while (index.slots[at] != 0) at = (at + 1) & (index.slotCount - 1);
    index.slots[at] = static_cast<uint32_t>(++index.entryCount);
    return true;
}

// Visits the live entries whose name folds to component's; stops when visit
// says so.
template <typename Visit>
void ForEachMatch(const NameIndex& index, const char* component, size_t length, Visit visit) {
    if (index.slotCount == 0) return;
    uint32_t hash = FoldedHash(component, length);
    for (size_t at = hash & (index.slotCount - 1); index.slots[at] != 0;
         at = (at + 1) & (index.slotCount - 1)) {
        IndexEntry& entry = index.entries[index.slots[at] - 1];
        if (entry.alive && entry.hash == hash &&
            SameFolded(index.arena + entry.offset, component, length)) {
            if (!visit(entry)) return;
        }
    }
}

// Reads every name of the directory open at fd; false when it cannot be read.
bool Fill(NameIndex& index, int fd) {
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return false;
    DIR* dir = fdopendir(copy);
    if (dir == nullptr) {
        close(copy);
        return false;
    }
    rewinddir(dir);
    bool complete = true;
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        if (!Insert(index, name)) {
            complete = false;
            break;
        }
    }
    if (errno != 0) complete = false;
    closedir(dir);
    return complete;
}

NameIndex* Find(const struct stat& info) {
    for (NameIndex& index : cache)
        if (index.used && SameDirectory(index.seen, info)) return &index;
    return nullptr;
}

NameIndex& Victim() {
    NameIndex* oldest = &cache[0];
    for (NameIndex& index : cache) {
        if (!index.used) return index;
        if (index.lastUse < oldest->lastUse) oldest = &index;
    }
    return *oldest;
}

// The index of the directory open at fd, read again when it is not known or
// the directory changed; null when the directory cannot be read.
NameIndex* Current(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode)) return nullptr;
    NameIndex* index = Find(info);
    if (index != nullptr && Unchanged(index->seen, info)) {
        index->lastUse = ++useClock;
        return index;
    }
    NameIndex& fresh = index != nullptr ? *index : Victim();
    Clear(fresh);
    // The snapshot is taken before the names are read: a change made while
    // they are read moves the directory's times on, and the next lookup reads
    // again.
    fresh.seen = Take(info);
    if (!Fill(fresh, fd)) {
        Clear(fresh);
        return nullptr;
    }
    fresh.used = true;
    fresh.lastUse = ++useClock;
    return &fresh;
}

// After a change of our own: the directory's new times belong to the index,
// when it was true before the change.
NameIndex* AfterOwnChange(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0) return nullptr;
    NameIndex* index = Find(info);
    if (index != nullptr) index->seen = Take(info);
    return index;
}

// The lookup PlatSetNameCase chose.
constinit PlatNameCase nameCase = PlatNameCase::IgnoringCase;

// An exact name needs no index: the directory itself answers whether an entry
// of that spelling is there (a link counts as the entry it is).
Match ExactLookup(int fd, const char* component, size_t length, char* spelling) {
    char name[NAME_SIZE];
    if (length >= sizeof name) return Match::None;
    std::memcpy(name, component, length);
    name[length] = '\0';
    struct stat info;
    if (fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || errno == ENOTDIR ? Match::None : Match::Unreadable;
    if (spelling != nullptr) std::memcpy(spelling, name, length + 1);
    return Match::One;
}

}  // namespace

bool ExactNames() {
    return nameCase == PlatNameCase::Exact;
}

Match IndexLookup(int fd, const char* component, size_t length, char* spelling) {
    if (ExactNames()) return ExactLookup(fd, component, length, spelling);
    const NameIndex* index = Current(fd);
    if (index == nullptr) return Match::Unreadable;
    Match found = Match::None;
    ForEachMatch(*index, component, length, [&](const IndexEntry& entry) {
        if (found == Match::One) {
            found = Match::Several;
            return false;
        }
        found = Match::One;
        if (spelling != nullptr) std::memcpy(spelling, index->arena + entry.offset, length + 1);
        return true;
    });
    return found;
}

namespace {

void NoteAdded(NameIndex& index, const char* name) {
    bool present = false;
    ForEachMatch(index, name, std::strlen(name), [&](const IndexEntry& entry) {
        present = present || std::strcmp(index.arena + entry.offset, name) == 0;
        return !present;
    });
    if (!present && !Insert(index, name)) Clear(index);
}

void NoteRemoved(NameIndex& index, const char* name) {
    ForEachMatch(index, name, std::strlen(name), [&](IndexEntry& entry) {
        if (std::strcmp(index.arena + entry.offset, name) != 0) return true;
        entry.alive = false;
        ++index.dead;
        return false;
    });
}

}  // namespace

void IndexNoteAdded(int fd, const char* name) {
    if (NameIndex* index = AfterOwnChange(fd)) NoteAdded(*index, name);
}

void IndexNoteRemoved(int fd, const char* name) {
    if (NameIndex* index = AfterOwnChange(fd)) NoteRemoved(*index, name);
}

// One look at the directory's times for both halves of the change.
void IndexNoteRenamed(int fd, const char* from, const char* to) {
    NameIndex* index = AfterOwnChange(fd);
    if (index == nullptr) return;
    NoteRemoved(*index, from);
    NoteAdded(*index, to);
}

void IndexForgetAll() {
    for (NameIndex& index : cache) Clear(index);
}

}  // namespace arq::posix

namespace arq {

PlatNameCase PlatSetNameCase(PlatNameCase lookup) {
    PlatNameCase previous = posix::nameCase;
    posix::nameCase = lookup;
    return previous;
}

}  // namespace arq
