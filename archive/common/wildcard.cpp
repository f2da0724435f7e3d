// Wildcard patterns: the syntax checks run when a job is queued, and two
// matchers. The classic one is a single forward scan that never backtracks: a
// pending '*' or '+' is resolved against the first occurrence of what follows
// it. The shell-style one backtracks, so a '*' takes whatever run makes the
// rest match.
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

namespace {

// One character of a shell class at p, escaped or not: its value in *c and
// the position after it, or null at the end of the pattern.
const char* ShellClassChar(const char* p, unsigned char* c) {
    if (*p == '\\') ++p;
    if (*p == '\0') return nullptr;
    *c = static_cast<unsigned char>(*p);
    return p + 1;
}

// The shell class whose '[' is at cls, applied to c: the position after its
// ']' and in *fits whether c is one of it; null when the class is not closed
// (then the '[' is a character like any other).
const char* ShellClass(const char* cls, unsigned char c, bool* fits) {
    const char* p = cls + 1;
    bool negated = *p == '!' || *p == '^';
    if (negated) ++p;
    bool found = false;
    bool first = true;
    while (first || *p != ']') {
        first = false;
        unsigned char low = 0;
        p = ShellClassChar(p, &low);
        if (p == nullptr) return nullptr;
        unsigned char high = low;
        // "a-z" is a range; a '-' just before the ']' is a member.
        if (p[0] == '-' && p[1] != ']' && p[1] != '\0') {
            p = ShellClassChar(p + 1, &high);
            if (p == nullptr) return nullptr;
        }
        if (low <= c && c <= high) found = true;
    }
    *fits = found != negated;
    return p + 1;
}

// Does the pattern element at p take the name's character c? Returns the
// position after the element, or null when c does not fit it.
const char* ShellElement(const char* p, char c) {
    if (*p == '?') return p + 1;
    if (*p == '[') {
        bool fits = false;
        const char* end = ShellClass(p, static_cast<unsigned char>(c), &fits);
        if (end != nullptr) return fits ? end : nullptr;
    } else if (*p == '\\' && p[1] != '\0') {
        ++p;
    }
    return *p == c ? p + 1 : nullptr;
}

}  // namespace

int16_t CheckShellPattern(const char* pattern) {
    for (const char* p = pattern; *p != '\0';) {
        if (*p == '\\') {
            if (p[1] == '\0') return PATTERN_TRAILING_ESCAPE;
            p += 2;
        } else if (*p == '[') {
            bool fits = false;
            const char* end = ShellClass(p, 0, &fits);
            if (end == nullptr) return PATTERN_OPEN_CLASS;
            p = end;
        } else {
            ++p;
        }
    }
    return PATTERN_OK;
}

// The one place to go back to is just after the last '*' seen: an earlier
// '*' can only take more of what the later one would, so trying again from
// the later one, one name character further each time, finds every match.
int16_t MatchShellPattern(const char* pattern, const char* name) {
    const char* p = pattern;
    const char* n = name;
    const char* afterStar = nullptr;
    const char* starName = nullptr;
    while (*n != '\0') {
        if (*p == '*') {
            while (*p == '*') ++p;
            afterStar = p;
            starName = n;
            continue;
        }
        const char* next = *p != '\0' ? ShellElement(p, *n) : nullptr;
        if (next != nullptr) {
            p = next;
            ++n;
        } else if (afterStar != nullptr) {
            p = afterStar;
            n = ++starName;
        } else {
            return -1;
        }
    }
    while (*p == '*') ++p;
    return *p == '\0' ? 0 : -1;
}

}  // namespace arq
