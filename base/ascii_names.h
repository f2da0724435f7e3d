// The character rules of the library's names, in one place: ASCII case (the
// only case the format knows), letters, and the drive prefix ("C:") that
// opens a path in the library's form.
#ifndef ARQ_BASE_ASCII_NAMES_H
#define ARQ_BASE_ASCII_NAMES_H

namespace arq {

constexpr bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

constexpr char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// A drive letter and its ':' open the path ("C:\x", "c:x").
constexpr bool HasDrivePrefix(const char* path) {
    return IsAsciiLetter(path[0]) && path[1] == ':';
}

}  // namespace arq

#endif  // ARQ_BASE_ASCII_NAMES_H
