// The matcher behind arq add --exclude: shell wildcards, with '*' crossing
// '/', matched against a whole path and against each name on it.
#include "exclude_patterns.h"

#include <gtest/gtest.h>

#include <string>

namespace arqtool {
namespace {

TEST(ExcludePatterns, WildcardMatch) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    const Case cases[] = {
        {"*.o", "main.o", true},
        {"*.o", "main.oo", false},
        {"*.o", "src/main.o", true},  // '*' crosses '/', as tar's does
        {"?.h", "a.h", true},
        {"?.h", "ab.h", false},
        {"x[ab].h", "xb.h", true},
        {"x[!ab].h", "xb.h", false},
        {"x[a-c].h", "xc.h", true},
        {"x[]].h", "x].h", true},
        {"x[.h", "x[.h", true},  // no ']': an ordinary '['
        {"a\\*b", "a*b", true},
        {"a\\*b", "axb", false},
        {"*a*b*c", "xxaxxbxxbxxc", true},  // a later '*' retried after a miss
        {"*a*b*c", "xxaxxbxxbxx", false},
        {"", "", true},
        {"*", "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WildcardMatch(c.pattern, c.text), c.matches) << c.pattern << " " << c.text;
}

// A pattern names a whole path or any name on it; "./" and a trailing '/'
// are not part of it.
TEST(ExcludePatterns, PathsAndNames) {
    ExcludePatterns excludes;
    EXPECT_FALSE(excludes.Excludes("tree/a.o"));
    excludes.Add("build/");
    excludes.Add("./tree/docs/old");
    excludes.Add("");
    EXPECT_TRUE(excludes.Excludes("tree/build"));
    EXPECT_TRUE(excludes.Excludes("build/x.c"));
    EXPECT_TRUE(excludes.Excludes("tree/docs/old"));
    EXPECT_TRUE(excludes.Excludes("./tree/docs/old/"));
    EXPECT_FALSE(excludes.Excludes("tree/docs/older"));
    EXPECT_FALSE(excludes.Excludes("other/docs/old"));
    EXPECT_FALSE(excludes.Excludes("tree/rebuild"));
}

}  // namespace
}  // namespace arqtool
