// End-to-end tests of arq on a tree as real ones are: names that differ only
// in case, names the format cannot carry, links inside and outside the tree,
// a link loop, empty and hidden directories and files. Each case packs the
// tree, unpacks it elsewhere and compares what came back, byte for byte and
// with its case, with what the warnings say was left out.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "arq_runner.h"
#include "tests/support/temp_dir.h"

namespace arq::testing {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// The regular files of the tree, by path below src/.
const Files& TreeFiles() {
    static const Files files = {
        {"tree/a.h", "lower a\n"},
        {"tree/A.h", "upper A\n"},
        {"tree/include/linux/xt_CONNMARK.h", "target\n"},
        {"tree/include/linux/xt_connmark.h", "match\n"},
        {"tree/.config", "hidden file\n"},
        {"tree/.git/HEAD", "hidden directory\n"},
        {"tree/sub/notes.txt", std::string(5000, 'n')},
        {"tree/sub/main.o", "object\n"},
        {"tree/we:ird", "a colon\n"},
        {"tree/back\\slash", "a backslash\n"},
    };
    return files;
}

// Every file below root with its bytes, by path relative to root.
Files FilesBelow(const fs::path& root) {
    Files found;
    if (!fs::exists(root)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            found[fs::relative(entry.path(), root).generic_string()] = ReadFileBytes(entry.path());
    return found;
}

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The tree's files but those named, each under the name it comes back with.
Files TreeWithout(const std::set<std::string>& leftOut,
                  std::string (*name)(std::string) = nullptr) {
    Files files;
    for (const auto& [path, bytes] : TreeFiles())
        if (leftOut.count(path) == 0) files[name != nullptr ? name(path) : path] = bytes;
    return files;
}

const std::set<std::string> UNSTORABLE = {"tree/we:ird", "tree/back\\slash"};

// The tree as -L takes it: each link inside it a copy of what it names.
Files Followed() {
    Files files = TreeWithout(UNSTORABLE);
    files["tree/link_in"] = TreeFiles().at("tree/a.h");
    files["tree/link_dir/notes.txt"] = TreeFiles().at("tree/sub/notes.txt");
    files["tree/link_dir/main.o"] = TreeFiles().at("tree/sub/main.o");
    return files;
}

class RealTree : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const auto& [path, bytes] : TreeFiles()) dir_.Write("src/" + path, bytes);
        dir_.Write("outside/secret.txt", "outside the tree\n");
        fs::create_directories(dir_.path() / "src/tree/empty");
        fs::create_symlink("a.h", dir_.path() / "src/tree/link_in");
        fs::create_directory_symlink("sub", dir_.path() / "src/tree/link_dir");
        fs::create_directory_symlink("..", dir_.path() / "src/tree/sub/loop");
        fs::create_symlink("../../outside/secret.txt", dir_.path() / "src/tree/link_out");
        fs::current_path(dir_.path() / "src");
    }

    TempDir dir_;
};

struct TreeCase {
    const char* what;
    std::vector<std::string> add;      // arguments of arq before the archive and tree
    std::vector<std::string> extract;  // options of the extract
    int status;                        // of the add
    std::vector<std::string> warned;   // each named in a warning
    std::vector<std::string> notWarned;
    Files back;  // the files extraction gives back below out/
};

