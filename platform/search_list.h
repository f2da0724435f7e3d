// The result of a directory search as both file backends keep it: every
// name found at once, sorted by byte value so archives come out the same on
// every run, then handed out one at a time. Each backend fills the list from
// its own directory reading; the rest (search_list.cpp, built into each
// backend) is shared.
#ifndef ARQ_PLATFORM_SEARCH_LIST_H
#define ARQ_PLATFORM_SEARCH_LIST_H

#include <cstddef>

#include "platform/platform.h"

namespace arq {

struct PlatSearch {
    PlatFindData* entries;
    size_t count;
    size_t capacity;
    size_t next;
};

namespace search_list {

PlatSearch* Make();  // an empty list; null when memory runs out
void Release(PlatSearch* search);
bool Add(PlatSearch* search, const PlatFindData& data);  // false when memory runs out
// Sorts the list and hands out its first name; null (the list released) when
// there is none.
PlatSearch* Start(PlatSearch* search, PlatFindData* data);

}  // namespace search_list

}  // namespace arq

#endif
