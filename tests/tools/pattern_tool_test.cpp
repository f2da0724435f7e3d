// arq's entry patterns as a user meets them: shell-style by default (a
// backtracking '*', '+' as itself, '\' quoting, a literal name selecting
// every entry of that name) and the classic rules with --dos-patterns, for
// list, extract and delete alike; and list PATTERN reading headers only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "arq_runner.h"
#include "tests/support/archive_builder.h"
#include "tests/support/temp_dir.h"

namespace arq::testing {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

Names FilesBelow(const fs::path& root) {
    Names found;
    if (!fs::exists(root)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) found.push_back(fs::relative(entry.path(), root).string());
    std::sort(found.begin(), found.end());
    return found;
}

class ArqPatterns : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name :
             {"tree/copyright", "tree/doc/a/copyright", "tree/doc/b/copyright", "tree/a.b.txt",
              "tree/abab.c", "tree/libstdc++6", "tree/libstdcxy6", "tree/why?", "tree/whyX"})
            dir_.Write(name, std::string("data of ") + name);
        ArqRun made = RunArq({"create", "pack.arq", "tree"});
        ASSERT_EQ(made.status, 0) << made.err;
        order_ = ListedNames(RunArq({"list", "pack.arq"}).out);
        ASSERT_EQ(order_.size(), 9u);
    }
    // The wanted names in the archive's order.
    Names InOrder(const Names& wanted) const {
        Names ordered;
        for (const std::string& name : order_)
            if (std::find(wanted.begin(), wanted.end(), name) != wanted.end())
                ordered.push_back(name);
        return ordered;
    }
    Names List(const std::string& pattern, bool dos, int* status = nullptr) const {
        Names args = {"list", "pack.arq", pattern};
        if (dos) args.insert(args.begin() + 1, "--dos-patterns");
        ArqRun run = RunArq(args);
        if (status != nullptr) *status = run.status;
        return ListedNames(run.out);
    }

    TempDir dir_;
    Names order_;
};

const Names COPYRIGHTS = {"tree/copyright", "tree/doc/a/copyright", "tree/doc/b/copyright"};

// Each pattern by both rules. An empty expectation is a pattern that matches
// nothing (exit status 1); firstOnly keeps the first of the names in the
// archive's order, as a classic literal job does.
TEST_F(ArqPatterns, ShellAndClassicRules) {
    struct Case {
        const char* pattern;
        Names shell;
        Names classic;
        bool classicFirstOnly = false;
    };
    const Case cases[] = {
        {"*.txt", {"tree/a.b.txt"}, {}},
        {"*ab.c", {"tree/abab.c"}, {}},
        {"copyright", COPYRIGHTS, COPYRIGHTS, true},
        {"libstdc++6", {"tree/libstdc++6"}, {"tree/libstdc++6", "tree/libstdcxy6"}},
        {"libstdc[+][+]6", {"tree/libstdc++6"}, {"tree/libstdc++6"}},
        {"why?", {"tree/why?", "tree/whyX"}, {"tree/why?", "tree/whyX"}},
        {"tree/doc/[!a]/*", {"tree/doc/b/copyright"}, {"tree/doc/b/copyright"}},
        {"./tree/doc/",
         {"tree/doc/a/copyright", "tree/doc/b/copyright"},
         {"tree/doc/a/copyright", "tree/doc/b/copyright"}},
        {"*.*", {"tree/a.b.txt", "tree/abab.c"}, order_},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        int status = -1;
        EXPECT_EQ(List(c.pattern, false, &status), InOrder(c.shell));
        EXPECT_EQ(status, c.shell.empty() ? 1 : 0);
        Names classic = InOrder(c.classic);
        if (c.classicFirstOnly) classic.resize(1);
        EXPECT_EQ(List(c.pattern, true, &status), classic);
        EXPECT_EQ(status, classic.empty() ? 1 : 0);
    }
}

// '\' quotes the next character in the shell rules; the classic rules have
// no quoting (a backslash there is refused, as in any name on Linux), and a
// lone one at the end is bad usage.
TEST_F(ArqPatterns, BackslashQuotes) {
    EXPECT_EQ(List("why\\?", false), Names{"tree/why?"});
    EXPECT_EQ(List("libstdc\\+\\+6", false), Names{"tree/libstdc++6"});
    EXPECT_EQ(List("\\t*\\/d[o]c/\\a/*", false), Names{"tree/doc/a/copyright"});
    struct Bad {
        Names args;
        const char* message;
    } bad[] = {
        {{"list", "pack.arq", "why\\"}, "it ends in a lone backslash"},
        {{"list", "--dos-patterns", "pack.arq", "why\\?"}, "a backslash in a name"},
        {{"extract", "pack.arq", "[ab"}, "bad pattern [ab"},
        {{"list", "pack.arq", "[]"}, "bad pattern []"},
    };
    for (const Bad& b : bad) {
        ArqRun run = RunArq(b.args);
        EXPECT_EQ(run.status, 2) << b.args.back();
        EXPECT_NE(run.err.find(b.message), std::string::npos) << run.err;
    }
}

