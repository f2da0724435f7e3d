// How library names reach host files: case-insensitive lookup, ambiguous
// names, the drive prefix, new names keeping their spelling, and the
// library's canonical form of full paths and the current directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"
#include "tests/support/internal_access.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_case.h"

namespace arq {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::Upper;

int EntriesIn(const fs::path& directory) {
    return static_cast<int>(
        std::distance(fs::directory_iterator(directory), fs::directory_iterator()));
}

// The current directory as the library gives it, upper-cased, followed by
// \FILE.TXT, opens the real file of another spelling.
TEST(HostNames, UpperCasedLibraryPathOpensRealFile) {
    TempDir dir;
    fs::create_directory(dir.path() / "Mixed Case");
    dir.Write("Mixed Case/file.txt", "real");
    ASSERT_EQ(chdir("Mixed Case"), 0);
    char* current = CurrentDirectory(nullptr, 270);
    ASSERT_NE(current, nullptr);
    std::string name = Upper(current) + "\\FILE.TXT";
    MemFree(current);
    int16_t handle = FileOpen(name.c_str(), OPEN_READ);
    ASSERT_GE(handle, 0) << name;
    char buffer[8];
    EXPECT_EQ(FileRead(handle, buffer, 8), 4);
    EXPECT_EQ(std::string(buffer, 4), "real");
    EXPECT_EQ(FileClose(handle), ARQ_OK);
}

// Two entries that differ only in case make the name fail in every
// spelling, for a file and for a directory on the way.
TEST(HostNames, AmbiguousNamesFail) {
    TempDir dir;
    dir.Write("readme.txt", "a");
    dir.Write("README.TXT", "b");
    dir.Write("dir/X", "1");
    dir.Write("DIR/X", "2");
    for (const char* name : {"README.TXT", "readme.txt", "Readme.Txt", "DIR\\X", "dir\\x"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(FileOpen(name, OPEN_READ), ARQ_FAILED);
        EXPECT_EQ(FileOpen(name, OPEN_WRITE | OPEN_CREATE), ARQ_FAILED);
        StatRecord record;
        EXPECT_EQ(FileStat(name, &record), ARQ_FAILED);
    }
    PlatDir* here = PlatDirOpen(".");
    ASSERT_NE(here, nullptr);
    bool exists = false;
    EXPECT_EQ(PlatCreateExclusiveAt(here, "ReadMe.TXT", &exists), nullptr);
    EXPECT_TRUE(exists);
    EXPECT_EQ(PlatDeleteAt(here, "readme.TXT"), -1);
    PlatDirClose(here);
    EXPECT_EQ(EntriesIn(dir.path()), 4);
}

// Exact lookups tell names of two spellings apart: each opens its own file,
// a new spelling is a new file beside them, and full paths keep their case.
// The lookup ignoring case comes back at the end of the scope.
TEST(HostNames, ExactNamesTellSpellingsApart) {
    TempDir dir;
    dir.Write("Sub/a.h", "lower");
    dir.Write("Sub/A.h", "upper");
    dir.Write("sub/a.h", "other directory");
    {
        ExactNamesScope exact(true);
        for (auto [name, text] : {std::pair{"Sub\\a.h", "lower"}, std::pair{"Sub/A.h", "upper"},
                                  std::pair{"sub\\a.h", "other directory"}}) {
            SCOPED_TRACE(name);
            int16_t handle = FileOpen(name, OPEN_READ);
            ASSERT_GE(handle, 0);
            char buffer[32] = {};
            FileRead(handle, buffer, sizeof buffer - 1);
            EXPECT_EQ(std::string(buffer), text);
            EXPECT_EQ(FileClose(handle), ARQ_OK);
        }
        StatRecord record;
        EXPECT_EQ(FileStat("SUB\\A.H", &record), ARQ_FAILED);
        int16_t made = FileOpen("Sub\\A.H", OPEN_WRITE | OPEN_CREATE);
        ASSERT_GE(made, 0);
        EXPECT_EQ(FileClose(made), ARQ_OK);
        char* full = FullPath("Sub\\A.h");
        ASSERT_NE(full, nullptr);
        std::string text = full;
        MemFree(full);
        EXPECT_EQ(text.substr(text.size() - 8), "\\Sub\\A.h");
    }
    EXPECT_EQ(EntriesIn(dir.path() / "Sub"), 3);
    EXPECT_EQ(FileOpen("Sub\\a.h", OPEN_READ), ARQ_FAILED);  // ambiguous again
}

// A name that matches an entry names that entry for creating, renaming onto
// and deleting; a new name is made with the spelling given.
TEST(HostNames, ExistingEntriesKeepTheirSpelling) {
    TempDir dir;
    int16_t handle = FileOpen("NewFile.txt", OPEN_WRITE | OPEN_CREATE);
    ASSERT_GE(handle, 0);
    FileClose(handle);
    EXPECT_TRUE(fs::exists(dir.path() / "NewFile.txt"));
    handle = FileOpen("NEWFILE.TXT", OPEN_WRITE | OPEN_CREATE);
    FileWrite(handle, "two", 3);
    FileClose(handle);
    EXPECT_EQ(EntriesIn(dir.path()), 1);
    EXPECT_EQ(dir.Read("NewFile.txt"), "two");
    dir.Write("CX00001.$$$", "three");
    EXPECT_EQ(FileRename("cx00001.$$$", "NEWFILE.TXT"), ARQ_OK);
    EXPECT_EQ(EntriesIn(dir.path()), 1);
    EXPECT_EQ(dir.Read("NewFile.txt"), "three");
    PlatDir* here = PlatDirOpen(".");
    ASSERT_NE(here, nullptr);
    EXPECT_EQ(PlatDeleteAt(here, "newfile.TXT"), 0);
    PlatDirClose(here);
    EXPECT_EQ(EntriesIn(dir.path()), 0);
}

// The drive prefix is dropped: C:\path is the host's /path and C:name is a
// name in the current directory; '/' separates like '\'.
TEST(HostNames, DrivePrefixAndSeparators) {
    TempDir dir;
    dir.Write("sub/f.txt", "f");
    std::string absolute = "c:" + Upper(dir.path().string()) + "\\SUB\\F.TXT";
    StatRecord record;
    for (const char* name : {absolute.c_str(), "C:SUB\\F.TXT", "SUB/F.TXT", "SUB\\\\F.TXT"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(FileStat(name, &record), ARQ_OK);
        EXPECT_EQ(record.size, 1u);
    }
    EXPECT_EQ(IsDirectory("C:"), 1);
    EXPECT_EQ(PlatStat("C:", &record), 0);
    EXPECT_EQ(record.mode & 0xF000, 0x4000);
}

// Full paths and the current directory are resolved through symbolic links.
TEST(HostNames, CanonicalThroughLinks) {
    TempDir dir;
    fs::create_directory(dir.path() / "real");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
    std::string base = "C:" + Upper(dir.path().string());
    for (char& c : base)
        if (c == '/') c = '\\';
    char* full = FullPath("LINK\\NEW.TXT");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(std::string(full), base + "\\REAL\\NEW.TXT");
    MemFree(full);
    ASSERT_EQ(chdir("link"), 0);
    char buffer[300];
    ASSERT_NE(CurrentDirectory(buffer, sizeof buffer), nullptr);
    EXPECT_EQ(std::string(buffer), base + "\\REAL");
}

// The translation's limits: empty names, host paths past the host's size,
// and the way back into the library's form.
TEST(HostNames, TranslationLimits) {
    char host[posix::HOST_PATH_SIZE];
    EXPECT_EQ(posix::HostPath("", host, sizeof host), posix::Lookup::Invalid);
    EXPECT_EQ(posix::HostPath(nullptr, host, sizeof host), posix::Lookup::Invalid);
    std::string huge(posix::HOST_PATH_SIZE, 'A');
    EXPECT_EQ(posix::HostPath(huge.c_str(), host, sizeof host), posix::Lookup::TooLong);
    struct Case {
        const char* host;
        const char* library;
    };
    const Case cases[] = {{"/", "C:\\"}, {"/a/b", "C:\\A\\B"}, {"/a/b/", "C:\\A\\B"}};
    for (const Case& c : cases) {
        char buffer[32];
        ASSERT_TRUE(posix::ToLibraryPath(c.host, buffer, sizeof buffer)) << c.host;
        EXPECT_STREQ(buffer, c.library);
    }
    char small[7];  // "C:\\ABC" and its NUL
    EXPECT_FALSE(posix::ToLibraryPath("/abcd", small, sizeof small));
    EXPECT_TRUE(posix::ToLibraryPath("/abc", small, sizeof small));
}

}  // namespace
}  // namespace arq
