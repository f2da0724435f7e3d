// The directory walker: turns an add job's pattern (C:\DATA\*.TXT) into the
// paths of the plain files of that one directory whose names match the
// pattern's file-name part. One walk at a time, a single process-wide state.
#ifndef ARQ_ARCHIVE_WALKER_H
#define ARQ_ARCHIVE_WALKER_H

#include "base/internal.h"

namespace arq {

constexpr size_t WALK_NAME_SIZE = 256;  // a host file name: up to 255 bytes
constexpr size_t WALK_DIRECTORY_SIZE = ARQ_MAX_DIRECTORY_PATH + 1;
constexpr size_t WALK_RESULT_SIZE = WALK_DIRECTORY_SIZE + WALK_NAME_SIZE;

// Starts a walk over the pattern's directory; a walk still running is ended
// first. '\', '/' and a drive's ':' end the directory part; a leading ".\" is
// dropped. The pattern is not changed. Returns ARQ_OK; ARQ_BAD_ARGUMENT for a
// null pattern, a directory part longer than ARQ_MAX_DIRECTORY_PATH
// characters or a file-name part longer than 255 (the walk then yields
// nothing); ARQ_NO_MEMORY.
// Only that one directory is walked, never its subdirectories. Names are
// matched ignoring case unless exactCase; files the search marks hidden are
// left out unless hidden.
int16_t WalkStart(const char* pattern, bool exactCase = false, bool hidden = false);
// True when the pattern's parts fit the walk's buffers (the limits above).
bool WalkPatternFits(const char* pattern);
// The next matching file as the directory part followed by the file's name in
// its own spelling, so the path opens exactly the file found; null when the
// directory holds no further match. Valid until the next WalkNext.
const char* WalkNext();
void WalkEnd();

// True with the walk's current name set to a matching file, false when the
// directory holds none (further).
bool FindFirstMatch(const char* searchPath);
bool FindNextMatch();

}  // namespace arq

#endif