// Each way of packing the tree gives back exactly the files it did not
// report as left out, and says so with exit status 1.
TEST_F(RealTree, RoundTrips) {
    const std::string linksNotFollowed = "is not followed (-L follows links)";
    const TreeCase cases[] = {
        {"case-keeping names by default",
         {"-v", "create"},
         {},
         1,
         {"left out tree/we:ird: a colon in a name reads as a drive letter",
          "left out tree/back\\slash: a backslash in a name cannot be stored",
          "left out tree/link_in: a symbolic link to a.h " + linksNotFollowed,
          "left out tree/link_dir: a symbolic link to sub " + linksNotFollowed,
          "left out tree/link_out: a symbolic link to ../../outside/secret.txt " + linksNotFollowed,
          "left out tree/sub/loop: a symbolic link to .. " + linksNotFollowed},
         {"xt_", "tree/a.h", "tree/A.h"},
         TreeWithout(UNSTORABLE)},
        {"-L follows links inside the named trees only, and stops at a loop",
         {"create", "-L"},
         {},
         1,
         {"left out tree/link_out: a symbolic link to ../../outside/secret.txt leads out of the "
          "named trees",
          "left out tree/link_dir/loop: it leads back to a directory above it (a loop)",
          "left out tree/sub/loop: it leads back to a directory above it (a loop)"},
         {"tree/link_in", "tree/link_dir:"},
         Followed()},
        {"--dereference-outside takes a link out of the tree as the file it names",
         {"create", "--dereference-outside"},
         {},
         1,
         {"(a loop)"},
         {"tree/link_out"},
         [] {
             Files files = Followed();
             files["tree/link_out"] = "outside the tree\n";
             return files;
         }()},
        {"--dos-names stores upper case and leaves out names that differ only in case",
         {"create", "--dos-names"},
         {},
         1,
         {"left out tree/a.h: another name here differs from it only in letter case",
          "left out tree/A.h: another name here differs from it only in letter case",
          "left out tree/include/linux/xt_CONNMARK.h", "left out tree/include/linux/xt_connmark.h"},
         {},
         TreeWithout({"tree/a.h", "tree/A.h", "tree/include/linux/xt_CONNMARK.h",
                      "tree/include/linux/xt_connmark.h", "tree/we:ird", "tree/back\\slash"},
                     Upper)},
        {"extract --lower-case gives upper-case entries lower-case names",
         {"create", "--dos-names"},
         {"--lower-case"},
         1,
         {},
         {},
         TreeWithout({"tree/a.h", "tree/A.h", "tree/include/linux/xt_CONNMARK.h",
                      "tree/include/linux/xt_connmark.h", "tree/we:ird", "tree/back\\slash"},
                     Lower)},
        {"--exclude matches names and paths, --exclude-from reads patterns from a file",
         {"create", "--exclude", "*.o", "--exclude=tree/include", "--exclude-from",
          "../exclude.lst"},
         {},
         1,
         {"tree/we:ird"},
         {"main.o", "xt_", "link_in", "link_out"},
         TreeWithout({"tree/sub/main.o", "tree/include/linux/xt_CONNMARK.h",
                      "tree/include/linux/xt_connmark.h", "tree/we:ird", "tree/back\\slash"})},
        {"--no-hidden leaves out names beginning with '.'",
         {"create", "--no-hidden", "--exclude", "*:*", "--exclude", "*\\\\*", "--exclude", "link_*",
          "--exclude", "loop"},
         {},
         0,
         {},
         {".config", ".git"},
         TreeWithout({"tree/.config", "tree/.git/HEAD", "tree/we:ird", "tree/back\\slash"})},
    };
    dir_.Write("exclude.lst", "link_*\n\nloop\r\n");
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir_.path() / "src/t.arq");
        fs::remove_all(dir_.path() / "out");
        std::vector<std::string> args = c.add;
        args.push_back("t.arq");
        args.push_back("tree");
        ArqRun add = RunArq(args);
        EXPECT_EQ(add.status, c.status) << add.err;
        for (const std::string& warning : c.warned)
            EXPECT_NE(add.err.find(warning), std::string::npos) << warning << "\n" << add.err;
        for (const std::string& name : c.notWarned)
            EXPECT_EQ(add.err.find(name), std::string::npos) << name << "\n" << add.err;
        std::vector<std::string> extract = {"extract", "t.arq", "-d", "../out"};
        extract.insert(extract.end(), c.extract.begin(), c.extract.end());
        ArqRun back = RunArq(extract);
        EXPECT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(FilesBelow(dir_.path() / "out"), c.back);
    }
}

