// The library-wide name switches. Both start on; ReadEntryHeader turns
// upperCaseNames off for the one name of a case-keeping host.
#ifndef ARQ_BASE_SWITCHES_H
#define ARQ_BASE_SWITCHES_H

#include "base/internal.h"

namespace arq {

extern bool convertNames;
extern bool upperCaseNames;

}  // namespace arq

#endif
