// Temporary names: the counter shared by every call of a run, the prefix
// rule, names already taken, planted links, and files made exclusively.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/support/internal_access.h"
#include "tests/support/temp_dir.h"

namespace arq {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Takes a name in the directory (the current one by default), closes the file
// and hands the name back as a std::string (empty for none).
std::string Take(const char* prefix, const char* directory = ".") {
    PlatDir* dir = PlatDirOpen(directory);
    if (dir == nullptr) return "";
    char* name = nullptr;
    int16_t handle = MakeTempFileAt(dir, prefix, &name);
    PlatDirClose(dir);
    if (handle < 0) return "";
    FileClose(handle);
    std::string taken = name;
    MemFree(name);
    return taken;
}

// A temporary file in the current directory's handle, open in the file table.
struct MadeTemp {
    int16_t handle;
    char* name;
};
MadeTemp Make(const char* prefix) {
    MadeTemp made{ARQ_FAILED, nullptr};
    PlatDir* dir = PlatDirOpen(".");
    if (dir == nullptr) return made;
    made.handle = MakeTempFileAt(dir, prefix, &made.name);
    PlatDirClose(dir);
    return made;
}

// The counter runs on across directories and prefixes; an empty prefix is
// CX, a long one is cut to three characters.
TEST(TempName, CounterAndPrefix) {
    TempDir dir;
    SetTempCounter(0);  // names counted from a known start
    fs::create_directory(dir.path() / "SUB");
    EXPECT_EQ(Take(""), "CX00001.$$$");
    EXPECT_EQ(Take("ABCDEF", "SUB"), "ABC00002.$$$");
    EXPECT_EQ(Take("CX", "SUB"), "CX00003.$$$");
    EXPECT_EQ(Take("Q"), "Q00004.$$$");
    EXPECT_TRUE(fs::exists(dir.path() / "CX00001.$$$"));
    EXPECT_TRUE(fs::exists(dir.path() / "SUB/ABC00002.$$$"));
}

// The name returned is a new, empty, regular file readable by its owner only.
TEST(TempName, CreatesPrivateEmptyFile) {
    TempDir dir;
    SetTempCounter(0);  // names counted from a known start
    std::string name = Take("CX");
    ASSERT_EQ(name, "CX00001.$$$");
    struct stat info;
    ASSERT_EQ(lstat(name.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_size, 0);
}

// A name already present, in any case, moves on to the next counter value.
TEST(TempName, TakenNamesAreSkipped) {
    TempDir dir;
    SetTempCounter(0);  // names counted from a known start
    dir.Write("CX00001.$$$", "old");
    dir.Write("cx00002.$$$", "old");
    EXPECT_EQ(Take("CX"), "CX00003.$$$");
    EXPECT_EQ(dir.Read("CX00001.$$$"), "old");
    EXPECT_EQ(dir.Read("cx00002.$$$"), "old");
}

// A symbolic link planted under the next name, dangling or not, is never
// followed: the name is passed over and the link's target stays untouched.
TEST(TempName, PlantedLinksAreNotFollowed) {
    TempDir dir;
    SetTempCounter(0);  // names counted from a known start
    fs::create_directory(dir.path() / "OTHER");
    dir.Write("OTHER/VICTIM", "keep");
    fs::create_symlink(dir.path() / "OTHER/VICTIM", dir.path() / "CX00001.$$$");
    fs::create_symlink(dir.path() / "OTHER/MADE", dir.path() / "CX00002.$$$");
    MadeTemp made = Make("CX");
    ASSERT_GE(made.handle, 0);
    EXPECT_STREQ(made.name, "CX00003.$$$");
    EXPECT_EQ(FileWrite(made.handle, "data", 4), 4);
    EXPECT_EQ(FileClose(made.handle), ARQ_OK);
    MemFree(made.name);
    EXPECT_EQ(dir.Read("OTHER/VICTIM"), "keep");
    EXPECT_FALSE(fs::exists(dir.path() / "OTHER/MADE"));
    EXPECT_EQ(dir.Read("CX00003.$$$"), "data");
}

// MakeTempFileAt hands over the very file it made, open for reading and writing.
TEST(TempName, TempFileIsOpenForReadAndWrite) {
    TempDir dir;
    SetTempCounter(0);  // names counted from a known start
    MadeTemp made = Make("CX");
    ASSERT_GE(made.handle, 0);
    EXPECT_STREQ(made.name, "CX00001.$$$");
    EXPECT_EQ(FileWrite(made.handle, "abc", 3), 3);
    EXPECT_EQ(FileSeek(made.handle, 0, 0), 0);
    EXPECT_EQ(FileGetByte(made.handle), 'a');
    EXPECT_EQ(FileClose(made.handle), ARQ_OK);
    EXPECT_EQ(dir.Read("CX00001.$$$"), "abc");
    MemFree(made.name);
}

// No directory or no prefix is refused with the name cleared, and a name
// that cannot be had for memory leaves the counter usable.
TEST(TempName, Refusals) {
    TempDir dir;
    SetTempCounter(0);  // names counted from a known start
    char* name = reinterpret_cast<char*>(1);
    EXPECT_EQ(MakeTempFileAt(nullptr, "CX", &name), ARQ_BAD_ARGUMENT);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(Take(nullptr), "");
    MemFailAfter(0);
    EXPECT_EQ(Take("CX"), "");
    MemFailAfter(-1);
    EXPECT_EQ(Take("CX"), "CX00001.$$$");
}

// The counter wraps around instead of ending: every 16-bit value is a name.
TEST(TempName, CounterWrapsAround) {
    TempDir dir;
    SetTempCounter(65533);
    EXPECT_EQ(Take("CX"), "CX65534.$$$");
    EXPECT_EQ(Take("CX"), "CX65535.$$$");
    EXPECT_EQ(Take("CX"), "CX00000.$$$");
    EXPECT_EQ(Take("CX"), "CX00001.$$$");
}

// Each process starts its counter from a seed of its own, so processes that
// share a directory try different names first.
TEST(TempName, ProcessesStartFromTheirOwnSeed) {
    TempDir dir;
    std::set<std::string> first;
    for (int i = 0; i < 8; ++i) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ResetAllState();
            _exit(Take("CX").empty() ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_EQ(status, 0);
    }
    for (const auto& entry : fs::directory_iterator(dir.path()))
        first.insert(entry.path().filename());
    EXPECT_EQ(first.size(), 8u);
    // From one fixed start they would be CX00001 to CX00008.
    int fromFixedStart = 0;
    for (int n = 1; n <= 8; ++n)
        fromFixedStart += first.count("CX0000" + std::to_string(n) + ".$$$");
    EXPECT_LE(fromFixedStart, 2);
}

// With the table full the file made is removed again and the slot count stays.
TEST(TempName, FullTableLeavesNoFile) {
    TempDir dir;
    SetTempCounter(0);  // names counted from a known start
    dir.Write("A", "a");
    int16_t handles[FILE_TABLE_SLOTS];
    for (int16_t& handle : handles) handle = FileOpen("A", OPEN_READ);
    MadeTemp made = Make("CX");
    EXPECT_EQ(made.handle, ARQ_TOO_MANY_FILES);
    EXPECT_EQ(made.name, nullptr);
    EXPECT_FALSE(fs::exists(dir.path() / "CX00001.$$$"));
    for (int16_t handle : handles) FileClose(handle);
}

}  // namespace
}  // namespace arq
