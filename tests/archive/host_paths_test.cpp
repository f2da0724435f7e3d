// Host paths and the caller's strings: no call of the session interface
// writes a string it is given, what the library makes on disk (an archive, a
// destination's directories, the temporary archive) takes the caller's
// spelling, and an add job naming a file that is not there is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/internal_access.h"
#include "tests/support/session_runner.h"
#include "tests/support/temp_dir.h"

namespace arq {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::set<std::string> NamesIn(const fs::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

// Every string is a writable buffer of lower-case letters and '/', the two
// things the library used to change in place; each is checked after every
// call, a whole writing and a whole reading session long.
TEST(CallerStrings, NeverWritten) {
    TempDir dir;
    dir.Write("in/a.txt", "alpha");
    dir.Write("in/b.txt", "bravo");
    fs::create_directory("scratch");
    std::vector<std::string> strings = {
        "pack",  "scratch",  "secret",   "in/a.txt", "in/*.txt",    "gone*",      "LISTED.TXT",
        "*.txt", "out/here", "in/b.txt", "pack.arq", "cx00001.$$$", "shown/name",
    };
    const std::vector<std::string> before = strings;
    auto s = [&strings](size_t i) { return strings[i].data(); };
    auto dataOf = [](const ArqEntryInfo*, void*) {};
    char storedName[64];
    std::string archiveBytes;
    ArqReader reader{};
    reader.read = [](void* context, void* buffer, size_t count) -> size_t {
        auto* text = static_cast<std::string*>(context);
        size_t n = std::min(count, text->size());
        std::memcpy(buffer, text->data(), n);
        text->erase(0, n);
        return n;
    };
    reader.seek = [](void*, uint32_t offset) { return offset == 0 ? 0 : -1; };
    reader.context = &archiveBytes;

    const std::vector<std::pair<const char*, std::function<int16_t()>>> calls = {
        {"ArqSetTempDirectory", [&] { return ArqSetTempDirectory(s(1)); }},
        {"ArqOpen", [&] { return ArqOpen(s(0), 0); }},
        {"ArqSetPassword", [&] { return ArqSetPassword(s(2)); }},
        {"ArqAddFileJob", [&] { return ArqAddFileJob(s(3)); }},
        {"ArqAddFileJob wildcards", [&] { return ArqAddFileJob(s(4)); }},
        {"ArqAddDeleteJob", [&] { return ArqAddDeleteJob(s(5)); }},
        {"ArqAddListedFile", [&] { return ArqAddListedFile(s(9), s(6), nullptr, 0); }},
        {"ArqExecute", [&] { return ArqExecute(); }},
        {"ArqClose", [&] { return ArqClose(); }},
        {"ArqOpen read-only", [&] { return ArqOpen(s(10), ARQ_OPEN_READ_ONLY); }},
        {"ArqAddJob", [&] { return ArqAddJob(s(7), s(8)); }},
        {"ArqAddTestJob", [&] { return ArqAddTestJob(s(7)); }},
        {"ArqListSelected", [&] { return ArqListSelected(dataOf, nullptr); }},
        {"ArqExecute read-only", [&] { return ArqExecute(); }},
        {"ArqClose read-only", [&] { return ArqClose(); }},
        {"ArqStoredName", [&] { return ArqStoredName(s(3), s(9), 0, storedName, 64); }},
        {"ArqHasExtension", [&] { return int16_t{ArqHasExtension(s(0)) ? ARQ_FAILED : ARQ_OK}; }},
        {"ArqIsTemporaryName",
         [&] { return int16_t{ArqIsTemporaryName(s(11)) ? ARQ_OK : ARQ_FAILED}; }},
        {"ArqOpenReader",
         [&] {
             archiveBytes = testing::ReadFileBytes("pack.arq");
             reader.size = static_cast<uint32_t>(archiveBytes.size());
             return ArqOpenReader(&reader, s(12), ARQ_OPEN_READ_ONLY);
         }},
        {"ArqClose reader", [&] { return ArqClose(); }},
    };
    ArqInit();
    for (const auto& [label, call] : calls) {
        EXPECT_EQ(call(), ARQ_OK) << label;
        EXPECT_EQ(strings, before) << label;
    }
    ArqShutdown();
    EXPECT_STREQ(storedName, "A.TXT");
    EXPECT_EQ(dir.Read("out/here/A.TXT"), "alpha");
    EXPECT_EQ(dir.Read("out/here/LISTED.TXT"), "bravo");
}

// What the library makes on disk is named as the caller spelled it: a new
// archive (relative, and absolute in a directory of mixed case), the
// directories an extraction makes for its destination (relative, and a
// missing absolute path), with nothing of another spelling beside them.
TEST(HostPaths, MadeAsSpelled) {
    TempDir dir;
    dir.Write("file.txt", "data");
    fs::create_directory("Mixed");
    const std::string mixed = (dir.path() / "Mixed" / "new.arq").string();
    for (const std::string& archive : {std::string("new.arq"), std::string("new"), mixed}) {
        SCOPED_TRACE(archive);
        ArqInit();
        ASSERT_EQ(ArqOpen(archive.c_str(), 0), ARQ_OK);
        ASSERT_EQ(ArqAddFileJob("file.txt"), ARQ_OK);
        EXPECT_EQ(ArqExecute(), ARQ_OK);
        EXPECT_EQ(ArqClose(), ARQ_OK);
        ArqShutdown();
        fs::path made = archive == "new" ? fs::path("new.arq") : fs::path(archive);
        EXPECT_EQ(NamesIn(made.parent_path().empty() ? dir.path() : made.parent_path())
                      .count(made.filename().string()),
                  1u);
        fs::remove(made);
    }
    EXPECT_EQ(NamesIn(dir.path()), (std::set<std::string>{"Mixed", "file.txt"}));
    EXPECT_TRUE(NamesIn(dir.path() / "Mixed").empty());

    const std::string archive = testing::BuildArchive({testing::StoredEntry("A.TXT", "a")});
    const std::string absolute = (dir.path() / "nonexistent" / "x").string();
    for (const std::string& destination :
         {std::string("newdir"), std::string("deep/Er"), absolute}) {
        SCOPED_TRACE(destination);
        testing::SessionRun run = testing::Extract(archive, ARQ_OPEN_READ_ONLY, {"*"}, destination);
        EXPECT_EQ(run.execute, ARQ_OK);
        EXPECT_EQ(testing::ReadFileBytes(fs::path(destination) / "A.TXT"), "a");
    }
    EXPECT_EQ(NamesIn(dir.path()), (std::set<std::string>{"Mixed", "PACK.ARQ", "deep", "file.txt",
                                                          "newdir", "nonexistent"}));
    EXPECT_EQ(NamesIn(dir.path() / "deep"), std::set<std::string>{"Er"});
    EXPECT_EQ(NamesIn(dir.path() / "nonexistent"), std::set<std::string>{"x"});
}

// The temporary directory and an add job's directory are used as given: the
// temporary archive is made in the directory of that spelling, and the files
// the walk finds are reported under the path the caller spelled.
TEST(HostPaths, TempDirectoryAndWalkAsGiven) {
    TempDir dir;
    dir.Write("sub/Data.txt", "data");
    fs::create_directory("scratch");
    ArqInit();
    ASSERT_EQ(ArqSetTempDirectory("scratch"), ARQ_OK);
    ASSERT_EQ(ArqOpen("pack", 0), ARQ_OK);
    ASSERT_NE(Session().tempName, nullptr);
    EXPECT_EQ(std::string(Session().tempName).rfind("scratch\\", 0), 0u) << Session().tempName;
    EXPECT_EQ(NamesIn("scratch").size(), 1u);
    std::vector<testing::Event> events;
    ArqSetProgressHook(testing::CollectEvent, &events);
    ASSERT_EQ(ArqAddFileJob("sub/*.txt"), ARQ_OK);
    EXPECT_EQ(ArqExecute(), ARQ_OK);
    EXPECT_EQ(ArqClose(), ARQ_OK);
    ArqShutdown();
    EXPECT_TRUE(NamesIn("scratch").empty());
    std::vector<std::string> added;
    for (const testing::Event& e : events)
        if (e.kind == ARQ_KIND_ADD && e.event == ARQ_EVENT_ENTRY_DONE) added.push_back(e.name);
    EXPECT_EQ(added, std::vector<std::string>{"sub/Data.txt"});
    EXPECT_EQ(NamesIn(dir.path()), (std::set<std::string>{"pack.arq", "scratch", "sub"}));
}

// An add of an absolute path beside an archive named absolutely: the file's
// directory is the one the session holds open, and every listing of it, the
// check when the job is queued and the pass's walk, sees all its files.
TEST(HostPaths, AbsoluteAddBesideTheArchive) {
    TempDir dir;
    dir.Write("new.txt", "new");
    dir.Write("two.txt", "two");
    const std::string archive = (dir.path() / "pack.arq").string();
    std::vector<testing::Event> events;
    ArqInit();
    ArqSetProgressHook(testing::CollectEvent, &events);
    ASSERT_EQ(ArqOpen(archive.c_str(), 0), ARQ_OK);
    ASSERT_EQ(ArqAddFileJob((dir.path() / "new.txt").string().c_str()), ARQ_OK);
    ASSERT_EQ(ArqAddFileJob((dir.path() / "t*.txt").string().c_str()), ARQ_OK);
    EXPECT_EQ(ArqExecute(), ARQ_OK);
    EXPECT_EQ(ArqClose(), ARQ_OK);
    ArqShutdown();
    size_t added = 0;
    for (const testing::Event& e : events)
        added += e.kind == ARQ_KIND_ADD && e.event == ARQ_EVENT_ENTRY_DONE;
    EXPECT_EQ(added, 2u);
}

struct AddCase {
    const char* pattern;
    uint16_t flags;
    int16_t queued;
};

// A pattern without wildcards that finds no file is refused at once with
// ARQ_NO_SUCH_FILE, whatever part of it is missing; a file found ignoring
// case, a hidden file asked for, and a wildcard pattern that finds nothing
// are queued. A refused job leaves the session as it was: the jobs queued
// around it run and commit.
TEST(AddFileJob, MissingFileIsNamed) {
    TempDir dir;
    dir.Write("Here.txt", "here");
    dir.Write("sub/in.txt", "in");
    dir.Write(".hidden", "dot");
    dir.Write("other.txt", "other");
    const AddCase cases[] = {
        {"missing.txt", 0, ARQ_NO_SUCH_FILE},
        {"sub/missing.txt", 0, ARQ_NO_SUCH_FILE},
        {"nodir/in.txt", 0, ARQ_NO_SUCH_FILE},
        {"sub", 0, ARQ_NO_SUCH_FILE},  // a directory is no file to add
        {".hidden", 0, ARQ_NO_SUCH_FILE},
        {"here.txt", ARQ_OPEN_KEEP_CASE, ARQ_NO_SUCH_FILE},  // looked up exactly
        {".hidden", ARQ_OPEN_HIDDEN, ARQ_OK},
        {"here.txt", 0, ARQ_OK},
        {"sub\\in.txt", 0, ARQ_OK},
        {"*.none", 0, ARQ_OK},
    };
    for (const AddCase& c : cases) {
        SCOPED_TRACE(c.pattern);
        fs::remove("pack.arq");
        ArqInit();
        ASSERT_EQ(ArqOpen("pack", c.flags), ARQ_OK);
        ASSERT_EQ(ArqAddFileJob("other.txt"), ARQ_OK);
        EXPECT_EQ(ArqAddFileJob(c.pattern), c.queued);
        EXPECT_EQ(ArqExecute(), ARQ_OK);
        EXPECT_EQ(ArqClose(), ARQ_OK);
        ArqShutdown();
        std::vector<std::string> names;
        ArqInit();
        ASSERT_EQ(ArqOpen("pack", ARQ_OPEN_READ_ONLY), ARQ_OK);
        ArqListEntries(
            [](const ArqEntryInfo* e, void* context) {
                static_cast<std::vector<std::string>*>(context)->push_back(e->name);
            },
            &names);
        ArqClose();
        ArqShutdown();
        EXPECT_EQ(names.size(), c.queued == ARQ_OK && c.pattern[0] != '*' ? 2u : 1u);
    }
}

}  // namespace
}  // namespace arq