// One literal name extracts every entry of that name by default, the first
// only with --dos-patterns.
TEST_F(ArqPatterns, LiteralNameExtractsEveryEntryOfIt) {
    ArqRun all = RunArq({"extract", "pack.arq", "-d", "shell", "copyright"});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(FilesBelow(dir_.path() / "shell"), COPYRIGHTS);
    ArqRun first = RunArq({"extract", "--dos-patterns", "pack.arq", "-d", "dos", "copyright"});
    EXPECT_EQ(first.status, 0) << first.err;
    Names firstOnly = InOrder(COPYRIGHTS);
    firstOnly.resize(1);
    EXPECT_EQ(FilesBelow(dir_.path() / "dos"), firstOnly);
}

// delete takes what list shows: "*.txt" drops a.b.txt by default, while the
// classic rules find nothing and leave the archive as it was.
TEST_F(ArqPatterns, DeleteFollowsTheSameRules) {
    ArqRun classic = RunArq({"delete", "--dos-patterns", "pack.arq", "*.txt"});
    EXPECT_EQ(classic.status, 1);
    EXPECT_NE(classic.err.find("no entry of pack.arq matches"), std::string::npos) << classic.err;
    EXPECT_EQ(ListedNames(RunArq({"list", "pack.arq"}).out), order_);

    ArqRun dry = RunArq({"delete", "--dry-run", "pack.arq", "*.txt", "copyright"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    ArqRun run = RunArq({"delete", "pack.arq", "*.txt", "copyright"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("deleted 4 entries"), std::string::npos) << run.out;
    EXPECT_EQ(
        ListedNames(RunArq({"list", "pack.arq"}).out),
        InOrder({"tree/abab.c", "tree/libstdc++6", "tree/libstdcxy6", "tree/why?", "tree/whyX"}));
    for (const std::string& name : InOrder(
             {"tree/a.b.txt", "tree/copyright", "tree/doc/a/copyright", "tree/doc/b/copyright"}))
        EXPECT_NE(dry.out.find("would delete: " + name + "\n"), std::string::npos) << dry.out;
}

// A damaged archive is described alike with and without patterns (the
// description needs every header before the damage, selected or not), and
// the entries selected before it are still listed.
TEST_F(ArqPatterns, DamageIsToldAsWithoutPatterns) {
    const fs::path pack = dir_.path() / "pack.arq";
    fs::resize_file(pack, fs::file_size(pack) - 3);
    ArqRun plain = RunArq({"list", "pack.arq"});
    ArqRun selected = RunArq({"list", "pack.arq", "copyright"});
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(selected.status, 1);
    EXPECT_NE(plain.err.find("truncated"), std::string::npos) << plain.err;
    EXPECT_EQ(selected.err, plain.err);
    Names before;
    for (const std::string& name : ListedNames(plain.out))
        if (name.size() >= 9 && name.compare(name.size() - 9, 9, "copyright") == 0)
            before.push_back(name);
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(ListedNames(selected.out), before);
}

#ifdef __linux__
// Bytes this process and the children it has waited for have read.
uint64_t BytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

// list PATTERN on a 100 MiB archive chooses from the headers alone: what arq
// reads is far below one entry's data. test over the same entries, which
// decodes them, reads them all, so the count is seen to take arq's reads.
TEST(ArqListReading, PatternsReadHeadersOnly) {
    TempDir dir;
    const std::string data(20u << 20, 'd');
    std::vector<BuilderEntry> entries;
    for (int i = 0; i < 5; ++i) entries.push_back(StoredEntry("BIG" + std::to_string(i), data));
    entries.push_back(StoredEntry("NOTE.TXT", "small"));
    dir.Write("big.arq", BuildArchive(entries));

    uint64_t before = BytesRead();
    ArqRun list = RunArq({"list", "big.arq", "*.txt", "big[13]"});
    uint64_t listed = BytesRead() - before;
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(ListedNames(list.out), (Names{"BIG1", "BIG3", "NOTE.TXT"}));
    EXPECT_LT(listed, 4u << 20);

    before = BytesRead();
    ArqRun test = RunArq({"test", "big.arq", "*.txt", "big[13]"});
    uint64_t tested = BytesRead() - before;
    EXPECT_EQ(test.status, 0) << test.err;
    EXPECT_GT(tested, 2 * data.size());
}
#endif

}  // namespace
}  // namespace arq::testing
