// The two hooks of the execute pass. This library's versions take no
// decision; a build that needs another archive start or per-file flags
// supplies its own versions of this file.
#ifndef ARQ_ARCHIVE_HOOKS_H
#define ARQ_ARCHIVE_HOOKS_H

#include "base/internal.h"

namespace arq {

// Offset of the first entry header in the archive behind archiveHandle.
// A negative answer counts as 0, except ARQ_ABORTED, which ends a walk.
int32_t GetArchiveStart(int16_t archiveHandle);

// Asked for every file about to be added: -1 sets FLAG_PROBE_MINUS_ONE in the
// new entry, 0 sets FLAG_PROBE_ZERO, anything else sets neither.
int16_t ProbeFile(const char* path);

}  // namespace arq

#endif
