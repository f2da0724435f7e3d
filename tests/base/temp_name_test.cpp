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

// Takes a name and hands it back as a std::string (empty for none).
std::string Take(const char* directory, const char* prefix) {
    char* name = MakeTempName(directory, prefix);
    if (name == nullptr) return "";
    std::string taken = name;
    MemFree(name);
    return taken;
}

// The counter runs on across directories and prefixes; an empty prefix is
// CX, a long one is cut to three characters; a '\' is put in only when needed.
TEST(TempName, CounterPrefixAndSeparator) {
    TempDir dir;
    SetTempCounter(0);  // names counted from a known start
    fs::create_directory(dir.path() / "SUB");
    EXPECT_EQ(Take("", ""), "CX00001.$$$");
    EXPECT_EQ(Take("SUB", "ABCDEF"), "SUB\\ABC00002.$$$");
    EXPECT_EQ(Take("SUB\\", "CX"), "SUB\\CX00003.$$$");
    EXPECT_EQ(Take("", "Q"), "Q00004.$$$");
    EXPECT_TRUE(fs::exists(dir.path() / "CX00001.$$$"));
    EXPECT_TRUE(fs::exists(dir.path() / "SUB/ABC00002.$$$"));
}

// The name returned is a new, empty, regular file readable by its owner only.
TEST(TempName, CreatesPrivateEmptyFile) {
    TempDir dir;
    SetTempCounter(0);  // names counted from a known start
    std::string name = Take("", "CX");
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
    EXPECT_EQ(Take("", "CX"), "CX00003.$$$");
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
    char* name = nullptr;
    int16_t handle = MakeTempFile("", "CX", &name);
    ASSERT_GE(handle, 0);
    EXPECT_STREQ(name, "CX00003.$$$");
    EXPECT_EQ(FileWrite(handle, "data", 4), 4);
    EXPECT_EQ(FileClose(handle), ARQ_OK);
    MemFree(name);
    EXPECT_EQ(dir.Read("OTHER/VICTIM"), "keep");
    EXPECT_FALSE(fs::exists(dir.path() / "OTHER/MADE"));
    EXPECT_EQ(dir.Read("CX00003.$$$"), "data");
}

// MakeTempFile hands over the very file it made, open for reading and writing.
TEST(TempName, TempFileIsOpenForReadAndWrite) {
    TempDir dir;
    SetTempCounter(0);  // names counted from a known start
    char* name = nullptr;
    int16_t handle = MakeTempFile("", "CX", &name);
    ASSERT_GE(handle, 0);
    EXPECT_STREQ(FileSlot(handle)->fileName, "CX00001.$$$");
    EXPECT_EQ(FileWrite(handle, "abc", 3), 3);
    EXPECT_EQ(FileSeek(handle, 0, 0), 0);
    EXPECT_EQ(FileGetByte(handle), 'a');
    EXPECT_EQ(FileClose(handle), ARQ_OK);
    MemFree(name);
}

// A directory that cannot take the file fails at once, without running the
// counter through all its values; a name too long for the buffer is refused.
TEST(TempName, Refusals) {
    TempDir dir;
    SetTempCounter(0);  // names counted from a known start
    EXPECT_EQ(Take("NODIR", "CX"), "");
    EXPECT_EQ(Take(nullptr, "CX"), "");
    EXPECT_EQ(Take("", nullptr), "");
    std::string fits(MAX_TEMP_NAME - 12, 'D');  // + '\' + "CX" + "00001.$$$"
    EXPECT_EQ(Take(fits.c_str(), "CX"), "");    // no such directory, counter 2
    std::string tooLong(MAX_TEMP_NAME - 11, 'D');
    char* name = reinterpret_cast<char*>(1);
    EXPECT_EQ(MakeTempFile(tooLong.c_str(), "CX", &name), ARQ_BAD_ARGUMENT);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(Take("", "CX"), "CX00003.$$$");
    MemFailAfter(0);
    EXPECT_EQ(Take("", "CX"), "");
}

// The counter wraps around instead of ending: every 16-bit value is a name.
TEST(TempName, CounterWrapsAround) {
    TempDir dir;
    SetTempCounter(65533);
    EXPECT_EQ(Take("", "CX"), "CX65534.$$$");
    EXPECT_EQ(Take("", "CX"), "CX65535.$$$");
    EXPECT_EQ(Take("", "CX"), "CX00000.$$$");
    EXPECT_EQ(Take("", "CX"), "CX00001.$$$");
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
            char* name = MakeTempName("", "CX");
            _exit(name != nullptr ? 0 : 1);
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
    char* name = nullptr;
    EXPECT_EQ(MakeTempFile("", "CX", &name), ARQ_TOO_MANY_FILES);
    EXPECT_EQ(name, nullptr);
    EXPECT_FALSE(fs::exists(dir.path() / "CX00001.$$$"));
    for (int16_t handle : handles) FileClose(handle);
}

}  // namespace
}  // namespace arq
