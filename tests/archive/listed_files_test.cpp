// Adding the files a caller listed: exactly those, in their order, under the
// names given, the same archive on any thread count; names the library
// could not store refused when listed; and a file that is no longer the one
// listed (another file, a link at its name) left out unread.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/archive/writing_fixture.h"
#include "tests/support/internal_access.h"
#include "tests/support/temp_dir.h"

namespace arq {
namespace {

namespace fs = std::filesystem;
using testing::CompressibleText;
using testing::ListArchive;
using testing::ListNames;
using testing::RandomBytes;
using testing::TempDir;
using Names = std::vector<std::string>;

struct Listed {
    std::string path;
    std::string stored;
    bool withId = true;
    uint16_t flags = 0;
};

struct Event {
    ArqProgressEvent event;
    ArqSkipReason reason;
    std::string name;
};

ArqFileId IdOf(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return ArqFileId{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

struct Pass {
    int16_t execute = ARQ_FAILED;
    int16_t close = ARQ_FAILED;
    std::vector<Event> events;
};

// One writing session adding the listed files; ids are taken now unless
// seen says otherwise (the id a test swaps a file behind).
Pass AddListed(const std::string& archive, const std::vector<Listed>& files, uint16_t openFlags,
               uint16_t threads = 1, const std::vector<ArqFileId>& seen = {}) {
    Pass pass;
    ArqInit();
    ArqSetThreads(threads);
    ArqSetProgressHook(
        [](const ArqProgress* p, void* context) {
            if (p->event != ARQ_EVENT_BYTES && p->event != ARQ_EVENT_WALK_END)
                static_cast<std::vector<Event>*>(context)->push_back(
                    {p->event, p->reason, p->name});
        },
        &pass.events);
    std::string name = archive;
    if (ArqOpen(name.data(), openFlags) == ARQ_OK) {
        int16_t queued = ARQ_OK;
        for (size_t i = 0; i < files.size() && queued == ARQ_OK; ++i) {
            ArqFileId id = i < seen.size()   ? seen[i]
                           : files[i].withId ? IdOf(files[i].path)
                                             : ArqFileId{};
            queued = ArqAddListedFile(files[i].path.c_str(), files[i].stored.c_str(),
                                      files[i].withId ? &id : nullptr, files[i].flags);
        }
        pass.execute = queued == ARQ_OK ? ArqExecute() : queued;
        pass.close = ArqClose();
    }
    ArqShutdown();
    return pass;
}

TEST(ListedFiles, AddsExactlyTheListedFilesInOrderUnderTheirNames) {
    TempDir dir;
    dir.Write("tree/b/second", CompressibleText(200000));
    dir.Write("tree/a/first", RandomBytes(5000));
    dir.Write("tree/a/not listed", "left alone");
    dir.Write("tree/a/third", CompressibleText(3000, "gamma"));
    dir.Write("tree/b/Fourth", "four");
    // Out of the directories' order, back and forth between them.
    std::vector<Listed> files = {{"tree/b/second", "tree\\b\\second"},
                                 {"tree/a/first", "first"},
                                 {"tree\\a\\third", "a\\THIRD"},
                                 {"tree/b/Fourth", "Fourth"}};
    std::string bytes;
    for (uint16_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        fs::remove("PACK.arq");
        Pass pass = AddListed("PACK", files, ARQ_OPEN_RECURSE | ARQ_OPEN_KEEP_CASE, threads);
        EXPECT_EQ(pass.execute, ARQ_OK);
        EXPECT_EQ(pass.close, ARQ_OK);
        EXPECT_EQ(ListNames("PACK"), (Names{"tree\\b\\second", "first", "a\\THIRD", "Fourth"}));
        // Events name each file by the path it was listed under.
        Names done;
        for (const Event& e : pass.events)
            if (e.event == ARQ_EVENT_ENTRY_DONE) done.push_back(e.name);
        EXPECT_EQ(done,
                  (Names{"tree/b/second", "tree/a/first", "tree\\a\\third", "tree/b/Fourth"}));
        std::string made = testing::ReadFileBytes("PACK.arq");
        if (bytes.empty()) bytes = made;
        EXPECT_EQ(made, bytes) << "the archive differs with another thread count";
    }
    ASSERT_EQ(testing::ExtractAll("PACK", "OUT\\", ARQ_OPEN_RECURSE | ARQ_OPEN_KEEP_CASE), ARQ_OK);
    EXPECT_TRUE(testing::ReadFileBytes("OUT/tree/b/second") == CompressibleText(200000));
    EXPECT_TRUE(testing::ReadFileBytes("OUT/first") == RandomBytes(5000));

    // Listed again, a file replaces its old entry; the others stay.
    dir.Write("tree/a/first", "new first");
    Pass again =
        AddListed("PACK", {{"tree/a/first", "first"}}, ARQ_OPEN_RECURSE | ARQ_OPEN_KEEP_CASE);
    EXPECT_EQ(again.execute, ARQ_OK);
    EXPECT_EQ(ListNames("PACK"), (Names{"first", "tree\\b\\second", "a\\THIRD", "Fourth"}));
    EXPECT_EQ(ListArchive("PACK").front().originalSize, 9u);
}

TEST(ListedFiles, RefusesNamesTheLibraryCouldNotStore) {
    TempDir dir;
    dir.Write("f", "x");
    dir.Write("g", "y");
    struct Case {
        const char* path;
        std::string stored;
        uint16_t openFlags;
    } cases[] = {
        {"f", "", ARQ_OPEN_RECURSE},
        {"f", std::string(255, 'A'), ARQ_OPEN_RECURSE},
        {"f", "DIR/F", ARQ_OPEN_RECURSE},
        {"f", "lower", ARQ_OPEN_RECURSE},  // DOS names are upper case
        {"f", "DIR\\F", 0},                // no directories without recursion
        {"f", "..\\F", ARQ_OPEN_RECURSE},
        {"f", "\\F", ARQ_OPEN_RECURSE | ARQ_OPEN_KEEP_CASE},
        {"f", "C:F", ARQ_OPEN_RECURSE},
        {"f", "A\\\\F", ARQ_OPEN_RECURSE},
        {"f", "G", ARQ_OPEN_RECURSE},       // taken by the file listed before
        {"dir/..", "F", ARQ_OPEN_RECURSE},  // names no file of its own
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored + " flags " + std::to_string(c.openFlags));
        ArqInit();
        std::string name = "PACK";
        ASSERT_EQ(ArqOpen(name.data(), c.openFlags), ARQ_OK);
        ASSERT_EQ(ArqAddListedFile("g", "G", nullptr, 0), ARQ_OK);
        EXPECT_EQ(ArqAddListedFile(c.path, c.stored.c_str(), nullptr, 0), ARQ_BAD_ARGUMENT);
        ArqClose();
        ArqShutdown();
    }
    // Kept paths keep what the walk gave, leading dots too; so do names of
    // their own case.
    ArqInit();
    std::string name = "PACK";
    ASSERT_EQ(ArqOpen(name.data(), ARQ_OPEN_KEEP_PATHS | ARQ_OPEN_KEEP_CASE), ARQ_OK);
    EXPECT_EQ(ArqAddListedFile("f", "..\\up\\f", nullptr, 0), ARQ_OK);
    EXPECT_EQ(ArqExecute(), ARQ_OK);
    ArqClose();
    // A read-only session adds nothing.
    ASSERT_EQ(ArqOpen(name.data(), ARQ_OPEN_READ_ONLY), ARQ_OK);
    EXPECT_EQ(ArqAddListedFile("f", "F", nullptr, 0), ARQ_BAD_ARGUMENT);
    ArqClose();
    ArqShutdown();
    EXPECT_EQ(ArqAddListedFile("f", "F", nullptr, 0), ARQ_BAD_ARCHIVE);  // no session
}

TEST(ListedFiles, AFileNoLongerTheOneListedIsLeftOutUnread) {
    TempDir dir;
    dir.Write("tree/keep", "kept");
    dir.Write("tree/swapped", "listed");
    dir.Write("tree/gone", "gone");
    dir.Write("secret", "SECRET BYTES");
    ArqFileId listedId = IdOf("tree/swapped");
    ArqFileId goneId = IdOf("tree/gone");
    // Behind the lister's back: another file under its name, a removal.
    dir.Write("other", "SECRET BYTES");
    fs::rename("other", "tree/swapped");
    fs::remove("tree/gone");
    for (uint16_t threads : {1, 3}) {
        SCOPED_TRACE(threads);
        fs::remove("PACK.arq");
        Pass pass = AddListed(
            "PACK", {{"tree/swapped", "SWAPPED"}, {"tree/gone", "GONE"}, {"tree/keep", "KEEP"}},
            ARQ_OPEN_RECURSE, threads, {listedId, goneId, IdOf("tree/keep")});
        EXPECT_EQ(pass.execute, ARQ_OK);
        EXPECT_EQ(pass.close, ARQ_OK);
        EXPECT_EQ(ListNames("PACK"), Names{"KEEP"});
        ASSERT_EQ(pass.events.size(), 3u);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(pass.events[i].event, ARQ_EVENT_ENTRY_SKIPPED);
            EXPECT_EQ(pass.events[i].reason, ARQ_SKIP_CHANGED);
        }
        EXPECT_EQ(pass.events[0].name, "tree/swapped");
        EXPECT_EQ(pass.events[1].name, "tree/gone");
        EXPECT_EQ(pass.events[2].event, ARQ_EVENT_ENTRY_DONE);
        EXPECT_EQ(testing::ReadFileBytes("PACK.arq").find("SECRET"), std::string::npos);
    }
}

TEST(ListedFiles, ALinkAtTheNameIsFollowedOnlyWhenAsked) {
    TempDir dir;
    dir.Write("secret", "SECRET BYTES");
    fs::create_directory("tree");
    fs::create_symlink(fs::absolute("secret"), "tree/link");
    // Without an id, and with the id of the link's target: a link is no file.
    for (bool withId : {false, true}) {
        fs::remove("PACK.arq");
        Pass pass = AddListed("PACK", {{"tree/link", "LINK", withId}}, ARQ_OPEN_RECURSE, 1,
                              {IdOf("secret")});
        ASSERT_EQ(pass.events.size(), 1u);
        EXPECT_EQ(pass.events[0].event, ARQ_EVENT_ENTRY_SKIPPED);
        EXPECT_EQ(pass.events[0].reason, ARQ_SKIP_CHANGED);
        EXPECT_FALSE(fs::exists("PACK.arq") &&
                     testing::ReadFileBytes("PACK.arq").find("SECRET") != std::string::npos);
    }
    Pass followed = AddListed("PACK", {{"tree/link", "LINK", true, ARQ_ADD_FOLLOW_LINK}},
                              ARQ_OPEN_RECURSE, 1, {IdOf("secret")});
    EXPECT_EQ(followed.execute, ARQ_OK);
    EXPECT_EQ(ListNames("PACK"), Names{"LINK"});
}

// Memory that runs out anywhere, while files are listed or added, on one
// thread or several: the pass fails cleanly (the archive as it was, nothing
// left allocated) or writes exactly the archive it writes with memory.
TEST(ListedFiles, MemoryRunningOutLeavesTheOldArchiveOrTheWholeNewOne) {
    TempDir dir;
    dir.Write("tree/a/one", CompressibleText(40000));
    dir.Write("tree/a/two", RandomBytes(3000));
    dir.Write("tree/b/three", CompressibleText(2000, "beta"));
    std::vector<Listed> files = {
        {"tree/a/one", "a\\one"}, {"tree/b/three", "b\\three"}, {"tree/a/two", "a\\two"}};
    const uint16_t flags = ARQ_OPEN_RECURSE | ARQ_OPEN_KEEP_CASE;
    ASSERT_EQ(AddListed("PACK", {{"tree/b/three", "old"}}, flags).execute, ARQ_OK);
    const std::string old = testing::ReadFileBytes("PACK.arq");
    ASSERT_EQ(AddListed("PACK", files, flags).execute, ARQ_OK);
    const std::string expected = testing::ReadFileBytes("PACK.arq");
    for (uint16_t threads : {1, 4}) {
        bool unhurt = false;
        int failed = 0;
        for (long n = 0; !unhurt && n < 3000; ++n) {
            SCOPED_TRACE("threads " + std::to_string(threads) + ", allocation " +
                         std::to_string(n));
            testing::WriteFileBytes("PACK.arq", old);
            long before = MemAllocCount();
            MemFailAfter(n);
            Pass pass = AddListed("PACK", files, flags, threads);
            unhurt = MemAllocCount() - before < n;
            MemResetControls();
            EXPECT_EQ(MemLiveBlocks(), 0);
            const std::string now = testing::ReadFileBytes("PACK.arq");
            if (pass.execute == ARQ_OK && pass.close == ARQ_OK) {
                EXPECT_TRUE(now == expected) << "a pass that succeeded wrote another archive";
            } else {
                EXPECT_TRUE(now == old) << "a failed pass changed the archive";
                ++failed;
            }
        }
        EXPECT_TRUE(unhurt) << "the sweep never reached a pass without a refusal";
        EXPECT_GT(failed, 0) << "memory never ran out where it was refused";
    }
}

}  // namespace
}  // namespace arq
