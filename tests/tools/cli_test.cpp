// End-to-end tests of the command line's user-facing parts: add
// --files-from (from standard input and from a file), the progress line that
// only a terminal gets, and names shown escaped when arq itself walked them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "arq_runner.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"

namespace arq::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

class FilesFrom : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.Write("docs/a b.txt", "blank\n");
        dir_.Write("docs/new\nline.txt", "newline\n");
        dir_.Write("dir/sub/x.txt", "x\n");
        dir_.Write("dir/skip.o", "object\n");
        dir_.Write("plain.txt", "plain\n");
    }
    TempDir dir_;
};

// Each listed name is taken as if it stood on the command line: names with
// blanks and newlines whole, a directory walked, excludes applied; names on
// the command line come too, and only what is named goes in.
TEST_F(FilesFrom, ListedNamesAreAddedAsCommandLineNames) {
    struct Case {
        std::vector<std::string> args;
        std::string input;  // on standard input
        std::map<std::string, std::string> extracted;
        std::string refused;  // a name stored but refused on extraction
    };
    dir_.Write("list.txt", "docs/a b.txt\r\n\r\n\nplain.txt\n");
    const Case cases[] = {
        {{"create", "--exclude", "*.o", "--files-from", "-", "--null", "pack.arq"},
         "docs/a b.txt\0docs/new\nline.txt\0\0dir\0"s,
         // The name with a newline goes in whole; extraction then refuses
         // to write it.
         {{"docs/a b.txt", "blank\n"}, {"dir/sub/x.txt", "x\n"}},
         "refused docs/new\\x0aline.txt: a name with a control character"},
        // Lines: CR LF taken, empty lines skipped; the list is read from
        // where arq started, its names relative to -C like the operands.
        {{"create", "--files-from=list.txt", "pack.arq", "dir/sub"},
         "",
         {{"docs/a b.txt", "blank\n"}, {"plain.txt", "plain\n"}, {"dir/sub/x.txt", "x\n"}},
         ""},
        {{"create", "-C", "docs", "--files-from", "-", "pack.arq"},
         "a b.txt\n",
         {{"a b.txt", "blank\n"}},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        fs::remove("pack.arq");
        fs::remove_all("out");
        ArqRun run = RunArqWithInput(c.args, {}, c.input);
        ASSERT_EQ(run.status, 0) << run.err;
        ArqRun extract = RunArq({"extract", "pack.arq", "-d", "out"});
        EXPECT_EQ(extract.status, c.refused.empty() ? 0 : 1) << extract.err;
        EXPECT_NE(extract.err.find(c.refused), std::string::npos) << extract.err;
        EXPECT_EQ(FilesBelow("out"), c.extracted);
    }
}

// A listed name that is missing fails the add as the same name on the
// command line does, word for word, and nothing is made; a list that cannot
// be read or names nothing fails it too.
TEST_F(FilesFrom, MissingNamesAndBadListsChangeNothing) {
    ArqRun named = RunArq({"create", "pack.arq", "plain.txt", "missing.txt"});
    EXPECT_EQ(named.status, 1);
    EXPECT_NE(named.err.find("cannot add missing.txt: no such file or directory"),
              std::string::npos)
        << named.err;
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string message;  // the whole of standard error
    };
    const Case cases[] = {
        {{"create", "--files-from", "-", "--null", "pack.arq"},
         "plain.txt\0missing.txt\0"s,
         named.err},
        {{"create", "--files-from", "-", "pack.arq"}, "plain.txt\nmissing.txt\n", named.err},
        // A hostile listed name is shown escaped.
        {{"create", "--files-from", "-", "--null", "pack.arq"},
         "evil\n\xe2\x80\xae.txt\0"s,
         "arq: cannot add evil\\x0a\\xe2\\x80\\xae.txt: no such file or directory; nothing was "
         "added\n"},
        {{"create", "--files-from", "-", "pack.arq"},
         "\n\n",
         "arq: nothing to add: the list of names standard input is empty\n"},
        {{"create", "--files-from", "nolist.txt", "pack.arq"},
         "",
         "arq: cannot read the list of names nolist.txt: No such file or directory; nothing was "
         "added\n"},
        {{"create", "--files-from", "-", "pack.arq"},
         "plain.txt\nbad\0name\n"s,
         "arq: cannot use the list of names standard input: line 2 holds a NUL byte (--null "
         "reads NUL-separated names); nothing was added\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ArqRun run = RunArqWithInput(c.args, {}, c.input);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.message);
        EXPECT_FALSE(fs::exists("pack.arq"));
    }
}

// On a terminal a pass shows one progress line, redrawn in place and wiped
// before the summary, and no line per entry unless -v asks; output that is
// no terminal never gets the line (no carriage return at all).
TEST(ProgressLine, OnlyOnATerminalAndEntryLinesOnlyWithVerbose) {
    TempDir dir;
    dir.Write("tree/big.txt", Text(3u << 20, "a large file"));
    for (int i = 0; i < 20; ++i) dir.Write("tree/f" + std::to_string(i) + ".txt", "small\n");
    ASSERT_EQ(RunArq({"create", "pack.arq", "tree"}).status, 0);
    struct Case {
        std::vector<std::string> args;
        bool terminal;
        bool progress;
        const char* entryLine;  // a line per entry shows this; null: none may show
        const char* summary;
    };
    const Case cases[] = {
        {{"create", "new.arq", "tree"}, true, true, nullptr, "new.arq: added 21 files"},
        {{"-v", "create", "new.arq", "tree"}, true, true, "adding: tree/big.txt (", "added 21"},
        {{"create", "new.arq", "tree"}, false, false, nullptr, "new.arq: added 21 files"},
        {{"-v", "create", "new.arq", "tree"}, false, false, "adding: tree/f7.txt (", "added 21"},
        {{"-q", "create", "new.arq", "tree"}, true, false, nullptr, nullptr},
        {{"test", "pack.arq"}, true, true, nullptr, "pack.arq: 21 entries OK"},
        {{"extract", "pack.arq", "-d", "out"}, true, true, nullptr, "extracted 21 entries"},
        {{"-v", "extract", "pack.arq", "-d", "out"},
         true,
         true,
         "extracting: tree/big.txt (",
         "extracted 21 entries"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + (c.terminal ? " on a terminal" : ""));
        fs::remove("new.arq");
        RunSettings settings;
        settings.terminal = c.terminal;
        ArqRun run = RunArq(c.args, settings);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        // The line: the share of the whole, the bytes done of the total (3 MiB
        // and the small files), the rate, the time left and the entry.
        static const std::regex LINE(R"(\r {0,2}\d{1,3}% [^\r\n]* of 3\.0 MiB, [^\r\n]*/s, )"
                                     R"([-:0-9]+ left  tree/[a-z0-9]+\.txt)");
        EXPECT_EQ(std::regex_search(run.out, LINE), c.progress) << run.out;
        if (!c.terminal) {
            EXPECT_EQ(run.out.find('\r'), std::string::npos);
        }
        if (c.entryLine != nullptr) {
            EXPECT_NE(run.out.find(c.entryLine), std::string::npos);
        } else {
            for (const char* verb : {"adding:", "extracting:", "testing:"})
                EXPECT_EQ(run.out.find(verb), std::string::npos) << verb;
        }
        if (c.summary == nullptr) {
            EXPECT_EQ(run.out, "");
            continue;
        }
        // The summary starts a line of its own: the progress line is wiped
        // (blanks over it) before it.
        size_t summary = run.out.find(c.summary);
        ASSERT_NE(summary, std::string::npos) << run.out;
        if (c.progress) {
            size_t start = run.out.rfind('\r', summary);
            size_t wipe = run.out.rfind('\r', start - 1);
            ASSERT_NE(wipe, std::string::npos);
            EXPECT_EQ(run.out.find_first_not_of(' ', wipe + 1), start) << run.out;
        }
    }
}

// Names arq walked itself are escaped like stored ones: a direction override
// in a file name cannot make "txt.exe" look like another name.
TEST(EscapedNames, AddedFilesAreShownEscaped) {
    TempDir dir;
    const std::string file = "invoice\xe2\x80\xaetxt.exe";
    const std::string shown = "invoice\\xe2\\x80\\xaetxt.exe";
    dir.Write(file, "data\n");
    ArqRun added = RunArq({"-v", "create", "pack.arq", file, "gone\xe2\x80\xa8.txt"});
    EXPECT_EQ(added.status, 1);
    EXPECT_NE(added.err.find("cannot add gone\\xe2\\x80\\xa8.txt: no such file"), std::string::npos)
        << added.err;
    added = RunArq({"-v", "create", "pack.arq", file});
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_NE(added.out.find("adding: " + shown + " ("), std::string::npos) << added.out;
    ArqRun listed = RunArq({"list", "pack.arq"});
    EXPECT_NE(listed.out.find(" " + shown + "\n"), std::string::npos) << listed.out;
    for (const ArqRun* run : {&added, &listed})
        EXPECT_EQ((run->out + run->err).find("\xe2\x80"), std::string::npos);
}

}  // namespace
}  // namespace arq::testing
