// Wildcard patterns: the syntax check and the forward-scan matcher, whose
// results for several wildcards differ from a backtracking matcher on purpose.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace arq
