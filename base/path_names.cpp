// Name and path helpers on the library's local form: the file-name part, the
// directory part, the extension test and the two separator conversions. They
// work in place; upper-casing follows the upperCaseNames switch.
#include "base/bounded_string.h"
#include "base/file_helpers.h"
#include "base/switches.h"

namespace arq {

bool IsSeparator(char c, Separators set) {
    switch (set) {
        case Separators::Local:
            return c == '\\' || c == ':';
        case Separators::Given:
            return c == '\\' || c == '/';
        case Separators::GivenWithDrive:
            return c == '\\' || c == '/' || c == ':';
    }
    return false;
}

const char* NamePartOf(const char* path, Separators set) {
    const char* part = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (IsSeparator(*p, set)) part = p + 1;
    return part;
}

char* UpperCaseAndFindNamePart(char* path) {
    if (path == nullptr) return nullptr;
    if (upperCaseNames) UpperCase(path);
    return path + (NamePartOf(path, Separators::Local) - path);
}

char* UpperCaseAndCutToDirectory(char* path) {
    if (path == nullptr) return nullptr;
    *UpperCaseAndFindNamePart(path) = '\0';
    return path;
}

// A '.' that starts the name or follows '.' or '\' (".PROFILE", "..\FILE")
// begins no extension; a dot in a directory component counts.
bool HasExtension(const char* path) {
    if (path == nullptr) return false;
    const char* dot = nullptr;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '.') dot = p;
    if (dot == nullptr || dot == path) return false;
    return dot[-1] != '.' && dot[-1] != '\\';
}

char* ToArchiveForm(char* name) {
    if (name == nullptr) return nullptr;
    for (char* p = name; *p != '\0'; ++p)
        if (*p == '\\') *p = '/';
    return name;
}

char* ToLocalForm(char* name) {
    if (name == nullptr) return nullptr;
    for (char* p = name; *p != '\0'; ++p)
        if (*p == '/') *p = '\\';
    if (upperCaseNames) UpperCase(name);
    return name;
}

}  // namespace arq
