// The shared half of a directory's listing for tree walks: entries and their
// names gathered, then sorted, handed out by index and freed. Built into each
// file backend, which reads the directory itself.
#include "platform/entry_listing.h"

#include <cstdlib>
#include <cstring>

namespace arq {

namespace entry_listing {

namespace {

int CompareNames(const void* a, const void* b) {
    return std::strcmp(static_cast<const PlatDirEntry*>(a)->name,
                       static_cast<const PlatDirEntry*>(b)->name);
}

}  // namespace

PlatListing* Make() {
    return static_cast<PlatListing*>(std::calloc(1, sizeof(PlatListing)));
}

bool Add(PlatListing* listing, const PlatDirEntry& entry, const char* name) {
    if (listing->count == listing->capacity) {
        size_t capacity = listing->capacity == 0 ? 64 : listing->capacity * 2;
        void* grown = std::realloc(listing->entries, capacity * sizeof(PlatDirEntry));
        if (grown == nullptr) return false;
        listing->entries = static_cast<PlatDirEntry*>(grown);
        listing->capacity = capacity;
    }
    size_t length = std::strlen(name) + 1;
    if (listing->namesUsed + length > listing->namesSize) {
        size_t size = listing->namesSize == 0 ? 4096 : listing->namesSize * 2;
        while (size < listing->namesUsed + length) size *= 2;
        void* grown = std::realloc(listing->names, size);
        if (grown == nullptr) return false;
        listing->names = static_cast<char*>(grown);
        listing->namesSize = size;
    }
    PlatDirEntry& added = listing->entries[listing->count++];
    added = entry;
    // Names are kept as offsets until the list is complete: the block moves.
    added.name = reinterpret_cast<const char*>(listing->namesUsed);
    std::memcpy(listing->names + listing->namesUsed, name, length);
    listing->namesUsed += length;
    return true;
}

void Finish(PlatListing* listing) {
    for (size_t i = 0; i < listing->count; ++i)
        listing->entries[i].name =
            listing->names + reinterpret_cast<size_t>(listing->entries[i].name);
    if (listing->count > 1)
        std::qsort(listing->entries, listing->count, sizeof(PlatDirEntry), CompareNames);
}

}  // namespace entry_listing

size_t PlatListingCount(const PlatListing* listing) {
    return listing != nullptr ? listing->count : 0;
}

const PlatDirEntry* PlatListingEntry(const PlatListing* listing, size_t index) {
    return listing != nullptr && index < listing->count ? &listing->entries[index] : nullptr;
}

void PlatListingFree(PlatListing* listing) {
    if (listing == nullptr) return;
    std::free(listing->entries);
    std::free(listing->names);
    std::free(listing);
}

}  // namespace arq
