// Wildcard patterns: the syntax check applied when a job is queued and the
// single forward-scan matcher used by the execute pass and the walker.
#ifndef ARQ_ARCHIVE_WILDCARD_H
#define ARQ_ARCHIVE_WILDCARD_H

#include "base/internal.h"

namespace arq {

constexpr int16_t PATTERN_OK = 0;
constexpr int16_t PATTERN_TRAILING_ESCAPE = -1;
constexpr int16_t PATTERN_OPEN_RANGE = -2;
constexpr int16_t PATTERN_OPEN_CLASS = -3;

int16_t CheckPattern(const char* pattern);
// 0 when name matches, -1 otherwise. Upper-cases the pattern in place (and
// the name too, with the convertNames switch on) and rewrites a pattern "*.*"
// as "*".
int16_t UpperCaseAndMatch(char* pattern, char* name);
// The same match with letter case as it stands, neither string changed.
int16_t MatchPatternExact(const char* pattern, const char* name);
// True when c does not satisfy the class whose '[' is at cls.
bool ClassMismatch(const char* cls, char c);
// True when the pattern holds any of '*', '?', '[' or '+'.
bool HasWildcards(const char* pattern);

}  // namespace arq

#endif
