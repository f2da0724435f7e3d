// Files named the host's own way: a path used exactly as the caller spelled
// it, with no library-form translation (no case folding, no drive prefix
// dropped, no name index), for callers that hold a real host path. Also the
// system's error numbers and their text, for messages that say what the
// system said. Nothing here keeps state between calls.
#ifndef ARQ_PLATFORM_EXACT_FILES_H
#define ARQ_PLATFORM_EXACT_FILES_H

#include <cstddef>

#include "platform/platform.h"

namespace arq {

// Opens the regular file at path for reading; links on the way and at the
// name are followed (the caller chose the path), a pipe or device is never
// waited on. Null on a failure, *error then holding the system's error
// number (0 when path names something other than a regular file).
PlatStream* PlatOpenExactForReading(const char* path, int* error);

// The calling thread's last system error number (errno on POSIX, the last
// error on Windows), for a call that has just failed.
int PlatLastErrorNumber();

// The system's own text for an error number, always NUL-terminated in size
// bytes (size > 0); safe on any thread.
void PlatErrorText(int error, char* buffer, size_t size);

}  // namespace arq

#endif
