// Bounded string copies for the library's fixed buffers.
#include "base/bounded_string.h"

#include <cstring>

#include "base/ascii_names.h"
#include "base/mem.h"

namespace arq {

bool BoundedCopy(char* buffer, size_t size, const char* source) {
    size_t length = std::strlen(source);
    // A length equal to size is refused too, as the NUL needs a byte: size 4 takes "abc", not
    // "abcd".
    if (length >= size) return false;
    // memmove, unlike memcpy, allows source to overlap buffer.
    std::memmove(buffer, source, length + 1);
    return true;
}

bool BoundedAppend(char* buffer, size_t size, const char* source) {
    // Stops at size, so a buffer with no NUL inside it is refused, not read past.
    size_t used = strnlen(buffer, size);
    if (used >= size) return false;
    size_t length = std::strlen(source);
    if (used + length >= size) return false;
    std::memmove(buffer + used, source, length + 1);
    return true;
}

char* UpperCase(char* text) {
    for (char* p = text; *p != '\0'; ++p) *p = UpperAscii(*p);
    return text;
}

char* DuplicateString(const char* text, size_t spare) {
    size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(MemAlloc(length + 1 + spare));
    // The spare bytes after the NUL are not written here.
    if (copy != nullptr) std::memcpy(copy, text, length + 1);
    return copy;
}

}  // namespace arq
