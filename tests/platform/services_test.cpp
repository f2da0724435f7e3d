// The host services under the library: streams (flush failures, exclusive
// creation, close-on-exec), stat's mode word and clamps, mode and write
// tests, delete, free space, and the directory search.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"
#include "tests/support/internal_access.h"
#include "tests/support/temp_dir.h"

namespace arq {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Sets the umask for one test and puts the old one back.
struct UmaskScope {
    mode_t old;
    explicit UmaskScope(mode_t mask) : old(umask(mask)) {}
    ~UmaskScope() { umask(old); }
};

// A flush that fails at close (a full device) is reported by the close, and
// by FileClose as a write error; the slot is freed all the same.
TEST(HostStreams, CloseReportsFailedFlush) {
    PlatStream* stream = PlatOpen("/dev/full", "wb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(PlatWrite(stream, "abc", 3), 3u);  // still in the stream's buffer
    EXPECT_EQ(PlatClose(stream), -1);
    int16_t handle = FileOpen("/dev/full", OPEN_WRITE);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(FileWrite(handle, "abc", 3), 3);
    EXPECT_EQ(FileClose(handle), ARQ_WRITE_ERROR);
    EXPECT_EQ(FileSlotsInUse(), 0);
}

// Exclusive creation makes a 0600 file, and refuses any existing name with
// "exists" set, a dangling link included; no directory is no "exists".
TEST(HostStreams, CreateExclusive) {
    TempDir dir;
    UmaskScope mask(0);
    PlatDir* here = PlatDirOpen(".");
    ASSERT_NE(here, nullptr);
    bool exists = true;
    PlatStream* stream = PlatCreateExclusiveAt(here, "NEW.TMP", &exists);
    ASSERT_NE(stream, nullptr);
    EXPECT_FALSE(exists);
    EXPECT_EQ(PlatWrite(stream, "xy", 2), 2u);
    EXPECT_EQ(PlatSeek(stream, 0, 0), 0);
    EXPECT_EQ(PlatGetByte(stream), 'x');
    EXPECT_EQ(PlatClose(stream), 0);
    EXPECT_EQ(fs::status(dir.path() / "NEW.TMP").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(PlatCreateExclusiveAt(here, "new.tmp", &exists), nullptr);
    EXPECT_TRUE(exists);
    fs::create_symlink(dir.path() / "NOWHERE", dir.path() / "LINK.TMP");
    EXPECT_EQ(PlatCreateExclusiveAt(here, "LINK.TMP", &exists), nullptr);
    EXPECT_TRUE(exists);
    EXPECT_FALSE(fs::exists(dir.path() / "NOWHERE"));
    PlatDirClose(here);
    EXPECT_EQ(PlatCreateExclusiveAt(nullptr, "X.TMP", &exists), nullptr);
    EXPECT_FALSE(exists);
}

// Streams are not inherited by a program the launcher starts.
TEST(HostStreams, CloseOnExec) {
    TempDir dir;
    dir.Write("A", "a");
    int16_t opened = FileOpen("A", OPEN_READ);
    bool exists = false;
    PlatDir* here = PlatDirOpen(".");
    ASSERT_NE(here, nullptr);
    PlatStream* created = PlatCreateExclusiveAt(here, "B", &exists);
    PlatDirClose(here);
    ASSERT_GE(opened, 0);
    ASSERT_NE(created, nullptr);
    int checked = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        fs::path target = fs::read_symlink(entry.path(), error);
        if (error || target.parent_path() != dir.path()) continue;
        int fd = std::stoi(entry.path().filename().string());
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << target;
        ++checked;
    }
    EXPECT_EQ(checked, 2);
    FileClose(opened);
    PlatClose(created);
}

// The mode word: 0x8000 for a regular file, 0x4000 for a directory, 0 for
// anything else, each with its permission bits 0x1FF and nothing more.
TEST(HostStat, ModeWord) {
    TempDir dir;
    UmaskScope mask(0);
    dir.Write("F", "");
    fs::create_directory(dir.path() / "D");
    ASSERT_EQ(mkfifo("P", 0640), 0);
    ASSERT_EQ(chmod("F", 04755), 0);
    ASSERT_EQ(chmod("D", 01750), 0);
    struct Case {
        const char* name;
        uint16_t mode;
    };
    const Case cases[] = {{"F", 0x8000 | 0755}, {"D", 0x4000 | 0750}, {"P", 0640}};
    for (const Case& c : cases) {
        StatRecord record;
        ASSERT_EQ(PlatStat(c.name, &record), 0) << c.name;
        EXPECT_EQ(record.mode, c.mode) << c.name;
    }
}

// Sizes past 32 bits and times outside 1970..2106 are clamped, not wrapped.
TEST(HostStat, Clamps) {
    TempDir dir;
    int fd = open("BIG", O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, (off_t{1} << 32) + 10), 0);  // sparse
    close(fd);
    StatRecord record;
    ASSERT_EQ(PlatStat("BIG", &record), 0);
    EXPECT_EQ(record.size, 0xFFFFFFFFu);
    struct Case {
        int64_t seconds;
        uint32_t clamped;
    };
    const Case cases[] = {{-5, 0},
                          {0, 0},
                          {1700000000, 1700000000u},
                          {0xFFFFFFFFLL, 0xFFFFFFFFu},
                          {0x100000000LL, 0xFFFFFFFFu}};
    for (const Case& c : cases) EXPECT_EQ(posix::ClampTime(c.seconds), c.clamped) << c.seconds;
}

// Setting a mode applies the permission bits under the umask, never setuid,
// setgid or sticky.
TEST(HostStat, SetMode) {
    TempDir dir;
    UmaskScope mask(022);
    dir.Write("F", "x");
    PlatStream* stream = PlatOpen("f", "rb");
    ASSERT_NE(stream, nullptr);
    for (auto [mode, permissions] :
         {std::pair{0x8FFF, 0755}, std::pair{0x8124, 0444}, std::pair{0x8080, 0200}}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(PlatSetModeStream(stream, static_cast<uint16_t>(mode)), 0);
        EXPECT_EQ(fs::status(dir.path() / "F").permissions(), fs::perms(permissions));
    }
    EXPECT_EQ(PlatClose(stream), 0);
}

// Delete removes a link itself, never what it points to, and no directory.
TEST(HostServices, DeleteFilesOnly) {
    TempDir dir;
    dir.Write("TARGET", "t");
    fs::create_directory(dir.path() / "D");
    fs::create_symlink(dir.path() / "TARGET", dir.path() / "LINK");
    EXPECT_EQ(PlatIsSymbolicLink("link"), 1);
    EXPECT_EQ(PlatIsSymbolicLink("TARGET"), 0);
    PlatDir* here = PlatDirOpen(".");
    ASSERT_NE(here, nullptr);
    EXPECT_EQ(PlatDeleteAt(here, "LINK"), 0);
    EXPECT_FALSE(fs::is_symlink(dir.path() / "LINK"));
    EXPECT_EQ(dir.Read("TARGET"), "t");
    EXPECT_EQ(PlatDeleteAt(here, "D"), -1);
    PlatDirClose(here);
    EXPECT_TRUE(fs::is_directory(dir.path() / "D"));
}

// Free space: blocks times block size in 64 bits, clamped rather than
// overflowing, and the host's figure for the file system holding the path.
TEST(HostServices, FreeSpace) {
    EXPECT_EQ(posix::FreeBytes(uint64_t{1} << 22, 4096), int64_t{1} << 34);
    EXPECT_EQ(posix::FreeBytes(3, 0x80000000u), int64_t{0x180000000});
    EXPECT_EQ(posix::FreeBytes(UINT64_MAX / 2, 4096), INT64_MAX);
    EXPECT_EQ(posix::FreeBytes(0, 4096), 0);
    TempDir dir;
    struct statvfs info;
    ASSERT_EQ(statvfs(".", &info), 0);
    int64_t expected = posix::FreeBytes(info.f_bavail, info.f_frsize);
    int64_t free = PlatFreeSpace("NOT\\MADE\\YET");
    EXPECT_LT(std::abs(free - expected), 64 * 1024 * 1024);
    if (expected > (int64_t{1} << 32)) {
        EXPECT_GT(free, int64_t{1} << 32);
    }
    EXPECT_EQ(PlatFreeSpace(""), -1);
}

// The names found, each hidden one marked with a leading '~'.
std::vector<std::string> Search(const char* directory) {
    std::vector<std::string> names;
    PlatFindData data;
    PlatSearch* search = PlatFindFirst(directory, &data);
    if (search == nullptr) return names;
    do names.push_back((data.hidden ? "~" : "") + std::string(data.name));
    while (PlatFindNext(search, &data) == 0);
    PlatFindClose(search);
    return names;
}

// The search lists the regular files of one directory sorted by name, in
// their own spelling: no directories, devices, links to directories or names
// the library's form cannot carry; names beginning with '.' are marked hidden.
TEST(HostSearch, RegularFilesSorted) {
    TempDir dir;
    dir.Write("sub/b.txt", "bb");
    dir.Write("sub/A.TXT", "a");
    dir.Write("sub/Zed", "");
    dir.Write("sub/.hidden", "");
    dir.Write("sub/back\\slash", "");
    dir.Write("sub/co:lon", "");
    dir.Write("sub/inner/deep.txt", "");
    fs::create_symlink(dir.path() / "sub/b.txt", dir.path() / "sub/link.txt");
    fs::create_directory_symlink(dir.path() / "sub/inner", dir.path() / "sub/linkdir");
    ASSERT_EQ(mkfifo("sub/fifo", 0600), 0);
    std::vector<std::string> expected = {"~.hidden", "A.TXT", "Zed", "b.txt", "link.txt"};
    EXPECT_EQ(Search("SUB\\"), expected);
    EXPECT_EQ(Search("sub/"), expected);
    ASSERT_EQ(chdir("sub"), 0);
    EXPECT_EQ(Search(""), expected);
    EXPECT_EQ(Search("C:"), expected);
}

// Each found entry carries its size and modification time; an empty or
// missing directory finds nothing, and the end stays the end.
TEST(HostSearch, DataAndEnd) {
    TempDir dir;
    dir.Write("f.bin", std::string(1234, 'x'));
    struct timespec times[2] = {{1000000, 0}, {1000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, "f.bin", times, 0), 0);
    fs::create_directory(dir.path() / "EMPTY");
    PlatFindData data;
    PlatSearch* search = PlatFindFirst("", &data);
    ASSERT_NE(search, nullptr);
    EXPECT_STREQ(data.name, "f.bin");
    EXPECT_EQ(data.size, 1234u);
    EXPECT_EQ(data.modTime, 1000000u);
    EXPECT_EQ(PlatFindNext(search, &data), -1);
    EXPECT_EQ(PlatFindNext(search, &data), -1);
    PlatFindClose(search);
    EXPECT_EQ(PlatFindFirst("EMPTY\\", &data), nullptr);
    EXPECT_EQ(PlatFindFirst("MISSING\\", &data), nullptr);
}

}  // namespace
}  // namespace arq
