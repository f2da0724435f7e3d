// Bounded copy and append into fixed buffers. What does not fit is refused
// (false, buffer unchanged), never cut silently.
#ifndef ARQ_BASE_BOUNDED_STRING_H
#define ARQ_BASE_BOUNDED_STRING_H

#include "base/internal.h"

namespace arq {

// Copies source into buffer of size bytes (terminating NUL included).
bool BoundedCopy(char* buffer, size_t size, const char* source);
// Appends source to the string in buffer of size bytes.
bool BoundedAppend(char* buffer, size_t size, const char* source);
// Upper-cases ASCII a to z in place; returns text.
char* UpperCase(char* text);
// A new MemAlloc'd copy with extra spare bytes after the NUL, or null.
char* DuplicateString(const char* text, size_t spare = 0);

}  // namespace arq

#endif