// -v says which empty directories are not stored; every warning is also
// counted in the summary line.
TEST_F(RealTree, VerboseNamesEmptyDirectories) {
    ArqRun add = RunArq({"-v", "create", "t.arq", "tree"});
    EXPECT_EQ(add.status, 1);
    EXPECT_NE(add.out.find("left out tree/empty/: an empty directory is not stored"),
              std::string::npos)
        << add.out;
    EXPECT_NE(add.out.find("t.arq: added 8 files, 6 left out\n"), std::string::npos) << add.out;
}

// A link named on the command line is followed and stored under its own name.
TEST_F(RealTree, NamedLinkIsFollowed) {
    ArqRun add = RunArq({"create", "t.arq", "tree/link_out", "tree/link_in"});
    EXPECT_EQ(add.status, 0) << add.err;
    ASSERT_EQ(RunArq({"extract", "t.arq", "-d", "../out"}).status, 0);
    EXPECT_EQ(FilesBelow(dir_.path() / "out"),
              (Files{{"tree/link_out", "outside the tree\n"}, {"tree/link_in", "lower a\n"}}));
}

// Case-keeping entries are told apart exactly: an add replaces only the entry
// of exactly its name, a delete drops only what its pattern names in its case,
// and extracting over existing files replaces each one's own.
TEST_F(RealTree, CaseKeepingEntriesAreToldApart) {
    ASSERT_EQ(RunArq({"create", "t.arq", "tree/a.h", "tree/A.h"}).status, 0);
    dir_.Write("src/tree/a.h", "lower a, changed\n");
    ArqRun replace = RunArq({"add", "t.arq", "tree/a.h"});
    EXPECT_EQ(replace.status, 0) << replace.err;
    EXPECT_NE(replace.out.find("added 1 file (1 replaced)"), std::string::npos) << replace.out;
    dir_.Write("out/tree/A.h", "old upper\n");
    ASSERT_EQ(RunArq({"extract", "t.arq", "-d", "../out"}).status, 0);
    EXPECT_EQ(FilesBelow(dir_.path() / "out"),
              (Files{{"tree/a.h", "lower a, changed\n"}, {"tree/A.h", "upper A\n"}}));

    // -n keeps only the file of exactly the entry's name.
    dir_.Write("kept/tree/A.h", "old upper\n");
    ASSERT_EQ(RunArq({"extract", "-n", "t.arq", "-d", "../kept"}).status, 0);
    EXPECT_EQ(FilesBelow(dir_.path() / "kept"),
              (Files{{"tree/a.h", "lower a, changed\n"}, {"tree/A.h", "old upper\n"}}));

    ArqRun drop = RunArq({"delete", "t.arq", "tree/A.h"});
    EXPECT_EQ(drop.status, 0) << drop.err;
    ArqRun list = RunArq({"list", "--json", "t.arq"});
    EXPECT_NE(list.out.find("\"tree/a.h\""), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("\"tree/A.h\""), std::string::npos) << list.out;
}

// A case-keeping add to an archive of upper-case names replaces the entry of
// its name ignoring case, and -u compares with that entry's time.
TEST_F(RealTree, CaseKeepingNamesReplaceUpperCaseEntries) {
    ASSERT_EQ(RunArq({"create", "--dos-names", "t.arq", "tree/sub/notes.txt"}).status, 0);
    ArqRun same = RunArq({"add", "-u", "t.arq", "tree/sub/notes.txt"});
    EXPECT_EQ(same.out, "t.arq: added 0 files (every entry is up to date)\n") << same.err;
    ArqRun dry = RunArq({"add", "--dry-run", "t.arq", "tree/sub/notes.txt"});
    EXPECT_NE(dry.out.find("would replace: tree/sub/notes.txt"), std::string::npos) << dry.out;
    ArqRun add = RunArq({"add", "t.arq", "tree/sub/notes.txt"});
    EXPECT_NE(add.out.find("added 1 file (1 replaced)"), std::string::npos) << add.out;
    ArqRun list = RunArq({"list", "--json", "t.arq"});
    EXPECT_NE(list.out.find("\"tree/sub/notes.txt\""), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("NOTES.TXT"), std::string::npos) << list.out;
}

}  // namespace
}  // namespace arq::testing
