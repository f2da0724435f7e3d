// The file-system helpers over real files: stat, the directory test,
// directories, rename, mode and time of an open file, drives and free space,
// current directory and full paths, bulk copies between handles.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/internal_access.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_case.h"

namespace arq {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::Upper;

// The library's form of an absolute host path.
std::string LibraryForm(const fs::path& path) {
    std::string text = Upper(path.string());
    for (char& c : text)
        if (c == '/') c = '\\';
    return "C:" + text;
}

// MakeDirectories of A\B\C\FILE.TXT makes A, A\B and A\B\C and nothing called
// FILE.TXT; directories already there are passed over.
TEST(FileHelpers, MakeDirectories) {
    TempDir dir;
    EXPECT_EQ(MakeDirectories("A\\B\\C\\FILE.TXT"), ARQ_OK);
    EXPECT_TRUE(fs::is_directory(dir.path() / "A/B/C"));
    EXPECT_FALSE(fs::exists(dir.path() / "A/B/C/FILE.TXT"));
    EXPECT_EQ(MakeDirectories("a\\b\\D\\FILE.TXT"), ARQ_OK);
    EXPECT_TRUE(fs::is_directory(dir.path() / "A/B/D"));
    EXPECT_FALSE(fs::exists(dir.path() / "a"));  // the existing A was used
    EXPECT_EQ(MakeDirectories("FILE.TXT"), ARQ_OK);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// New directories take the caller's spelling even though the directory test
// upper-cases its copy; an absolute path with a drive prefix works too.
TEST(FileHelpers, MakeDirectoriesKeepsSpellingAndDrive) {
    TempDir dir;
    EXPECT_EQ(MakeDirectories("docs\\Notes\\x.txt"), ARQ_OK);
    EXPECT_TRUE(fs::is_directory(dir.path() / "docs/Notes"));
    std::string absolute = LibraryForm(dir.path()) + "\\NEW\\DEEP\\F";
    EXPECT_EQ(MakeDirectories(absolute.c_str()), ARQ_OK);
    EXPECT_TRUE(fs::is_directory(dir.path() / "NEW/DEEP"));
}

// A relative path of length characters in components of at most 100, so
// that none is too long for the host: directories of 100 'D's, then letter.
std::string LongPath(size_t length, char letter) {
    std::string path;
    for (; length > 101; length -= 101) path += std::string(100, 'D') + "\\";
    return path + std::string(length, letter);
}

// Paths longer than the work buffer (the host's limit) are refused, not cut;
// at its length the path is made.
TEST(FileHelpers, MakeDirectoriesLongPath) {
    TempDir dir;
    std::string fits = LongPath(MAX_PATH_CHARS, 'F');
    ASSERT_EQ(fits.size(), MAX_PATH_CHARS);
    EXPECT_EQ(MakeDirectories(fits.c_str()), ARQ_OK);
    EXPECT_TRUE(fs::is_directory(dir.path() / std::string(100, 'D') / std::string(100, 'D')));
    std::string longer = "G\\" + LongPath(MAX_PATH_CHARS - 1, 'F');
    EXPECT_EQ(MakeDirectories(longer.c_str()), ARQ_BAD_ARGUMENT);
    EXPECT_FALSE(fs::exists(dir.path() / std::string(100, 'G')));
    EXPECT_EQ(MakeDirectories(nullptr), ARQ_BAD_ARGUMENT);
}

// The directory test, with the bare-drive rule.
TEST(FileHelpers, IsDirectory) {
    TempDir dir;
    dir.Write("F.TXT", "x");
    fs::create_directory(dir.path() / "SUB");
    EXPECT_EQ(IsDirectory("sub"), 1);
    EXPECT_EQ(IsDirectory("SUB\\"), 1);
    EXPECT_EQ(IsDirectory("F.TXT"), 0);
    EXPECT_EQ(IsDirectory("NONE"), 0);
    EXPECT_EQ(IsDirectory(nullptr), 0);
    EXPECT_EQ(IsDirectory("Q:"), 1);
}

// On the open file: a read-only mode word (0x80 clear) makes it read-only and
// a writable one makes it writable again; the time set is what FileStat
// reports by name afterwards, with the size and the mode word.
TEST(FileHelpers, ModeAndTimeOfTheOpenFile) {
    TempDir dir;
    dir.Write("S.TXT", "12345");
    int16_t handle = FileOpen("s.txt", OPEN_READ);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(FileSetModeHandle(handle, 0x8124), ARQ_OK);
    EXPECT_EQ(fs::status(dir.path() / "S.TXT").permissions() & fs::perms::owner_write,
              fs::perms::none);
    StatRecord record;
    ASSERT_EQ(FileStat("S.TXT", &record), ARQ_OK);
    EXPECT_EQ(record.mode & 0x80, 0);
    EXPECT_EQ(FileSetModeHandle(handle, 0x81B6), ARQ_OK);
    EXPECT_NE(fs::status(dir.path() / "S.TXT").permissions() & fs::perms::owner_write,
              fs::perms::none);
    EXPECT_EQ(FileSetTimeHandle(handle, 1000000000u), ARQ_OK);
    EXPECT_EQ(FileClose(handle), ARQ_OK);
    ASSERT_EQ(FileStat("S.TXT", &record), ARQ_OK);
    EXPECT_EQ(record.size, 5u);
    EXPECT_EQ(record.modTime, 1000000000u);
    EXPECT_EQ(record.mode & 0xF000, 0x8000);
    EXPECT_EQ(FileStat("NONE", &record), ARQ_FAILED);
    EXPECT_EQ(FileSetModeHandle(handle, 0x81B6), ARQ_FILE_ERROR);
    EXPECT_EQ(FileSetTimeHandle(handle, 1), ARQ_FILE_ERROR);
}

// FileStatHandle asks the open file, so it still answers after the name has
// gone and sees bytes written but not yet flushed.
TEST(FileHelpers, StatHandleUsesTheOpenFile) {
    TempDir dir;
    int16_t handle = FileOpen("H.BIN", OPEN_WRITE | OPEN_CREATE);
    ASSERT_GE(handle, 0);
    FileWrite(handle, "abc", 3);
    ASSERT_TRUE(fs::remove(dir.path() / "H.BIN"));
    StatRecord record;
    EXPECT_EQ(FileStatHandle(handle, &record), ARQ_OK);
    EXPECT_EQ(record.size, 3u);
    FileClose(handle);
    EXPECT_EQ(FileStatHandle(handle, &record), ARQ_FILE_ERROR);
}

// Rename replaces an existing target; a missing source fails.
TEST(FileHelpers, Rename) {
    TempDir dir;
    dir.Write("OLD.TXT", "new");
    dir.Write("TARGET.TXT", "old");
    EXPECT_EQ(FileRename("OLD.TXT", "TARGET.TXT"), ARQ_OK);
    EXPECT_EQ(dir.Read("TARGET.TXT"), "new");
    EXPECT_FALSE(fs::exists(dir.path() / "OLD.TXT"));
    EXPECT_EQ(FileRename("OLD.TXT", "X.TXT"), ARQ_FAILED);
    EXPECT_FALSE(fs::exists(dir.path() / "X.TXT"));
}

// Drive numbers come from a drive letter, else the current drive (C).
TEST(FileHelpers, Drives) {
    EXPECT_EQ(DriveOfPath("c:\\x"), 2);
    EXPECT_EQ(DriveOfPath("A:"), 0);
    EXPECT_EQ(DriveOfPath("relative\\x"), 2);
    EXPECT_EQ(DriveOfPath(""), 2);
    EXPECT_EQ(IsRemovableDrive(0), 0);
    EXPECT_EQ(IsRemovableDrive(2), 0);
}

// Free space is read in 64 bits for the file system that receives the path,
// also for a file not made yet, and agrees with the host's own report.
TEST(FileHelpers, DriveFreeSpace) {
    TempDir dir;
    int64_t free = DriveFreeSpace("NOT\\YET\\MADE.TXT");
    auto space = fs::space(dir.path());
    ASSERT_GT(free, 0);
    int64_t host = static_cast<int64_t>(space.available);
    EXPECT_LT(std::abs(free - host), 64 * 1024 * 1024);
    EXPECT_EQ(DriveFreeSpace(nullptr), -1);
}

// The current directory comes back canonical, upper-case, with '\' and the
// drive; it is refused when it does not fit, never cut.
TEST(FileHelpers, CurrentDirectory) {
    TempDir dir;
    std::string expected = LibraryForm(dir.path());
    char buffer[300];
    EXPECT_EQ(CurrentDirectory(buffer, sizeof buffer), buffer);
    EXPECT_EQ(std::string(buffer), expected);
    char* made = CurrentDirectory(nullptr, 280);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(std::string(made), expected);
    MemFree(made);
    char small[4] = "abc";
    EXPECT_EQ(CurrentDirectory(small, sizeof small), nullptr);
    EXPECT_STREQ(small, "abc");
    MemFailAfter(0);
    EXPECT_EQ(CurrentDirectory(nullptr, 280), nullptr);
}

// FullPath resolves relative names, "." and "..", and names not made yet,
// into the library's form.
TEST(FileHelpers, FullPath) {
    TempDir dir;
    fs::create_directory(dir.path() / "sub");
    std::string base = LibraryForm(dir.path());
    struct Case {
        const char* name;
        std::string expected;
    };
    const Case cases[] = {
        {"sub\\file.txt", base + "\\SUB\\FILE.TXT"},
        {".\\SUB\\..\\X", base + "\\X"},
        {"new\\..\\Y", base + "\\Y"},
        {"C:SUB", base + "\\SUB"},
        {"\\", "C:\\"},
        {"c:\\", "C:\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char* path = FullPath(c.name);
        ASSERT_NE(path, nullptr);
        EXPECT_EQ(std::string(path), c.expected);
        MemFree(path);
    }
    EXPECT_EQ(FullPath(nullptr), nullptr);
    MemFailAfter(0);
    EXPECT_EQ(FullPath("X"), nullptr);
}

// A full path of MAX_FULL_PATH characters (268 on Windows, the host's limit
// elsewhere) comes back whole; one character more, or a much longer one, is
// refused rather than cut.
TEST(FileHelpers, FullPathTooLong) {
    TempDir dir;
    const std::string base = LibraryForm(dir.path()) + "\\";
    ASSERT_LT(base.size() + 2, MAX_FULL_PATH) << "the test directory's path is too long";
    // Components of at most 100 characters, so that none is too long for the host.
    std::string fits;
    size_t left = MAX_FULL_PATH - base.size();
    for (; left > 101; left -= 101) fits += std::string(100, 'N') + "\\";
    fits += std::string(left, 'N');
    ASSERT_EQ(base.size() + fits.size(), MAX_FULL_PATH);
    char* path = FullPath(fits.c_str());
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), base + fits);
    MemFree(path);
    std::string over = fits + "N";
    EXPECT_EQ(FullPath(over.c_str()), nullptr);
    std::string name = LongPath(MAX_FULL_PATH + 200, 'B');
    EXPECT_EQ(FullPath(name.c_str()), nullptr);
}

struct CopyFixture : ::testing::Test {
    TempDir dir;
    int16_t from = -1;
    int16_t to = -1;
    void Open(const std::string& source) {
        dir.Write("SRC.BIN", source);
        from = FileOpen("SRC.BIN", OPEN_READ);
        to = FileOpen("DST.BIN", OPEN_WRITE | OPEN_CREATE);
        ASSERT_GE(from, 0);
        ASSERT_GE(to, 0);
    }
    void TearDown() override {
        FileClose(from);
        FileClose(to);
    }
};

// CopyBytes copies exactly count bytes, in several buffer loads when memory
// is short; count 0 copies nothing; a count beyond the source gives -1 after
// copying what there was.
TEST_F(CopyFixture, CopyBytes) {
    std::string source(10000, '\0');
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>(i % 251);
    Open(source);
    EXPECT_EQ(CopyBytes(from, to, 0), ARQ_OK);
    MemSetSizeLimit(300);  // copy buffer of 256, transfer buffers as they come
    EXPECT_EQ(CopyBytes(from, to, 9000), ARQ_OK);
    MemSetSizeLimit(0);
    EXPECT_EQ(CopyBytes(from, to, 5000), ARQ_FAILED);
    FileClose(to);
    to = -1;
    EXPECT_EQ(dir.Read("DST.BIN"), source);
}

// CopyBytes refuses handles outside the table and reports a missing buffer.
TEST_F(CopyFixture, CopyBytesRefusals) {
    Open("abc");
    EXPECT_EQ(CopyBytes(-1, to, 3), ARQ_FILE_ERROR);
    EXPECT_EQ(CopyBytes(from, 20, 3), ARQ_FILE_ERROR);
    MemSetSizeLimit(100);
    EXPECT_EQ(CopyBytes(from, to, 3), ARQ_NO_MEMORY);
}

// Copy buffers halve from their wanted size down to 256 bytes and no further:
// the 4096-byte copy buffer and the block buffer of IO_BLOCK_SIZE.
TEST(FileHelpers, CopyBufferSizes) {
    struct Case {
        size_t wanted;  // 0: AllocateCopyBuffer
        size_t limit;
        size_t size;
    };
    const Case cases[] = {
        {0, 0, 4096},
        {0, 4095, 2048},
        {0, 1000, 512},
        {0, 511, 256},
        {0, 255, 0},
        {IO_BLOCK_SIZE, 0, IO_BLOCK_SIZE},
        {IO_BLOCK_SIZE, IO_BLOCK_SIZE - 1, IO_BLOCK_SIZE / 2},
        {IO_BLOCK_SIZE, 5000, 4096},
        {IO_BLOCK_SIZE, 511, 256},
        {IO_BLOCK_SIZE, 255, 0},
        {700, 0, 700},
        {700, 600, 350},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "wanted " << c.wanted << " limit " << c.limit);
        MemSetSizeLimit(c.limit);
        size_t size = 99;
        uint8_t* buffer =
            c.wanted == 0 ? AllocateCopyBuffer(&size) : AllocateHalving(c.wanted, &size);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(buffer != nullptr, c.size != 0);
        MemFree(buffer);
    }
}

}  // namespace
}  // namespace arq
