// Wildcard patterns: the syntax check run when a job is queued, and the
// matcher, a single forward scan that never backtracks: a pending '*' or '+'
// is resolved against the first occurrence of what follows it.
#include "archive/common/wildcard.h"

#include <cstring>

#include "base/bounded_string.h"
#include "base/switches.h"

namespace arq {
namespace {

// One item of a class starting at p: a character, or a range x-y when a '-'
// and a further character follow. Returns the position after the item.
const char* ClassItemEnd(const char* p) {
    if (p[1] == '-' && p[2] != '\0') return p + 3;
    return p + 1;
}

// The position just after the class whose '[' is at cls; a class whose ']'
// is missing ends at the end of the string.
const char* ClassEnd(const char* cls) {
    const char* p = cls + 1;
    if (*p == '!' || *p == '^') ++p;
    while (*p != '\0' && *p != ']') p = ClassItemEnd(p);
    return *p == ']' ? p + 1 : p;
}

}  // namespace

int16_t CheckPattern(const char* pattern) {
    const char* p = pattern;
    while (*p != '\0') {
        if (*p == '\\') {
            if (p[1] == '\0') return PATTERN_TRAILING_ESCAPE;
            p += 2;
            continue;
        }
        if (*p != '[') {
            ++p;
            continue;
        }
        ++p;
        if (*p != ']' && *p != '\0') {
            while (*p != '\0' && *p != ']') {
                // An escaped character counts as one; an escape at the very
                // end leaves the class open.
                if (*p == '\\') {
                    if (p[1] == '\0') return PATTERN_OPEN_CLASS;
                    p += 2;
                } else {
                    ++p;
                }
                if (*p == '-') {
                    ++p;
                    if (*p == '\0' || *p == ']') return PATTERN_OPEN_RANGE;
                    if (*p == '\\') {
                        if (p[1] == '\0') return PATTERN_OPEN_CLASS;
                        p += 2;
                    } else {
                        ++p;
                    }
                }
            }
        }
        if (*p != ']') return PATTERN_OPEN_CLASS;
        ++p;
    }
    return PATTERN_OK;
}

bool ClassMismatch(const char* cls, char c) {
    const char* p = cls + 1;
    bool negated = false;
    if (*p == '!' || *p == '^') {
        negated = true;
        ++p;
    }
    auto value = static_cast<signed char>(c);
    bool fits = false;
    while (*p != '\0' && *p != ']' && !fits) {
        const char* next = ClassItemEnd(p);
        if (next == p + 3) {
            fits =
                static_cast<signed char>(p[0]) <= value && value <= static_cast<signed char>(p[2]);
        } else {
            fits = *p == c;
        }
        p = next;
    }
    return fits == negated;
}

namespace {

// The forward scan over the pattern and name as they are.
int16_t Match(const char* pattern, const char* name) {
    if (std::strcmp(pattern, "*.*") == 0) pattern = "*";
    const char* p = pattern;
    const char* n = name;
    int pendingStars = 0;
    bool mismatch = false;
    while (*p != '\0' && *n != '\0' && !mismatch) {
        char c = *p;
        if (c == '*') {
            ++p;
            ++pendingStars;
        } else if (c == '+') {
            ++p;
            ++n;
            ++pendingStars;
        } else if (c == '?') {
            ++p;
            ++n;
            if (pendingStars > 0) --pendingStars;
        } else if (c == '[') {
            if (pendingStars == 0) {
                mismatch = ClassMismatch(p, *n);
                ++n;
            } else {
                while (*n != '\0' && ClassMismatch(p, *n)) ++n;
                if (*n == '\0') {
                    mismatch = true;
                } else {
                    ++n;
                }
                pendingStars = 0;
            }
            p = ClassEnd(p);
        } else if (pendingStars == 0) {
            mismatch = *n != c;
            ++p;
            ++n;
        } else {
            const char* found = std::strchr(n, c);
            if (found == nullptr) {
                mismatch = true;
            } else {
                n = found + 1;
            }
            pendingStars = 0;
            ++p;
        }
    }
    if (pendingStars > 0) n += std::strlen(n);
    while (*p == '*') ++p;
    return !mismatch && *p == '\0' && *n == '\0' ? 0 : -1;
}

}  // namespace

int16_t UpperCaseAndMatch(char* pattern, char* name) {
    if (std::strcmp(pattern, "*.*") == 0) pattern[1] = '\0';
    UpperCase(pattern);
    if (convertNames) UpperCase(name);
    return Match(pattern, name);
}

int16_t MatchPatternExact(const char* pattern, const char* name) {
    return Match(pattern, name);
}

bool HasWildcards(const char* pattern) {
    return std::strpbrk(pattern, "*?[+") != nullptr;
}

}  // namespace arq
