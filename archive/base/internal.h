// Guard shared by every internal header of the library: front ends see only
// the session interface in <arq.h>, and a stray include fails at once.
#ifndef ARQ_BASE_INTERNAL_H
#define ARQ_BASE_INTERNAL_H

#ifndef ARQ_BUILDING_LIBRARY
#error "internal header of the archive library: include <arq.h> instead"
#endif

#include <arq.h>

#include <cstddef>
#include <cstdint>

#endif
