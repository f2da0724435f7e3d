// Wildcard patterns: the syntax checks applied when a job is queued, the
// classic single forward-scan matcher used by the execute pass and the
// walker, and the backtracking shell-style matcher a session may choose.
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

// Shell-style patterns: '*' any run of characters, '?' one, "[...]" one of a
// class (ranges, '!' or '^' negates, a ']' first is a member), '\' takes the
// next character as itself; everything else, '+' included, is literal.
// PATTERN_OK, PATTERN_TRAILING_ESCAPE or PATTERN_OPEN_CLASS.
int16_t CheckShellPattern(const char* pattern);
// 0 when the whole name matches, -1 otherwise; case as it stands, neither
// string changed. The matcher backtracks: "*AB.C" matches "ABAB.C".
int16_t MatchShellPattern(const char* pattern, const char* name);

}  // namespace arq

#endif
