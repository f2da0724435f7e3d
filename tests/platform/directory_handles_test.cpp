// Directory handles and the name index: a handle keeps meaning the directory
// it opened, directories below it are entered without links, a temporary
// file is removed only while it is still ours, and names made or removed
// behind the backend's back are seen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "tests/support/temp_dir.h"

namespace arq {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string ReadAll(PlatStream* stream) {
    std::string text;
    char buffer[64];
    size_t got;
    while ((got = PlatRead(stream, buffer, sizeof buffer)) > 0) text.append(buffer, got);
    return text;
}

// The names in a directory, sorted.
std::vector<std::string> Names(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A handle opened by path stands for that directory after the path is
// moved and another directory takes its place; names below the path then
// resolve from the handle too.
TEST(DirectoryHandles, HandleOutlivesItsPath) {
    TempDir dir;
    fs::create_directory(dir.path() / "held");
    PlatDir* held = PlatDirOpen("HELD");
    ASSERT_NE(held, nullptr);
    fs::rename(dir.path() / "held", dir.path() / "moved");
    fs::create_directory(dir.path() / "held");
    PlatStream* made = PlatCreateExclusiveAt(held, "NEW.TXT", nullptr);
    ASSERT_NE(made, nullptr);
    PlatClose(made);
    EXPECT_TRUE(fs::exists(dir.path() / "moved/NEW.TXT"));
    PlatStream* byPath = PlatOpen("HELD\\LATER.TXT", "wb");
    ASSERT_NE(byPath, nullptr);
    PlatClose(byPath);
    EXPECT_TRUE(fs::exists(dir.path() / "moved/LATER.TXT"));
    EXPECT_TRUE(fs::is_empty(dir.path() / "held"));
    PlatDirClose(held);
    // Without a handle open, the path means what it names now.
    byPath = PlatOpen("HELD\\AFTER.TXT", "wb");
    ASSERT_NE(byPath, nullptr);
    PlatClose(byPath);
    EXPECT_TRUE(fs::exists(dir.path() / "held/AFTER.TXT"));
}

// Below a handle, directories are made and entered one at a time; a link on
// the way, a file, "." or ".." and absolute names are refused.
TEST(DirectoryHandles, BeneathNeverFollowsALink) {
    TempDir dir;
    fs::create_directories(dir.path() / "base/real");
    fs::create_directories(dir.path() / "outside");
    fs::create_directory_symlink(dir.path() / "outside", dir.path() / "base/link");
    dir.Write("base/file", "");
    PlatDir* base = PlatDirOpen("BASE");
    ASSERT_NE(base, nullptr);
    struct Case {
        const char* relative;
        bool create;
        bool opens;
    } cases[] = {
        {"REAL", false, true},     {"real", false, true},    {"NEW\\DEEP", true, true},
        {"MISSING", false, false}, {"LINK", false, false},   {"LINK\\X", true, false},
        {"FILE", false, false},    {"..", false, false},     {"REAL\\..\\REAL", false, false},
        {"\\TMP", false, false},   {"C:REAL", false, false}, {"", false, true},
    };
    for (const Case& c : cases) {
        PlatDir* below = PlatDirOpenBeneath(base, c.relative, c.create);
        EXPECT_EQ(below != nullptr, c.opens) << c.relative;
        PlatDirClose(below);
    }
    EXPECT_TRUE(fs::is_directory(dir.path() / "base/NEW/DEEP"));
    EXPECT_TRUE(fs::is_empty(dir.path() / "outside"));
    PlatDirClose(base);
}

// A temporary file is removed only while its name still means the file that
// was made; the name given to someone else's file keeps that file.
TEST(DirectoryHandles, DeleteOwnLeavesAReplacedName) {
    TempDir dir;
    PlatDir* here = PlatDirOpen(".");
    ASSERT_NE(here, nullptr);
    PlatStream* made = PlatCreateExclusiveAt(here, "CX00001.$$$", nullptr);
    ASSERT_NE(made, nullptr);
    PlatFileId id{};
    ASSERT_EQ(PlatIdentify(made, &id), 0);
    PlatClose(made);
    fs::rename(dir.path() / "CX00001.$$$", dir.path() / "mine");
    dir.Write("CX00001.$$$", "someone else's");
    EXPECT_EQ(PlatDeleteOwnAt(here, "CX00001.$$$", &id), -1);
    EXPECT_EQ(dir.Read("CX00001.$$$"), "someone else's");
    fs::rename(dir.path() / "mine", dir.path() / "CX00001.$$$");
    EXPECT_EQ(PlatDeleteOwnAt(here, "CX00001.$$$", &id), 0);
    EXPECT_FALSE(fs::exists(dir.path() / "CX00001.$$$"));
    PlatDirClose(here);
}

// An unnamed file is nowhere in its directory until it is linked; the link
// never replaces a file or a link planted at the name, and an unnamed file
// closed without one leaves nothing.
TEST(DirectoryHandles, UnnamedFileAppearsOnlyWhenLinked) {
    TempDir dir;
    dir.Write("taken", "someone's file");
    dir.Write("victim", "the link's target");
    ASSERT_EQ(symlink("victim", (dir.path() / "planted").c_str()), 0);
    PlatDir* here = PlatDirOpen(".");
    ASSERT_NE(here, nullptr);
    PlatStream* made = PlatCreateUnnamedAt(here);
    if (!ARQ_LINUX_EXTRAS) {
        // Callers then make a randomly named file exclusively instead.
        EXPECT_EQ(made, nullptr);
        PlatDirClose(here);
        GTEST_SKIP() << "unnamed files need Linux's O_TMPFILE, which this build does not use";
    }
    if (made == nullptr) {
        PlatDirClose(here);
        GTEST_SKIP() << "this file system makes no unnamed files";
    }
    ASSERT_EQ(PlatWrite(made, "new content", 11), 11u);
    const std::vector<std::string> before = {"planted", "taken", "victim"};
    EXPECT_EQ(Names(dir.path()), before);
    for (const char* name : {"taken", "planted"}) {
        bool exists = false;
        EXPECT_EQ(PlatLinkAt(made, here, name, &exists), -1) << name;
        EXPECT_TRUE(exists) << name;
    }
    EXPECT_EQ(dir.Read("taken"), "someone's file");
    EXPECT_EQ(dir.Read("victim"), "the link's target");
    EXPECT_TRUE(fs::is_symlink(dir.path() / "planted"));
    bool exists = true;
    EXPECT_EQ(PlatLinkAt(made, here, "fresh", &exists), 0);
    EXPECT_FALSE(exists);
    EXPECT_EQ(dir.Read("fresh"), "new content");
    EXPECT_EQ(PlatClose(made), 0);

    PlatStream* dropped = PlatCreateUnnamedAt(here);
    ASSERT_NE(dropped, nullptr);
    ASSERT_EQ(PlatWrite(dropped, "gone", 4), 4u);
    EXPECT_EQ(PlatClose(dropped), 0);
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"fresh", "planted", "taken", "victim"}));
    PlatDirClose(here);
}

