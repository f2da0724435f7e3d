// The shared half of directory search: the list of names found, sorted and
// handed out in order. Built into each file backend.
#include "platform/search_list.h"

#include <cstdlib>
#include <cstring>

namespace arq {
namespace search_list {
namespace {

// Gathers directory entries in a growing array and hands them out in strcmp order. The calls run
// Make, Add for each entry, then Start, which sorts and delivers the first; PlatFindNext moves a
// cursor onward and PlatFindClose frees the list.
int ByName(const void* a, const void* b) {
    return std::strcmp(static_cast<const PlatFindData*>(a)->name,
                       static_cast<const PlatFindData*>(b)->name);
}

}  // namespace

// Zeroed memory is the valid empty list: Add's first realloc then gets a null pointer and
// allocates.
PlatSearch* Make() {
    return static_cast<PlatSearch*>(std::calloc(1, sizeof(PlatSearch)));
}

void Release(PlatSearch* search) {
    if (search == nullptr) return;
    std::free(search->entries);
    std::free(search);
}

bool Add(PlatSearch* search, const PlatFindData& data) {
    if (search->count == search->capacity) {
        size_t capacity = search->capacity == 0 ? 32 : search->capacity * 2;
        void* grown = std::realloc(search->entries, capacity * sizeof(PlatFindData));
        // A failed realloc leaves the old block intact, so the list stays valid and must still be
        // released.
        if (grown == nullptr) return false;
        search->entries = static_cast<PlatFindData*>(grown);
        search->capacity = capacity;
    }
    search->entries[search->count++] = data;
    return true;
}

PlatSearch* Start(PlatSearch* search, PlatFindData* data) {
    if (search == nullptr) return nullptr;
    if (search->count > 1) std::qsort(search->entries, search->count, sizeof(PlatFindData), ByName);
    // With nothing to deliver the search is freed here, so after a null result the caller must not
    // touch it.
    if (search->count == 0 || PlatFindNext(search, data) != 0) {
        Release(search);
        return nullptr;
    }
    return search;
}

}  // namespace search_list

int PlatFindNext(PlatSearch* search, PlatFindData* data) {
    if (search == nullptr || data == nullptr || search->next >= search->count) return -1;
    *data = search->entries[search->next++];
    return 0;
}

void PlatFindClose(PlatSearch* search) {
    search_list::Release(search);
}

}  // namespace arq
