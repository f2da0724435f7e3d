// Private directories made through a handle: made exclusively and only ours,
// named through the handle after their path moves, removed only while the
// name is still the one made; and which paths no other user can change.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "tests/support/temp_dir.h"

namespace arq {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A made directory is 0700 and ours; a taken name is reported as taken; the
// directory's path, once moved, still leads names to the directory made.
TEST(PrivateDirectory, MadeExclusivelyAndNamedThroughItsHandle) {
    TempDir dir;
    PlatDir* parent = PlatDirOpen(dir.path().c_str());
    ASSERT_NE(parent, nullptr);
    bool taken = true;
    PlatDir* made = PlatMakePrivateDirectoryAt(parent, "own", &taken);
    ASSERT_NE(made, nullptr);
    EXPECT_FALSE(taken);
    struct stat info;
    ASSERT_EQ(stat((dir.path() / "own").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, geteuid());

    EXPECT_EQ(PlatMakePrivateDirectoryAt(parent, "own", &taken), nullptr);
    EXPECT_TRUE(taken);
    fs::create_directory_symlink(dir.path() / "own", dir.path() / "link");
    EXPECT_EQ(PlatMakePrivateDirectoryAt(parent, "link", &taken), nullptr);
    EXPECT_TRUE(taken);
    for (const char* bad : {"", ".", "..", "a/b"}) {
        EXPECT_EQ(PlatMakePrivateDirectoryAt(parent, bad, &taken), nullptr) << bad;
        EXPECT_FALSE(taken) << bad;
    }

    // Someone moves it and puts another at its name: its path still means it.
    fs::rename(dir.path() / "own", dir.path() / "moved");
    fs::create_directory(dir.path() / "own");
    std::string below = (dir.path() / "own" / "FILE.TXT").string();
    PlatStream* byPath = PlatOpen(below.c_str(), "wb");
    ASSERT_NE(byPath, nullptr);
    PlatClose(byPath);
    EXPECT_TRUE(fs::exists(dir.path() / "moved" / "FILE.TXT"));
    EXPECT_FALSE(fs::exists(dir.path() / "own" / "FILE.TXT"));

    // The directory at its name now is not the one made: it stays.
    EXPECT_EQ(PlatRemoveOwnDirectoryAt(parent, "own", made), -1);
    EXPECT_TRUE(fs::is_directory(dir.path() / "own"));
    PlatDirClose(made);
    PlatDirClose(parent);
}

// Removal takes the empty directory made, and nothing that is not empty.
TEST(PrivateDirectory, RemovedWhileStillItself) {
    TempDir dir;
    PlatDir* parent = PlatDirOpen(dir.path().c_str());
    ASSERT_NE(parent, nullptr);
    PlatDir* empty = PlatMakePrivateDirectoryAt(parent, "empty", nullptr);
    PlatDir* full = PlatMakePrivateDirectoryAt(parent, "full", nullptr);
    ASSERT_NE(empty, nullptr);
    ASSERT_NE(full, nullptr);
    PlatStream* inside = PlatCreateExclusiveAt(full, "KEPT.TXT", nullptr);
    ASSERT_NE(inside, nullptr);
    PlatClose(inside);
    EXPECT_EQ(PlatRemoveOwnDirectoryAt(parent, "empty", empty), 0);
    EXPECT_EQ(PlatRemoveOwnDirectoryAt(parent, "full", full), -1);
    EXPECT_FALSE(fs::exists(dir.path() / "empty"));
    EXPECT_TRUE(fs::exists(dir.path() / "full" / "KEPT.TXT"));
    PlatDirClose(empty);
    PlatDirClose(full);
    PlatDirClose(parent);
}

// A path is steady when no directory on the way may be written by others,
// or only with the sticky bit; a link on the way, or a path naming another
// directory, is not.
TEST(PrivateDirectory, SteadyPaths) {
    TempDir dir;
    fs::permissions(dir.path(), fs::perms(0755));
    struct Case {
        const char* what;
        mode_t mode;  // of the directory "mid" on the way
        bool steady;
    } cases[] = {
        {"0755 on the way", 0755, true},
        {"0777 on the way", 0777, false},
        {"0775 on the way", 0775, false},
        {"1777 on the way", 01777, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir.path() / "mid");
        fs::create_directories(dir.path() / "mid" / "end");
        ASSERT_EQ(chmod((dir.path() / "mid").c_str(), c.mode), 0);
        std::string path = (dir.path() / "mid" / "end").string();
        PlatDir* end = PlatDirOpen(path.c_str());
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(PlatPathIsSteady(end, path.c_str()), c.steady ? 1 : 0);
        PlatDirClose(end);
    }
    fs::permissions(dir.path() / "mid", fs::perms(0755));
    fs::create_directory(dir.path() / "other");
    fs::create_directory_symlink(dir.path() / "mid", dir.path() / "link");
    std::string real = (dir.path() / "mid" / "end").string();
    PlatDir* end = PlatDirOpen(real.c_str());
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(PlatPathIsSteady(end, (dir.path() / "link" / "end").c_str()), 0);
    EXPECT_EQ(PlatPathIsSteady(end, (dir.path() / "other").c_str()), 0);
    EXPECT_EQ(PlatPathIsSteady(end, "mid/end"), 0);  // not absolute
    PlatDirClose(end);
}

}  // namespace
}  // namespace arq
