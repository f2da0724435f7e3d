// The character rules of the library's names: ASCII case (the only case the
// format knows), letters, and the drive prefix ("C:") that opens a path in the
// library's form. They are defined once, in the public C++ header, for the
// library and the front ends alike.
#ifndef ARQ_BASE_ASCII_NAMES_H
#define ARQ_BASE_ASCII_NAMES_H

#include <arq.hpp>

#endif  // ARQ_BASE_ASCII_NAMES_H
