// Guard shared by every internal header of the library: front ends see only
// the session interface in <arq.h>, and a stray include fails at once. The
// library's own sources build with ARQ_BUILDING_LIBRARY; tests and fuzz
// targets come in through tests/support/internal_access.h.
#ifndef ARQ_BASE_INTERNAL_H
#define ARQ_BASE_INTERNAL_H

#if !defined(ARQ_BUILDING_LIBRARY) && !defined(ARQ_INTERNAL_ACCESS)
#error "internal header of the archive library: include <arq.h> instead"
#endif

#include <arq.hpp>

#include <cstddef>
#include <cstdint>

#endif
