// The listing of one directory as both file backends hand it to a tree walk:
// every entry with its name, kind and id, sorted by name, names kept in one
// block. Each backend fills it from its own directory reading; the rest
// (entry_listing.cpp, built into each backend) is shared.
#ifndef ARQ_PLATFORM_ENTRY_LISTING_H
#define ARQ_PLATFORM_ENTRY_LISTING_H

#include <cstddef>

#include "platform/platform.h"

namespace arq {

struct PlatListing {
    PlatDirEntry* entries;
    size_t count;
    size_t capacity;
    char* names;  // every name with its NUL, one after the other
    size_t namesUsed;
    size_t namesSize;
};

namespace entry_listing {

PlatListing* Make();  // an empty listing; null when memory runs out
// Adds entry (its name field aside) under name; false when memory runs out.
bool Add(PlatListing* listing, const PlatDirEntry& entry, const char* name);
// Points every entry at its name and sorts the entries by name (byte value).
// Nothing may be added after.
void Finish(PlatListing* listing);

}  // namespace entry_listing

}  // namespace arq

#endif
