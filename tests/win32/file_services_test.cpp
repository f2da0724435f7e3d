// The win32 file backend on real files, run under Wine: names the resolver
// refuses, the canonical upper-case form, paths past the classic length
// limit, exclusive creation, rename over a target and one that never
// replaces, a read-only file's time in either order, delete, the directory
// search, free space and streams; and the window services' table of open
// handles.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/win32_internal.h"
#include "platform/windows_services.h"
#include "test_files.h"

namespace arq {
namespace {

namespace fs = std::filesystem;
using win32test::Lib;
using win32test::Read;

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

void Write(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

// Removes a directory and everything below it, read-only files too. Given in
// the long form, it reaches trees past the classic limit, which the standard
// library's walk does not.
void RemoveTree(const std::wstring& directory) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((directory + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring path = directory + L"\\" + name;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                RemoveTree(path);
            } else {
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(find, &found) != 0);
        FindClose(find);
    }
    RemoveDirectoryW(directory.c_str());
}

// A fresh directory of the test's own under the user's temporary directory.
class Win32Files : public ::testing::Test {
  protected:
    void SetUp() override {
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        dir_ = fs::temp_directory_path() / ("arqtest-" + std::to_string(stamp));
        fs::create_directories(dir_);
    }
    void TearDown() override { RemoveTree(L"\\\\?\\" + dir_.wstring()); }
    fs::path dir_;
};

// Names that would reach a device, a stream of a file or a namespace of the
// system's own are no library names: nothing resolves them, nothing is made
// under them. (A UNC share is a place the user may name: see the tool's tests.)
TEST_F(Win32Files, RefusesDeviceStreamAndNamespaceNames) {
    const std::vector<std::string> refused = {
        "NUL",
        "con",
        Lib(dir_ / "AUX.TXT"),
        Lib(dir_ / "com1"),
        Lib(dir_ / "LPT9.DAT"),
        Lib(dir_) + "\\COM\u00b9",
        Lib(dir_) + "\\lpt\u00b3.txt",
        Lib(dir_ / "FILE.TXT:STREAM"),
        "\\\\?\\C:\\FILE.TXT",
        "//?/C:/FILE.TXT",
        "\\\\.\\PIPE\\FILE.TXT",
        "\\\\server",
        "",
    };
    for (const std::string& name : refused) {
        SCOPED_TRACE(name);
        char buffer[300];
        EXPECT_EQ(PlatFullPath(name.c_str(), buffer, sizeof buffer), -1);
        EXPECT_EQ(PlatOpen(name.c_str(), "w+b"), nullptr);
    }
    // A name that only starts like a device is an ordinary name.
    PlatStream* stream = PlatOpen(Lib(dir_ / "CONFIG.SYS").c_str(), "w+b");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(PlatClose(stream), 0);
}

// Full paths come back canonical: drive, '\', upper case, "." and ".."
// applied, the parts that do not exist yet as given; the root is "C:\".
TEST_F(Win32Files, FullPathIsCanonicalUpperCase) {
    fs::create_directories(dir_ / "Mixed Case");
    std::string canonical = Upper(Lib(fs::canonical(dir_ / "Mixed Case")));
    std::string given = Lib(dir_) + "/mixed case/./sub/../not yet/new.txt";
    char buffer[400];
    ASSERT_EQ(PlatFullPath(given.c_str(), buffer, sizeof buffer), 0);
    EXPECT_EQ(std::string(buffer), canonical + "\\NOT YET\\NEW.TXT");
    ASSERT_EQ(PlatFullPath("c:/", buffer, sizeof buffer), 0);
    EXPECT_EQ(std::string(buffer), "C:\\");
    // A result that does not fit is refused, never cut.
    EXPECT_EQ(PlatFullPath(given.c_str(), buffer, canonical.size() + 5), -1);
}

// A path longer than the classic 260 characters: directories are made and
// entered through handles below it, a file is made there, and its long name
// opens, stats and comes back in the plain canonical form (no long prefix).
TEST_F(Win32Files, PathsPastTheClassicLimit) {
    const std::string part(60, 'd');
    const std::string relative = part + "\\" + part + "\\" + part + "\\" + part;
    PlatDir* top = PlatDirOpen(Lib(dir_).c_str());
    ASSERT_NE(top, nullptr);
    PlatDir* deep = PlatDirOpenBeneath(top, relative.c_str(), true);
    ASSERT_NE(deep, nullptr);
    const std::string leaf = std::string(40, 'f') + ".TXT";
    bool exists = true;
    PlatStream* made = PlatCreateExclusiveAt(deep, leaf.c_str(), &exists);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(PlatWrite(made, "far down", 8), 8u);
    EXPECT_EQ(PlatClose(made), 0);
    PlatDirClose(deep);
    PlatDirClose(top);

    const std::string full = Lib(dir_) + "\\" + relative + "\\" + leaf;
    ASSERT_GT(full.size(), 260u);
    StatRecord record{};
    ASSERT_EQ(PlatStat(full.c_str(), &record), 0);
    EXPECT_EQ(record.size, 8u);
    PlatStream* read = PlatOpen(full.c_str(), "rb");
    ASSERT_NE(read, nullptr);
    char bytes[16] = {};
    EXPECT_EQ(PlatRead(read, bytes, sizeof bytes), 8u);
    EXPECT_EQ(std::string(bytes), "far down");
    EXPECT_EQ(PlatClose(read), 0);
    char buffer[600];
    ASSERT_EQ(PlatFullPath(full.c_str(), buffer, sizeof buffer), 0);
    EXPECT_EQ(std::string(buffer),
              Upper(Lib(fs::canonical(dir_))) + "\\" + Upper(relative) + "\\" + Upper(leaf));
}

// The forms the resolver hands the system: drive and UNC paths absolute and
// with '\\', and past LONG_FORM_FROM characters in the long form, which the
// system takes without its classic limit (Wine has none, so only the form
// shows it). The way back into library names drops the long prefix again.
TEST(Win32Names, DriveUncAndLongForms) {
    const std::string a250(250, 'a');
    const std::string b250(250, 'b');
    struct Case {
        std::string given;
        std::wstring resolved;  // empty: refused
    };
    const std::vector<Case> cases = {
        {"C:\\ONE\\..\\TWO/three", L"C:\\TWO\\three"},
        {"//server/share/dir/f.txt", L"\\\\server\\share\\dir\\f.txt"},
        {"\\\\server\\share", L"\\\\server\\share"},
        {"C:\\" + a250, L"\\\\?\\C:\\" + std::wstring(a250.begin(), a250.end())},
        {"\\\\server\\share\\" + b250,
         L"\\\\?\\UNC\\server\\share\\" + std::wstring(b250.begin(), b250.end())},
        {"\\\\server", L""},
        {"\\\\?\\C:\\x", L""},
        {"\\\\.\\C:", L""},
        {"C:\\x\\NUL.TXT", L""},
        {"C:\\x:stream", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        win32::WidePath path;
        bool resolved = win32::ResolveName(c.given.c_str(), &path);
        EXPECT_EQ(resolved, !c.resolved.empty());
        EXPECT_EQ(resolved ? std::wstring(path.text, path.length) : L"", c.resolved);
    }
    // The user's own long form is taken as it is, separators and all.
    win32::WidePath kept;
    ASSERT_TRUE(win32::SystemPath("\\\\?\\C:\\x/y", &kept));
    EXPECT_EQ(std::wstring(kept.text, kept.length), L"\\\\?\\C:\\x/y");
    // Library names come back in the plain form.
    win32::WidePath longForm;
    ASSERT_TRUE(win32::ResolveName(("C:\\" + a250).c_str(), &longForm));
    char name[400];
    ASSERT_TRUE(win32::ToLibraryPath(longForm, name, sizeof name));
    EXPECT_EQ(std::string(name), "C:\\" + Upper(a250));
}

// An exclusive creation makes only new files; a taken name, by a file or a
// directory, says so.
TEST_F(Win32Files, CreateExclusiveMakesOnlyNewFiles) {
    Write(dir_ / "TAKEN.TXT", "old");
    fs::create_directory(dir_ / "DIR");
    PlatDir* dir = PlatDirOpen(Lib(dir_).c_str());
    ASSERT_NE(dir, nullptr);
    for (const char* taken : {"TAKEN.TXT", "taken.txt", "DIR"}) {
        SCOPED_TRACE(taken);
        bool exists = false;
        EXPECT_EQ(PlatCreateExclusiveAt(dir, taken, &exists), nullptr);
        EXPECT_TRUE(exists);
    }
    EXPECT_EQ(Read(dir_ / "TAKEN.TXT"), "old");
    bool exists = true;
    PlatStream* stream = PlatCreateExclusiveAt(dir, "NEW.$$$", &exists);
    PlatDirClose(dir);
    ASSERT_NE(stream, nullptr);
    EXPECT_FALSE(exists);
    EXPECT_EQ(PlatWrite(stream, "abc", 3), 3u);
    EXPECT_EQ(PlatClose(stream), 0);
    EXPECT_EQ(Read(dir_ / "NEW.$$$"), "abc");
    bool noDirectory = true;
    EXPECT_EQ(PlatCreateExclusiveAt(nullptr, "X.$$$", &noDirectory), nullptr);
    EXPECT_FALSE(noDirectory);
}

// The execute pass sets time and mode on the open temporary file, then
// renames it over the target: a read-only file takes its time in either
// order, and a read-only file still replaces the old target.
TEST_F(Win32Files, ReadOnlyFileTakesItsTimeAndReplacesTheTarget) {
    constexpr uint32_t TIME = 1700000000;
    for (bool modeFirst : {false, true}) {
        SCOPED_TRACE(modeFirst ? "mode, then time" : "time, then mode");
        std::string temp = Lib(dir_ / "CX00001.$$$");
        std::string target = Lib(dir_ / "TARGET.TXT");
        Write(dir_ / "CX00001.$$$", "new");
        Write(dir_ / "TARGET.TXT", "old");
        PlatStream* stream = PlatOpen(temp.c_str(), "r+b");
        ASSERT_NE(stream, nullptr);
        if (modeFirst) {
            EXPECT_EQ(PlatSetModeStream(stream, 0444), 0);
        }
        EXPECT_EQ(PlatSetTimeStream(stream, TIME), 0);
        if (!modeFirst) {
            EXPECT_EQ(PlatSetModeStream(stream, 0444), 0);
        }
        EXPECT_EQ(PlatClose(stream), 0);
        EXPECT_EQ(PlatRename(temp.c_str(), target.c_str()), 0);
        StatRecord record{};
        ASSERT_EQ(PlatStat(target.c_str(), &record), 0);
        EXPECT_EQ(record.modTime, TIME);
        EXPECT_EQ(record.mode, 0x8000 | 0444);
        EXPECT_EQ(Read(dir_ / "TARGET.TXT"), "new");
        EXPECT_FALSE(fs::exists(dir_ / "CX00001.$$$"));
        fs::permissions(dir_ / "TARGET.TXT", fs::perms::owner_write, fs::perm_options::add);
        EXPECT_TRUE(fs::remove(dir_ / "TARGET.TXT"));
    }
}

// Rename replaces a file in one step but never a directory; delete removes
// files, never directories.
TEST_F(Win32Files, RenameAndDeleteLeaveDirectoriesAlone) {
    Write(dir_ / "A.TXT", "a");
    fs::create_directory(dir_ / "DIR");
    EXPECT_EQ(PlatRename(Lib(dir_ / "A.TXT").c_str(), Lib(dir_ / "DIR").c_str()), -1);
    PlatDir* dir = PlatDirOpen(Lib(dir_).c_str());
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(PlatDeleteAt(dir, "DIR"), -1);
    EXPECT_TRUE(fs::is_directory(dir_ / "DIR"));
    EXPECT_EQ(PlatDeleteAt(dir, "a.txt"), 0);
    EXPECT_FALSE(fs::exists(dir_ / "A.TXT"));
    EXPECT_EQ(PlatDeleteAt(dir, "A.TXT"), -1);
    PlatDirClose(dir);
}

// The names in a directory as the system lists them, read through the long
// form, which reaches past the classic limit as the standard library does not.
std::vector<std::wstring> NamesIn(const fs::path& directory) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((L"\\\\?\\" + directory.wstring() + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return names;
}

// A name with trailing dots or blanks is the file without them, in a short
// path and in one of the long form alike (where the system itself would keep
// them), so two such names are one file, as the programs' checks expect.
// Device names, the superscript COM and LPT ones among them, are refused.
TEST_F(Win32Files, NamesByHandleAreTheFilesWindowsMeans) {
    const fs::path deep = dir_ / std::string(120, 'D') / std::string(120, 'E');
    fs::create_directories(dir_ / "SHORT");
    fs::create_directories(deep);
    ASSERT_GE(deep.wstring().size(), 248u);
    for (const fs::path& where : {dir_ / "SHORT", deep}) {
        SCOPED_TRACE(Lib(where).size());
        PlatDir* dir = PlatDirOpen(Lib(where).c_str());
        ASSERT_NE(dir, nullptr);
        bool exists = false;
        PlatStream* made = PlatCreateExclusiveAt(dir, "trail.", &exists);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(PlatClose(made), 0);
        EXPECT_EQ(NamesIn(where), std::vector<std::wstring>{L"trail"});
        for (const char* same : {"trail ", "trail...", "TRAIL. ."}) {
            exists = false;
            EXPECT_EQ(PlatCreateExclusiveAt(dir, same, &exists), nullptr) << same;
            EXPECT_TRUE(exists) << same;
            StatRecord record{};
            EXPECT_EQ(PlatStatAt(dir, same, &record), 0) << same;
        }
        for (const char* device : {"COM\u00b9", "com\u00b2.txt", "LPT\u00b3..", "lpt\u00b9 .log"}) {
            exists = false;
            EXPECT_EQ(PlatCreateExclusiveAt(dir, device, &exists), nullptr) << device;
        }
        EXPECT_EQ(PlatCreateExclusiveAt(dir, "...", &exists), nullptr);
        PlatDirClose(dir);
        EXPECT_EQ(NamesIn(where), std::vector<std::wstring>{L"trail"});
    }
}

// A directory handle holds its directory in place: it cannot be renamed
// while held, directories below it are made and entered, device names and
// ".." are refused, and a temporary file is deleted only while it is ours.
TEST_F(Win32Files, DirectoryHandlesHoldTheirDirectory) {
    fs::create_directory(dir_ / "HELD");
    PlatDir* held = PlatDirOpen(Lib(dir_ / "HELD").c_str());
    ASSERT_NE(held, nullptr);
    std::error_code error;
    fs::rename(dir_ / "HELD", dir_ / "MOVED", error);
    EXPECT_TRUE(error) << "a held directory must not move";
    PlatDir* below = PlatDirOpenBeneath(held, "SUB\\DEEP", true);
    ASSERT_NE(below, nullptr);
    EXPECT_TRUE(fs::is_directory(dir_ / "HELD/SUB/DEEP"));
    EXPECT_EQ(PlatDirOpenBeneath(held, "..", false), nullptr);
    EXPECT_EQ(PlatDirOpenBeneath(held, "SUB\\..\\..", false), nullptr);
    EXPECT_EQ(PlatCreateExclusiveAt(below, "NUL", nullptr), nullptr);
    bool exists = false;
    PlatStream* made = PlatCreateExclusiveAt(below, "CX00001.$$$", &exists);
    ASSERT_NE(made, nullptr);
    PlatFileId id{};
    ASSERT_EQ(PlatIdentify(made, &id), 0);
    EXPECT_EQ(PlatSetModeStream(made, 0x8124), 0);  // read-only, as an entry may be
    EXPECT_EQ(PlatClose(made), 0);
    EXPECT_EQ(PlatRenameAt(below, "CX00001.$$$", "KEPT.TXT"), 0);
    Write(dir_ / "HELD/SUB/DEEP/CX00001.$$$", "someone else's");
    EXPECT_EQ(PlatDeleteOwnAt(below, "CX00001.$$$", &id), -1);
    EXPECT_EQ(Read(dir_ / "HELD/SUB/DEEP/CX00001.$$$"), "someone else's");
    EXPECT_EQ(PlatDeleteOwnAt(below, "KEPT.TXT", &id), 0) << "ours, read-only or not";
    EXPECT_FALSE(fs::exists(dir_ / "HELD/SUB/DEEP/KEPT.TXT"));
    PlatDirClose(below);
    PlatDirClose(held);
    fs::rename(dir_ / "HELD", dir_ / "MOVED", error);
    EXPECT_FALSE(error) << "released, it may move";
}

// A directory opened by another spelling than its own (the library hands the
// backend upper-cased paths), near and past the classic limit: everything done
// through the handle happens in that very directory, and the handle still
// tells the path it was opened by.
TEST_F(Win32Files, HandlesOpenedByAnotherSpellingWorkInTheirOwnDirectory) {
    const fs::path shallow = dir_ / "Mixed Case" / "Inner.Dir";
    const fs::path deep = shallow / std::string(120, 'p') / std::string(120, 'q') / "Last";
    fs::create_directories(deep);
    for (const fs::path& own : {shallow, deep}) {
        SCOPED_TRACE(own.string());
        const std::string given = Upper(Lib(own));
        PlatDir* dir = PlatDirOpen(given.c_str());
        ASSERT_NE(dir, nullptr);
        bool exists = true;
        PlatStream* made = PlatCreateExclusiveAt(dir, "CX00002.$$$", &exists);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(PlatWrite(made, "here", 4), 4u);
        EXPECT_EQ(PlatClose(made), 0);
        EXPECT_EQ(PlatRenameAt(dir, "CX00002.$$$", "Made.txt"), 0);
        std::wstring longForm = L"\\\\?\\" + (own / "Made.txt").wstring();
        EXPECT_NE(GetFileAttributesW(longForm.c_str()), INVALID_FILE_ATTRIBUTES)
            << "made in the directory itself";
        StatRecord record{};
        EXPECT_EQ(PlatStatAt(dir, "MADE.TXT", &record), 0);
        EXPECT_EQ(record.size, 4u);
        PlatListing* listing = PlatDirList(dir);
        ASSERT_NE(listing, nullptr);
        std::vector<std::string> names;
        for (size_t i = 0; i < PlatListingCount(listing); ++i)
            names.push_back(PlatListingEntry(listing, i)->name);
        EXPECT_EQ(std::count(names.begin(), names.end(), "Made.txt"), 1);
        PlatListingFree(listing);
        EXPECT_GT(PlatFreeSpaceAt(dir), 0);
        char path[1200];
        ASSERT_EQ(PlatDirPath(dir, path, sizeof path), 0);
        EXPECT_EQ(Upper(path), given) << "the handle tells the path it was opened by";
        EXPECT_EQ(PlatDeleteAt(dir, "made.TXT"), 0);
        EXPECT_EQ(GetFileAttributesW(longForm.c_str()), INVALID_FILE_ATTRIBUTES);
        PlatDirClose(dir);
    }
}

// What a stream and a handle say of a file, however it was reached: a file
// made in a directory handle (whose volume the backend takes from the
// directory) has the id the system gives it, the same one an open by the
// handle or by its name reports, and another file's differs; its stat counts
// what is still buffered and tells its time and read-only bit as the name's
// stat does; the free space asked of the handle is the volume's.
TEST_F(Win32Files, StreamsAndHandlesTellTheFileTheSystemMeans) {
    PlatDir* dir = PlatDirOpen(Lib(dir_).c_str());
    ASSERT_NE(dir, nullptr);
    PlatStream* made = PlatCreateExclusiveAt(dir, "CX00003.$$$", nullptr);
    PlatStream* other = PlatCreateExclusiveAt(dir, "CX00004.$$$", nullptr);
    ASSERT_NE(made, nullptr);
    ASSERT_NE(other, nullptr);
    PlatFileId id{};
    PlatFileId otherId{};
    ASSERT_EQ(PlatIdentify(made, &id), 0);
    ASSERT_EQ(PlatIdentify(other, &otherId), 0);
    EXPECT_FALSE(id.device == otherId.device && id.inode == otherId.inode);

    BY_HANDLE_FILE_INFORMATION info;
    HANDLE handle = CreateFileW((dir_ / "CX00003.$$$").wstring().c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    ASSERT_NE(GetFileInformationByHandle(handle, &info), 0);
    CloseHandle(handle);
    EXPECT_EQ(id.device, info.dwVolumeSerialNumber);
    EXPECT_EQ(id.inode, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);

    EXPECT_EQ(PlatWrite(made, "twelve bytes", 12), 12u);
    EXPECT_EQ(PlatSetTimeStream(made, 1000000000u), 0);
    EXPECT_EQ(PlatWrite(made, "+3", 2), 2u);  // buffered, after the time was set
    EXPECT_EQ(PlatSetModeStream(made, 0x8124), 0);
    StatRecord streamed{};
    ASSERT_EQ(PlatStatStream(made, &streamed), 0);
    EXPECT_EQ(streamed.size, 14u);
    EXPECT_EQ(PlatClose(made), 0);
    StatRecord named{};
    ASSERT_EQ(PlatStatAt(dir, "CX00003.$$$", &named), 0);
    EXPECT_EQ(streamed.mode, named.mode);
    EXPECT_EQ(streamed.mode & 0x8080, 0x8000) << "a read-only regular file";
    EXPECT_EQ(named.size, 14u);

    PlatFileId byHandle{};
    PlatStream* opened = PlatOpenFileAt(dir, "CX00003.$$$", false, &byHandle);
    ASSERT_NE(opened, nullptr);
    PlatFileId openedId{};
    ASSERT_EQ(PlatIdentify(opened, &openedId), 0);
    EXPECT_EQ(PlatClose(opened), 0);
    PlatStream* byName = PlatOpen(Lib(dir_ / "CX00003.$$$").c_str(), "rb");
    ASSERT_NE(byName, nullptr);
    PlatFileId byNameId{};
    ASSERT_EQ(PlatIdentify(byName, &byNameId), 0);
    StatRecord reopened{};
    ASSERT_EQ(PlatStatStream(byName, &reopened), 0);
    EXPECT_EQ(PlatClose(byName), 0);
    for (const PlatFileId& same : {byHandle, openedId, byNameId}) {
        EXPECT_EQ(same.device, id.device);
        EXPECT_EQ(same.inode, id.inode);
    }
    EXPECT_EQ(reopened.size, 14u);
    EXPECT_EQ(reopened.modTime, named.modTime);

    int64_t free = PlatFreeSpaceAt(dir);
    uint64_t available = fs::space(dir_).available;
    ASSERT_GT(free, 0);
    EXPECT_LT(static_cast<uint64_t>(free > static_cast<int64_t>(available)
                                        ? free - static_cast<int64_t>(available)
                                        : static_cast<int64_t>(available) - free),
              uint64_t{64} << 20);
    EXPECT_EQ(PlatClose(other), 0);
    PlatDirClose(dir);
}

// The rename that never replaces: a free name takes the file; a name that is
// there, in any case, stays with its file and is reported taken.
TEST_F(Win32Files, RenameNeverReplacesAName) {
    fs::create_directory(dir_ / "D");
    PlatDir* d = PlatDirOpen(Lib(dir_ / "D").c_str());
    ASSERT_NE(d, nullptr);
    Write(dir_ / "D/CX00001.$$$", "first");
    bool exists = true;
    EXPECT_EQ(PlatRenameNoReplaceAt(d, "CX00001.$$$", "NEW.TXT", &exists), 0);
    EXPECT_FALSE(exists);
    EXPECT_EQ(Read(dir_ / "D/NEW.TXT"), "first");
    for (const char* taken : {"NEW.TXT", "new.txt"}) {
        Write(dir_ / "D/CX00002.$$$", "second");
        EXPECT_EQ(PlatRenameNoReplaceAt(d, "CX00002.$$$", taken, &exists), -1) << taken;
        EXPECT_TRUE(exists) << taken;
        EXPECT_EQ(Read(dir_ / "D/NEW.TXT"), "first") << taken;
        EXPECT_EQ(Read(dir_ / "D/CX00002.$$$"), "second") << taken;
    }
    PlatDirClose(d);
}

// Stat's mode word: regular file, read-only file, directory.
TEST_F(Win32Files, StatModeWord) {
    Write(dir_ / "F.TXT", "12345");
    Write(dir_ / "R.TXT", "");
    fs::permissions(dir_ / "R.TXT",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    StatRecord record{};
    ASSERT_EQ(PlatStat(Lib(dir_ / "F.TXT").c_str(), &record), 0);
    EXPECT_EQ(record.mode, 0x8000 | 0666);
    EXPECT_EQ(record.size, 5u);
    ASSERT_EQ(PlatStat(Lib(dir_ / "R.TXT").c_str(), &record), 0);
    EXPECT_EQ(record.mode, 0x8000 | 0444);
    ASSERT_EQ(PlatStat(Lib(dir_).c_str(), &record), 0);
    EXPECT_EQ(record.mode & 0xF000, 0x4000);
    EXPECT_EQ(PlatStat(Lib(dir_ / "MISSING").c_str(), &record), -1);
}

// The search lists the plain files only, sorted by byte value, in their own
// spelling and in UTF-8; directories stay out, names starting with '.' are
// marked hidden.
TEST_F(Win32Files, SearchListsPlainFilesSortedInTheirSpelling) {
    for (const char* name : {"b.txt", "A.TXT", "c.Txt", ".hidden"}) Write(dir_ / name, name);
    Write(dir_ / fs::path(u8"gr\u00fc\u00dfe.txt"), "umlaut");
    fs::create_directory(dir_ / "SUB");
    std::vector<std::string> names;
    std::vector<uint32_t> sizes;
    PlatFindData data{};
    std::string where = Lib(dir_) + "\\";
    PlatSearch* search = PlatFindFirst(where.c_str(), &data);
    ASSERT_NE(search, nullptr);
    do {
        names.push_back((data.hidden ? "~" : "") + std::string(data.name));
        sizes.push_back(data.size);
    } while (PlatFindNext(search, &data) == 0);
    PlatFindClose(search);
    EXPECT_EQ(names, (std::vector<std::string>{"~.hidden", "A.TXT", "b.txt", "c.Txt",
                                               "gr\xc3\xbc\xc3\x9f"
                                               "e.txt"}));
    EXPECT_EQ(sizes, (std::vector<uint32_t>{7, 5, 5, 5, 6}));
    // An empty directory gives nothing to find.
    fs::path empty = dir_ / "SUB";
    EXPECT_EQ(PlatFindFirst((Lib(empty) + "\\").c_str(), &data), nullptr);
}

// A held directory lists its entries in their own spelling and in UTF-8,
// each with what it is: plain files, directories, a junction as neither
// (it is never entered); "." and ".." stay out.
TEST_F(Win32Files, DirectoryListingTellsFilesDirectoriesAndLinks) {
    Write(dir_ / "A.txt", "a");
    Write(dir_ / fs::path(u8"gr\u00fc\u00dfe.txt"), "umlaut");
    fs::create_directory(dir_ / "Sub");
    std::error_code noLinks;
    fs::create_directory_symlink(dir_ / "Sub", dir_ / "Link", noLinks);
    PlatDir* held = PlatDirOpen(Lib(dir_).c_str());
    ASSERT_NE(held, nullptr);
    std::vector<std::pair<std::string, PlatEntryKind>> listed;
    PlatListing* listing = PlatDirList(held);
    PlatDirClose(held);
    ASSERT_NE(listing, nullptr);
    for (size_t i = 0; i < PlatListingCount(listing); ++i)
        listed.emplace_back(PlatListingEntry(listing, i)->name, PlatListingEntry(listing, i)->kind);
    PlatListingFree(listing);
    std::vector<std::pair<std::string, PlatEntryKind>> expected = {
        {"A.txt", PlatEntryKind::File},
        {"Sub", PlatEntryKind::Directory},
        {"gr\xc3\xbc\xc3\x9f"
         "e.txt",
         PlatEntryKind::File}};
    if (!noLinks) expected.insert(expected.begin() + 1, {"Link", PlatEntryKind::Link});
    EXPECT_EQ(listed, expected);
}

// Hundreds of long names outgrow the listing's first blocks of entries and
// of names: every name still reads back whole, sorted, beside its own entry.
TEST_F(Win32Files, DirectoryListingPastItsFirstBlocks) {
    std::vector<std::string> names;
    for (int i = 299; i >= 0; --i) {
        std::string name = "n" + std::to_string(1000 + i) + std::string(120, 'x');
        Write(dir_ / name, std::string(static_cast<size_t>(i), 'z'));
        names.insert(names.begin(), name);
    }
    PlatDir* held = PlatDirOpen(Lib(dir_).c_str());
    ASSERT_NE(held, nullptr);
    PlatListing* listing = PlatDirList(held);
    PlatDirClose(held);
    ASSERT_NE(listing, nullptr);
    ASSERT_EQ(PlatListingCount(listing), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        const PlatDirEntry* entry = PlatListingEntry(listing, i);
        EXPECT_EQ(entry->name, names[i]);
        EXPECT_EQ(entry->size, i) << names[i];
    }
    PlatListingFree(listing);
}

// Free space of a file about to be made deep below directories that do not
// exist yet is that of the volume holding the nearest existing one.
TEST_F(Win32Files, FreeSpaceOfTheNearestExistingDirectory) {
    int64_t free = PlatFreeSpace(Lib(dir_ / "NOT" / "YET" / "FILE.BIN").c_str());
    uint64_t available = fs::space(dir_).available;
    ASSERT_GT(free, 0);
    EXPECT_LT(static_cast<uint64_t>(free > static_cast<int64_t>(available)
                                        ? free - static_cast<int64_t>(available)
                                        : static_cast<int64_t>(available) - free),
              uint64_t{64} << 20);
    EXPECT_EQ(PlatFreeSpace("NUL"), -1);
}

// Streams write, stat what is still buffered, seek, read back and append; a
// directory does not open as a file.
TEST_F(Win32Files, StreamsReadWriteSeekAndAppend) {
    std::string name = Lib(dir_ / "STREAM.BIN");
    PlatStream* stream = PlatOpen(name.c_str(), "w+b");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(PlatWrite(stream, "hello", 5), 5u);
    StatRecord record{};
    ASSERT_EQ(PlatStatStream(stream, &record), 0);
    EXPECT_EQ(record.size, 5u);
    EXPECT_EQ(PlatSeek(stream, 1, 0), 0);
    char buffer[8] = {};
    EXPECT_EQ(PlatRead(stream, buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer), "ello");
    EXPECT_EQ(PlatTell(stream), 5);
    EXPECT_EQ(PlatPutByte('!', stream), '!');
    EXPECT_EQ(PlatSync(stream), 0);
    EXPECT_EQ(PlatClose(stream), 0);
    stream = PlatOpen(name.c_str(), "ab");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(PlatWrite(stream, "++", 2), 2u);
    EXPECT_EQ(PlatClose(stream), 0);
    EXPECT_EQ(Read(dir_ / "STREAM.BIN"), "hello!++");
    EXPECT_EQ(PlatOpen(Lib(dir_).c_str(), "rb"), nullptr);
    EXPECT_EQ(PlatOpen(name.c_str(), "rt"), nullptr);
}

// True while some handle has the file open: no other may then open it
// without sharing.
bool OpenSomewhere(const fs::path& file) {
    HANDLE probe = CreateFileW(file.wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(probe);
    return false;
}

// The window services' handle table holds sixteen open files: a seventeenth
// open is refused as "too many open files" and its handle closed, a closed
// slot is free for the next open, and a handle works only while it is open.
TEST_F(Win32Files, WindowHandleTableHoldsSixteenAndRecyclesClosedSlots) {
    using namespace win16;
    auto file = [&](int n) { return dir_ / ("F" + std::to_string(n) + ".ARQ"); };
    auto create = [&](int n, OfStruct* record) {
        *record = OfStruct{};
        record->cBytes = sizeof *record;
        return OpenFile(Lib(file(n)).c_str(), record, WIN_OF_CREATE);
    };
    std::vector<FileHandle> open;
    OfStruct record;
    for (int n = 0; n < 16; ++n) {
        FileHandle handle = create(n, &record);
        ASSERT_GE(handle, 0) << n;
        open.push_back(handle);
    }
    std::vector<FileHandle> distinct = open;
    std::sort(distinct.begin(), distinct.end());
    EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_TRUE(OpenSomewhere(file(0)));
    EXPECT_EQ(create(16, &record), WIN_HFILE_ERROR);
    EXPECT_EQ(record.nErrCode, 4);
    EXPECT_FALSE(OpenSomewhere(file(16))) << "the refused file is closed";

    ASSERT_EQ(_lclose(open[5]), 0);
    EXPECT_FALSE(OpenSomewhere(file(5)));
    EXPECT_EQ(_lclose(open[5]), WIN_HFILE_ERROR) << "closed twice";
    char byte = 0;
    EXPECT_EQ(_lread(open[5], &byte, 1), WIN_LFILE_ERROR);
    FileHandle reused = create(17, &record);
    EXPECT_EQ(reused, open[5]);
    EXPECT_EQ(_lwrite(reused, "xyz", 3), 3);
    EXPECT_EQ(_lread(reused, &byte, 1), 0) << "at the end of what was written";
    for (FileHandle handle : open) EXPECT_EQ(_lclose(handle), 0);
    EXPECT_FALSE(OpenSomewhere(file(0)));
    EXPECT_EQ(Read(file(17)), "xyz");
}

}  // namespace
}  // namespace arq