// The index of a directory follows changes made behind the backend's back:
// a second spelling makes the name ambiguous, and a removed one frees it.
TEST(DirectoryHandles, IndexSeesChangesMadeElsewhere) {
    TempDir dir;
    dir.Write("readme.txt", "lower");
    PlatStream* stream = PlatOpen("README.TXT", "rb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ReadAll(stream), "lower");
    PlatClose(stream);
    dir.Write("README.TXT", "upper");
    EXPECT_EQ(PlatOpen("README.TXT", "rb"), nullptr) << "two spellings: ambiguous";
    fs::remove(dir.path() / "readme.txt");
    stream = PlatOpen("readme.txt", "rb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ReadAll(stream), "upper");
    PlatClose(stream);
}

// A directory that cannot be read is an error, never "no such name": with
// no descriptor left to read the directory with, making OUT fails and nothing
// is made beside out under another spelling.
TEST(DirectoryHandles, UnreadableDirectoryIsAnError) {
    TempDir dir;
    fs::create_directory(dir.path() / "out");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rlimit limit = {32, 32};
        setrlimit(RLIMIT_NOFILE, &limit);
        while (open("/dev/null", O_RDONLY) >= 0) {
        }
        close(31);  // one descriptor left: enough to start, not to read a directory
        int made = PlatMakeDirectory("OUT");
        _exit(made == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the make must fail";
    EXPECT_FALSE(fs::exists(dir.path() / "OUT"));
    EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
}

// A listing is of the directory the handle opened, after its path has been
// given to another directory too; each entry says what it is itself (a link
// to a file or to a directory is a link), sorted by name, "." and ".." left
// out; names the library's form cannot carry are listed for the walk to judge.
TEST(DirectoryHandles, ListingIsOfTheHandlesDirectoryWithLinksUnfollowed) {
    TempDir dir;
    dir.Write("held/File.txt", "a file");
    fs::create_directory(dir.path() / "held/Sub");
    fs::create_symlink(dir.path() / "held/File.txt", dir.path() / "held/to-file");
    fs::create_directory_symlink(dir.path() / "held/Sub", dir.path() / "held/to-dir");
    dir.Write("held/back\\slash", "");
    dir.Write("held/co:lon", "");
    PlatDir* held = PlatDirOpen("held");
    ASSERT_NE(held, nullptr);
    fs::rename(dir.path() / "held", dir.path() / "moved");
    dir.Write("held/Other.txt", "another directory's file");

    std::vector<std::pair<std::string, PlatEntryKind>> listed;
    PlatListing* listing = PlatDirList(held);
    ASSERT_NE(listing, nullptr);
    for (size_t i = 0; i < PlatListingCount(listing); ++i)
        listed.emplace_back(PlatListingEntry(listing, i)->name, PlatListingEntry(listing, i)->kind);
    PlatListingFree(listing);
    const decltype(listed) expected = {{"File.txt", PlatEntryKind::File},
                                       {"Sub", PlatEntryKind::Directory},
                                       {"back\\slash", PlatEntryKind::File},
                                       {"co:lon", PlatEntryKind::File},
                                       {"to-dir", PlatEntryKind::Link},
                                       {"to-file", PlatEntryKind::Link}};
    EXPECT_EQ(listed, expected);
    PlatDirClose(held);
}

}  // namespace
}  // namespace arq
