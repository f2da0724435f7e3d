// The add phase through the session interface: the names files are stored
// under, the archive and its temporary archive kept out of it, files that
// would share one entry name, the same file found twice, and the jobs a
// session refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/archive/writing_fixture.h"
#include "tests/support/internal_access.h"
#include "tests/support/session_runner.h"
#include "tests/support/temp_dir.h"

namespace arq {
namespace {

using testing::Adding;
using testing::CompressibleText;
using testing::ListNames;
using testing::RandomBytes;
using testing::RunWritingSession;
using testing::SessionJobs;
using testing::TempDir;
using testing::TempFilesIn;

using Names = std::vector<std::string>;

// Stored names: the file-name part, or with recursion the path below the
// current directory; drive and leading ".\" never reach the archive.
TEST(AddPhase, NamesEntriesByFileNameOrRelativePath) {
    TempDir dir;
    dir.Write("DATA/a.txt", "a");
    dir.Write("DATA/SUB/b.txt", "b");
    struct Case {
        std::string pattern;
        uint16_t flags;
        Names names;
    } cases[] = {
        {"DATA\\*.TXT", 0, {"A.TXT"}},
        {".\\DATA\\SUB\\*.TXT", 0, {"B.TXT"}},
        {"D:DATA\\*.TXT", 0, {"A.TXT"}},
        {"DATA\\*.TXT", ARQ_OPEN_RECURSE, {"DATA\\A.TXT"}},
        {".\\DATA\\SUB\\*.TXT", ARQ_OPEN_RECURSE, {"DATA\\SUB\\B.TXT"}},
        {dir.path().string() + "/DATA/SUB/*.TXT", ARQ_OPEN_RECURSE, {"DATA\\SUB\\B.TXT"}},
        {"DATA\\*.TXT", ARQ_OPEN_KEEP_PATHS, {"DATA\\A.TXT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern + " flags " + std::to_string(c.flags));
        std::filesystem::remove("PACK.arq");
        SessionJobs jobs;
        jobs.add = {c.pattern};
        jobs.flags = c.flags;
        testing::SessionResults results = RunWritingSession("PACK", jobs);
        EXPECT_EQ(results.execute, ARQ_OK);
        EXPECT_EQ(results.close, ARQ_OK);
        EXPECT_EQ(ListNames("PACK"), c.names);
    }
}

// ArqStoredName tells a planner, before any session, the name the add phase
// then stores for the file a job finds; a job's first file fixes the base.
TEST(AddPhase, StoredNameAnswersWhatTheAddPhaseStores) {
    TempDir dir;
    dir.Write("DATA/a.txt", "a");
    dir.Write("DATA/SUB/b.txt", "b");
    std::string outside = dir.path().string() + "/DATA/SUB/";
    struct Case {
        std::string pattern;
        std::string walked;  // the path the job finds the file by
        uint16_t flags;
    } cases[] = {
        {"DATA\\*.TXT", "DATA\\a.txt", 0},
        {".\\DATA\\SUB\\*.TXT", ".\\DATA\\SUB\\b.txt", 0},
        {"D:DATA\\*.TXT", "D:DATA\\a.txt", 0},
        {"DATA\\*.TXT", "DATA\\a.txt", ARQ_OPEN_RECURSE},
        {".\\DATA\\SUB\\*.TXT", ".\\DATA\\SUB\\b.txt", ARQ_OPEN_RECURSE},
        {outside + "*.TXT", outside + "b.txt", ARQ_OPEN_RECURSE},
        {"DATA\\*.TXT", "DATA\\a.txt", ARQ_OPEN_KEEP_PATHS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern + " flags " + std::to_string(c.flags));
        char name[ARQ_MAX_FULL_PATH + 2];
        ASSERT_EQ(ArqStoredName(c.walked.c_str(), nullptr, c.flags, name, sizeof name), ARQ_OK);
        std::filesystem::remove("PACK.arq");
        SessionJobs jobs;
        jobs.add = {c.pattern};
        jobs.flags = c.flags;
        EXPECT_EQ(RunWritingSession("PACK", jobs).close, ARQ_OK);
        EXPECT_EQ(ListNames("PACK"), Names{name});
    }
    char name[8];
    EXPECT_EQ(ArqStoredName("DATA\\SUB\\b.txt", nullptr, ARQ_OPEN_RECURSE, name, sizeof name),
              ARQ_BAD_ARGUMENT);  // does not fit the caller's buffer
    std::string deep(ARQ_MAX_NAME_LENGTH + 1, 'N');
    char fits[ARQ_MAX_FULL_PATH + 2];
    EXPECT_EQ(ArqStoredName(deep.c_str(), nullptr, 0, fits, sizeof fits), ARQ_BAD_ARGUMENT);
    // The job's first file fixes the base: it lies below the current
    // directory, so a later file is named relative to the current directory.
    ASSERT_EQ(
        ArqStoredName((outside + "b.txt").c_str(), (dir.path().string() + "/DATA/a.txt").c_str(),
                      ARQ_OPEN_RECURSE, fits, sizeof fits),
        ARQ_OK);
    EXPECT_STREQ(fits, "DATA\\SUB\\B.TXT");
}

// However a pattern reaches the archive's directory, neither the archive nor
// the temporary archive beside it is ever added.
TEST(AddPhase, NeverAddsTheArchiveOrItsTemporaryArchive) {
    TempDir dir;
    dir.Write("x.txt", "x");
    dir.Write("OLD.TXT", "old");
    dir.Write("pack.arq", "");  // the archive's own spelling differs from the name opened
    ASSERT_EQ(RunWritingSession("pack.arq", Adding({"OLD.TXT"})).close, ARQ_OK);
    std::filesystem::remove("OLD.TXT");
    const std::string here = dir.path().string();
    const std::string patterns[] = {"*.*",         ".\\*.*",
                                    here + "/*.*", "../" + dir.path().filename().string() + "/*.*",
                                    "*.ARQ",       "CX*.$$$"};
    for (const std::string& pattern : patterns) {
        SCOPED_TRACE(pattern);
        SessionJobs jobs;
        jobs.add = {pattern};
        testing::SessionResults results = RunWritingSession("PACK", jobs);
        EXPECT_EQ(results.execute, ARQ_OK);
        EXPECT_EQ(results.close, ARQ_OK);
        Names names = ListNames("PACK");
        for (const std::string& name : names) {
            EXPECT_NE(name, "PACK.ARQ");
            EXPECT_NE(name.substr(0, 2), "CX");
        }
        EXPECT_NE(std::find(names.begin(), names.end(), "OLD.TXT"), names.end());
        EXPECT_TRUE(TempFilesIn(dir.path()).empty());
    }
}

// Two different files that would become one entry name are refused and the
// pass is not committed: names that differ only in case, and equal file-name
// parts from two directories without recursion.
TEST(AddPhase, RefusesTwoFilesUnderOneEntryName) {
    TempDir dir;
    dir.Write("KEEP.TXT", "keep");
    ASSERT_EQ(RunWritingSession("PACK", Adding({"KEEP.TXT"})).close, ARQ_OK);
    const std::string before = testing::ReadFileBytes("PACK.arq");
    dir.Write("CASE/readme.txt", "lower");
    dir.Write("CASE/README.TXT", "upper");
    dir.Write("ONE/X.TXT", "one");
    dir.Write("TWO/X.TXT", "two");
    const std::vector<std::string> cases[] = {{"CASE\\*.TXT"}, {"ONE\\*.TXT", "TWO\\*.TXT"}};
    for (const std::vector<std::string>& patterns : cases) {
        SCOPED_TRACE(patterns.front());
        SessionJobs jobs;
        jobs.add = patterns;
        testing::SessionResults results = RunWritingSession("PACK", jobs);
        EXPECT_EQ(results.execute, ARQ_BAD_ARGUMENT);
        EXPECT_EQ(results.close, ARQ_BAD_ARGUMENT);
        EXPECT_EQ(testing::ReadFileBytes("PACK.arq"), before);
        EXPECT_TRUE(TempFilesIn(dir.path()).empty());
    }
}

// A file that two jobs both find is added once.
TEST(AddPhase, SameFileFoundTwiceIsAddedOnce) {
    TempDir dir;
    dir.Write("A.TXT", CompressibleText(300));
    dir.Write("B.TXT", "b");
    SessionJobs jobs;
    jobs.add = {"*.TXT", "A.*"};
    testing::SessionResults results = RunWritingSession("PACK", jobs);
    EXPECT_EQ(results.execute, ARQ_OK);
    EXPECT_EQ(ListNames("PACK"), (Names{"A.TXT", "B.TXT"}));
}

// Add and delete jobs: refused before the session is open and in a read-only
// session, where they could never run; patterns too long for the walk are
// refused when queued.
TEST(AddPhase, RefusesJobsThatCannotRun) {
    TempDir dir;
    dir.Write("PACK.ARQ", "");
    EXPECT_EQ(ArqAddFileJob("*.*"), ARQ_BAD_ARCHIVE);
    EXPECT_EQ(ArqAddDeleteJob("*.*"), ARQ_BAD_ARCHIVE);
    ArqInit();
    std::string name = "PACK.ARQ";
    ASSERT_EQ(ArqOpen(name.data(), ARQ_OPEN_READ_ONLY), ARQ_OK);
    EXPECT_EQ(ArqAddFileJob("*.*"), ARQ_BAD_ARGUMENT);
    EXPECT_EQ(ArqAddDeleteJob("*.*"), ARQ_BAD_ARGUMENT);
    ArqClose();
    name = "PACK.ARQ";
    ASSERT_EQ(ArqOpen(name.data(), 0), ARQ_OK);
    EXPECT_EQ(ArqAddFileJob(nullptr), ARQ_BAD_ARGUMENT);
    EXPECT_EQ(ArqAddFileJob(std::string(256, 'N').c_str()), ARQ_BAD_ARGUMENT);
    EXPECT_EQ(ArqAddFileJob("[A-"), ARQ_BAD_ARGUMENT);
    EXPECT_EQ(ArqAddFileJob("*.TXT"), ARQ_OK);
    ArqClose();
    ArqShutdown();
}

// The temporary archive goes into the directory set before the open; the
// setting is refused while a session is open and for an empty name.
TEST(AddPhase, TemporaryArchiveGoesToTheChosenDirectory) {
    TempDir dir;
    std::filesystem::create_directory("SPOOL");
    dir.Write("A.TXT", "a");
    ArqInit();
    EXPECT_EQ(ArqSetTempDirectory(""), ARQ_BAD_ARGUMENT);
    ASSERT_EQ(ArqSetTempDirectory("SPOOL"), ARQ_OK);
    std::string name = "PACK";
    ASSERT_EQ(ArqOpen(name.data(), 0), ARQ_OK);
    EXPECT_EQ(ArqSetTempDirectory("ELSEWHERE"), ARQ_ALREADY_OPEN);
    EXPECT_EQ(TempFilesIn("SPOOL").size(), 1u);
    EXPECT_TRUE(TempFilesIn(".").empty());
    ASSERT_EQ(ArqAddFileJob("*.TXT"), ARQ_OK);
    EXPECT_EQ(ArqExecute(), ARQ_OK);
    EXPECT_EQ(ArqClose(), ARQ_OK);
    ArqShutdown();
    EXPECT_TRUE(TempFilesIn("SPOOL").empty());
    EXPECT_EQ(ListNames("PACK"), Names{"A.TXT"});
}

// Files of 64 KiB or more report their bytes while they go in, compressed
// or stored (by extension or after an abandoned compression): under the
// file's path, at least every 64 KiB read, never backwards, ending at the
// size and before the entry is done; smaller files report none. The entries
// written come back byte for byte.
TEST(AddPhase, LargeFilesReportTheirBytes) {
    TempDir dir;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"BIG.TXT", CompressibleText(200000)},
        {"NOISE.BIN", RandomBytes(150000)},
        {"PACKED.ZIP", CompressibleText(65536, "zip")},
        {"SMALL.TXT", CompressibleText(65535, "small")},
    };
    for (const auto& [name, content] : files) dir.Write("IN/" + name, content);
    std::vector<testing::Event> seen;
    SessionJobs jobs = Adding({"IN\\*.*"});
    jobs.hook = testing::CollectEvent;
    jobs.hookContext = &seen;
    testing::SessionResults results = RunWritingSession("PACK", jobs);
    ASSERT_EQ(results.execute, ARQ_OK);
    ASSERT_EQ(results.close, ARQ_OK);

    for (const auto& [name, content] : files) {
        SCOPED_TRACE(name);
        const auto size = static_cast<uint32_t>(content.size());
        std::vector<testing::Event> bytes;
        bool done = false;
        for (const testing::Event& event : seen) {
            if (event.name.find(name) == std::string::npos) continue;
            if (event.event == ARQ_EVENT_ENTRY_DONE) done = true;
            if (event.event != ARQ_EVENT_BYTES) continue;
            EXPECT_FALSE(done);
            EXPECT_EQ(event.kind, ARQ_KIND_ADD);
            EXPECT_EQ(event.bytesTotal, size);
            bytes.push_back(event);
        }
        EXPECT_TRUE(done);
        if (size < 65536) {
            EXPECT_TRUE(bytes.empty());
            continue;
        }
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(bytes.back().bytesDone, size);
        uint32_t previous = 0;
        for (const testing::Event& event : bytes) {
            EXPECT_GT(event.bytesDone, previous);
            // No 64 KiB step is passed over: a read is at most one block.
            EXPECT_LE(event.bytesDone - previous, 65536u + 8192u);
            previous = event.bytesDone;
        }
    }

    ASSERT_EQ(testing::ExtractAll("PACK", "OUT\\"), ARQ_OK);
    for (const auto& [name, content] : files) EXPECT_EQ(dir.Read("OUT/" + name), content);
}

// The full path of a found file, put together from its directory's full path
// and its name, is the one the host gives for the file itself: through links
// to directories, dots, drives and prefixes, for names that exist and that do
// not, up to the length limit. A link to a file, and a path without its own
// directory part, are resolved on their own.
TEST(AddPhase, FullPathsOfFoundFilesAreTheHostsOwn) {
    TempDir dir;
    dir.Write("DATA/a.txt", "a");
    dir.Write("DATA/Mixed.Case.Txt", "m");
    dir.Write("DATA/SUB/b.txt", "b");
    dir.Write("OTHER/target.txt", "t");
    std::filesystem::create_symlink("../OTHER/target.txt", "DATA/link.txt");
    std::filesystem::create_directory_symlink("DATA", "LINKED");
    // A directory whose files' full paths come to the limit and one more; its
    // components stay short enough for the host.
    std::string deep = "DEEP";
    std::string root = dir.path().string();
    for (size_t component = deep.size(); root.size() + 1 + deep.size() + 1 + 8 < ARQ_MAX_FULL_PATH;
         ++component) {
        if (component == 100) {
            deep += "/";
            component = 0;
        }
        deep += "X";
    }
    const std::string fits(ARQ_MAX_FULL_PATH - root.size() - 1 - deep.size() - 1, 'f');
    dir.Write(deep + "/" + fits, "f");
    dir.Write(deep + "/" + fits + "g", "g");
    struct Case {
        std::string path;
        bool composed;
    };
    const Case cases[] = {
        {"DATA\\a.txt", true},
        {"DATA/Mixed.Case.Txt", true},
        {"DATA\\missing.txt", true},
        {".\\DATA\\SUB\\b.txt", true},
        {"DATA\\SUB\\..\\a.txt", true},
        {"D:DATA\\a.txt", true},
        {"LINKED\\SUB\\b.txt", true},
        {root + "/DATA/a.txt", true},
        {"DATA\\link.txt", false},
        {"LINKED\\link.txt", false},
        {"a.txt", false},
        {"C:a.txt", false},
        {deep + "\\" + fits, true},
        {deep + "\\" + fits + "g", true},
    };
    FoundDirectory found{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        bool composed = false;
        char* ours = FoundFullPath(c.path.c_str(), &found, &composed);
        char* hosts = FullPath(c.path.c_str());
        ASSERT_EQ(ours == nullptr, hosts == nullptr);
        if (ours != nullptr) {
            EXPECT_STREQ(ours, hosts);
        }
        EXPECT_EQ(composed, c.composed && ours != nullptr);
        MemFree(ours);
        MemFree(hosts);
    }
    ReleaseFoundDirectory(&found);
}

// Two files whose names differ only in case cannot be opened by name: the
// first is reported as not opened, the second then clashes with its name, on
// any number of threads.
TEST(AddPhase, NamesTwoFilesShareButForCaseAreNeitherAdded) {
    TempDir dir;
    dir.Write("DATA/a.txt", "a");
    dir.Write("DATA/x.txt", "lower");
    dir.Write("DATA/X.TXT", "upper");
    for (uint16_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        std::filesystem::remove("PACK.arq");
        ASSERT_EQ(ArqSetThreads(threads), ARQ_OK);
        std::vector<testing::Event> seen;
        SessionJobs jobs = Adding({"DATA\\*.*"});
        jobs.hook = testing::CollectEvent;
        jobs.hookContext = &seen;
        testing::SessionResults results = RunWritingSession("PACK", jobs);
        EXPECT_EQ(results.execute, ARQ_BAD_ARGUMENT);
        std::vector<std::pair<ArqProgressEvent, std::string>> adds;
        for (const testing::Event& e : seen)
            if (e.kind == ARQ_KIND_ADD) adds.emplace_back(e.event, e.name);
        // The walk goes by name: upper case first.
        const std::vector<std::pair<ArqProgressEvent, std::string>> expected = {
            {ARQ_EVENT_ENTRY_SKIPPED, "DATA\\X.TXT"},
            {ARQ_EVENT_ENTRY_DONE, "DATA\\a.txt"},
            {ARQ_EVENT_ENTRY_FAILED, "DATA\\x.txt"}};
        EXPECT_EQ(adds, expected);
    }
}

}  // namespace
}  // namespace arq
