// Wildcard patterns: the syntax checks, the classic forward-scan matcher,
// whose results for several wildcards differ from a backtracking matcher on
// purpose, and the shell-style matcher, held against an independent
// backtracking reference (and, where the C library has it, fnmatch).
#include <gtest/gtest.h>

#include <random>
#include <string>
#if __has_include(<fnmatch.h>)
#include <fnmatch.h>
#define ARQ_TEST_HAS_FNMATCH 1
#endif

#include "tests/support/internal_access.h"

namespace arq {
namespace {

struct MatchCase {
    const char* pattern;
    const char* name;
    bool matches;
};

int16_t Match(const std::string& pattern, const std::string& name) {
    std::string p = pattern;
    std::string n = name;
    return UpperCaseAndMatch(p.data(), n.data());
}

// Every case of the matcher's rules in one table.
TEST(UpperCaseAndMatch, Cases) {
    const MatchCase cases[] = {
        {"*.*", "README", true},  // *.* is a lone star
        {"*.*", "README.TXT", true},
        {"*", "", true},  // a lone star matches the empty name
        {"", "", true},   // the empty pattern matches only the empty name
        {"", "A", false},
        {"*.TXT", "A.TXT", true},
        {"*.TXT", "A.B.TXT", false},  // the '.' after the star is taken at its first occurrence
        {"*?X", "ABX", false},        // '?' uses up the pending star
        {"*?", "A", true},            // *? matches one-character names only
        {"*?", "AB", false},
        {"+", "A", true},
        {"+", "AB", true},
        {"+", "", false},
        {"A+", "A", false},
        {"[A-C]X", "BX", true},
        {"[A-C]X", "DX", false},
        {"[!A-C]X", "DX", true},
        {"[^A-C]X", "BX", false},
        {"*[AB]C", "XAC", true},
        {"*[AB]C", "XBC", true},
        {"*[AB]C", "XCC", false},
        {"[]A", "AA", false},  // an empty class never fits
        {"[!]A", "ZA", true},  // an empty negated class fits every character
        {"ab", "AB", true},    // case is ignored by upper-casing
        {"README.TXT", "README.TXT", true},
        {"README.TXT", "DIR\\README.TXT", false},
        {"A?C", "ABC", true},
        {"A?C", "AC", false},
        {"*A*B", "XAYB", true},
        {"*AB", "AAB", false},  // no backtracking: the first A is taken
        {"[A-C", "B", true},    // a class without ']' ends at the end of the string
        {"[A-", "A", true},     // a '-' with nothing after it is a plain item
    };
    for (const MatchCase& c : cases) {
        EXPECT_EQ(Match(c.pattern, c.name), c.matches ? 0 : -1)
            << "pattern '" << c.pattern << "' name '" << c.name << "'";
    }
}

// Matching upper-cases both strings in place and rewrites "*.*" as "*".
TEST(UpperCaseAndMatch, RewritesItsArgumentsInPlace) {
    char pattern[] = "ab";
    char name[] = "ab";
    EXPECT_EQ(UpperCaseAndMatch(pattern, name), 0);
    EXPECT_STREQ(pattern, "AB");
    EXPECT_STREQ(name, "AB");

    char star[] = "*.*";
    char any[] = "x";
    EXPECT_EQ(UpperCaseAndMatch(star, any), 0);
    EXPECT_STREQ(star, "*");
}

// With name conversion off the name keeps its case, so lower-case names miss.
TEST(UpperCaseAndMatch, NameCaseFollowsTheSwitch) {
    convertNames = false;
    char pattern[] = "ab";
    char name[] = "ab";
    int16_t result = UpperCaseAndMatch(pattern, name);
    convertNames = true;
    EXPECT_EQ(result, -1);
    EXPECT_STREQ(name, "ab");
}

// Class ranges compare signed bytes: characters from 0x80 sort below ASCII.
TEST(ClassMismatch, RangesCompareSignedBytes) {
    EXPECT_EQ(ClassMismatch("[\x01-Z]", 'A'), 0);
    EXPECT_EQ(ClassMismatch("[\x01-Z]", static_cast<char>(0xE9)), 1);
    EXPECT_EQ(ClassMismatch("[\x80-A]", static_cast<char>(0xE9)), 0);
    EXPECT_EQ(ClassMismatch("[!AB]", 'C'), 0);
    EXPECT_EQ(ClassMismatch("[!AB]", 'A'), 1);
}

struct CheckCase {
    const char* pattern;
    int16_t result;
};

// The syntax check's results, escapes included.
TEST(CheckPattern, Cases) {
    const CheckCase cases[] = {
        {"[A-Z]*", PATTERN_OK},       {"ABC\\", PATTERN_TRAILING_ESCAPE},
        {"[A-", PATTERN_OPEN_RANGE},  {"[A-]", PATTERN_OPEN_RANGE},
        {"[AB", PATTERN_OPEN_CLASS},  {"[", PATTERN_OPEN_CLASS},
        {"[]", PATTERN_OK},           {"C:\\DIR\\*.*", PATTERN_OK},
        {"[\\]]", PATTERN_OK},         // an escaped ']' is an item
        {"[A-\\]]", PATTERN_OK},       // a range may end in an escaped character
        {"[A\\", PATTERN_OPEN_CLASS},  // an escape at the end leaves the class open
        {"*.TXT", PATTERN_OK},        {"", PATTERN_OK},
    };
    for (const CheckCase& c : cases)
        EXPECT_EQ(CheckPattern(c.pattern), c.result) << "pattern '" << c.pattern << "'";
}

// '+' counts as a wildcard, like '*', '?' and '['.
TEST(HasWildcards, KnowsEveryWildcard) {
    EXPECT_TRUE(HasWildcards("A+"));
    EXPECT_TRUE(HasWildcards("*.TXT"));
    EXPECT_TRUE(HasWildcards("A?"));
    EXPECT_TRUE(HasWildcards("[AB]"));
    EXPECT_FALSE(HasWildcards("README.TXT"));
}

// The shell-style matcher's reference: plain recursion over every way a '*'
// can split the name, written for clarity and nothing else. Classes are read
// as the matcher documents them (escapes inside, ']' first is a member, a
// class never closed is a literal '[').
bool ReferenceClass(const std::string& p, size_t at, unsigned char c, size_t* end, bool* fits) {
    size_t i = at + 1;
    bool negated = i < p.size() && (p[i] == '!' || p[i] == '^');
    if (negated) ++i;
    bool found = false;
    for (bool first = true; first || (i < p.size() && p[i] != ']'); first = false) {
        if (i < p.size() && p[i] == '\\') ++i;
        if (i >= p.size()) return false;
        unsigned char low = static_cast<unsigned char>(p[i++]);
        unsigned char high = low;
        if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
            ++i;
            if (p[i] == '\\') ++i;
            if (i >= p.size()) return false;
            high = static_cast<unsigned char>(p[i++]);
        }
        found = found || (low <= c && c <= high);
    }
    if (i >= p.size()) return false;
    *end = i + 1;
    *fits = found != negated;
    return true;
}

bool Reference(const std::string& p, size_t pi, const std::string& n, size_t ni) {
    if (pi == p.size()) return ni == n.size();
    if (p[pi] == '*') {
        for (size_t k = ni; k <= n.size(); ++k)
            if (Reference(p, pi + 1, n, k)) return true;
        return false;
    }
    if (ni == n.size()) return false;
    if (p[pi] == '?') return Reference(p, pi + 1, n, ni + 1);
    if (p[pi] == '[') {
        size_t end = 0;
        bool fits = false;
        if (ReferenceClass(p, pi, static_cast<unsigned char>(n[ni]), &end, &fits))
            return fits && Reference(p, end, n, ni + 1);
    }
    if (p[pi] == '\\' && pi + 1 < p.size()) ++pi;
    return p[pi] == n[ni] && Reference(p, pi + 1, n, ni + 1);
}

bool ShellMatches(const std::string& pattern, const std::string& name) {
    return MatchShellPattern(pattern.c_str(), name.c_str()) == 0;
}

// The pairs that tell the two matchers apart, and the shell syntax, in one
// table; each row is also checked against the reference and fnmatch.
TEST(MatchShellPattern, Cases) {
    struct ShellCase {
        const char* pattern;
        const char* name;
        bool shell;    // the shell-style result
        bool classic;  // the classic matcher's, on the same (upper-case) strings
    };
    const ShellCase cases[] = {
        {"*.TXT", "A.B.TXT", true, false},  // the '.' is not taken at its first occurrence
        {"*AB.C", "ABAB.C", true, false},
        {"*AB", "AAB", true, false},
        {"*?X", "ABX", true, false},
        {"*?", "AB", true, false},
        {"*.*", "README", false, true},  // a dot is wanted
        {"*.*", "README.TXT", true, true},
        {"LIBSTDC++6", "LIBSTDC++6", true, true},  // '+' is itself
        {"LIBSTDC++6", "LIBSTDCXY6", false, true},
        {"A+", "AB", false, true},
        {"A+", "A+", true, true},
        {"LIBSTDC\\+\\+6", "LIBSTDC++6", true, false},  // escaped, the same
        {"\\*", "*", true, false},
        {"\\*", "X", false, false},
        {"A\\?C", "A?C", true, false},
        {"A\\?C", "ABC", false, false},
        {"\\[A]", "[A]", true, false},
        {"[A-C]X", "BX", true, true},
        {"[A-C]X", "DX", false, false},
        {"[!A-C]X", "DX", true, true},
        {"[^A-C]X", "BX", false, false},
        {"[]A]", "]", true, false},  // a ']' first is a member
        {"[!]A]", "B", true, false},
        {"[A-]", "-", true, false},  // a '-' before the ']' is a member
        {"[\\]]", "]", true, false},
        {"[*]", "*", true, true},
        {"[*]", "X", false, false},
        {"*[AB]C", "XBBC", true, false},
        {"*", "", true, true},
        {"", "", true, true},
        {"", "A", false, false},
        {"?", "", false, false},
        {"DOC/*/COPYRIGHT", "DOC/A/B/COPYRIGHT", true, false},  // '*' crosses '/'
        {"*A*B*C", "AXBXC", true, true},
        {"*A*B*C", "ACB", false, false},
        {"*A*B*C*", "CBABCA", true, true},
    };
    for (const ShellCase& c : cases) {
        SCOPED_TRACE(std::string("pattern '") + c.pattern + "' name '" + c.name + "'");
        EXPECT_EQ(ShellMatches(c.pattern, c.name), c.shell);
        EXPECT_EQ(Reference(c.pattern, 0, c.name, 0), c.shell);
        EXPECT_EQ(Match(c.pattern, c.name) == 0, c.classic);
#ifdef ARQ_TEST_HAS_FNMATCH
        EXPECT_EQ(fnmatch(c.pattern, c.name, 0) == 0, c.shell);
#endif
    }
}

// Many random patterns over a small alphabet, where backtracking matters
// most, against the reference (and fnmatch on the patterns it reads alike:
// no class with a ']' first, where C libraries differ).
TEST(MatchShellPattern, AgreesWithTheReferenceOnRandomPatterns) {
    const std::string pieces[] = {"A", "B", "*", "?", "[AB]", "[!A]", "[A-B]", "\\*", "**", "-"};
    const std::string letters = "AB*-";
    std::mt19937 random(1234);
    int matched = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string pattern, name;
        for (int i = static_cast<int>(random() % 6); i > 0; --i) pattern += pieces[random() % 10];
        for (int i = static_cast<int>(random() % 8); i > 0; --i) name += letters[random() % 4];
        bool expected = Reference(pattern, 0, name, 0);
        ASSERT_EQ(ShellMatches(pattern, name), expected) << pattern << " / " << name;
#ifdef ARQ_TEST_HAS_FNMATCH
        ASSERT_EQ(fnmatch(pattern.c_str(), name.c_str(), 0) == 0, expected)
            << pattern << " / " << name;
#endif
        matched += expected ? 1 : 0;
    }
    // Both outcomes are well represented, so the agreement means something.
    EXPECT_GT(matched, 2000);
    EXPECT_LT(matched, 18000);
}

// The shell syntax check: an escape needs a character after it and a class
// its ']' (which a ']' first does not give).
TEST(CheckShellPattern, Cases) {
    const CheckCase cases[] = {
        {"*.txt", PATTERN_OK},
        {"libstdc\\+\\+6", PATTERN_OK},
        {"abc\\", PATTERN_TRAILING_ESCAPE},
        {"[a-z]*", PATTERN_OK},
        {"[A-]", PATTERN_OK},
        {"[]a]", PATTERN_OK},
        {"[]", PATTERN_OPEN_CLASS},
        {"[!]", PATTERN_OPEN_CLASS},
        {"[ab", PATTERN_OPEN_CLASS},
        {"[a\\]", PATTERN_OPEN_CLASS},
        {"[\\]]", PATTERN_OK},
        {"doc/*/x", PATTERN_OK},
        {"", PATTERN_OK},
    };
    for (const CheckCase& c : cases)
        EXPECT_EQ(CheckShellPattern(c.pattern), c.result) << "pattern '" << c.pattern << "'";
}

}  // namespace
}  // namespace arq
