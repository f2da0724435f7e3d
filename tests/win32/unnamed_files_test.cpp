// Files made without a name on Windows, under Wine: until it is named such a
// file is under no name of its directory, naming it never replaces what is
// there in any spelling, one dropped or left by a process that dies leaves no
// file behind, and the directory it waited in goes with the directory handle.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/platform.h"
#include "test_files.h"

namespace arq {
namespace {

namespace fs = std::filesystem;
using win32test::Lib;
using win32test::Read;

// Every regular file below dir, as paths relative to it.
std::vector<std::string> FilesBelow(const fs::path& dir) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file()) files.push_back(entry.path().lexically_relative(dir).string());
    std::sort(files.begin(), files.end());
    return files;
}

// The names directly in dir, directories included.
std::vector<std::string> Entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Win32UnnamedFiles : public win32test::ScratchDirectoryTest {
  protected:
    Win32UnnamedFiles() : ScratchDirectoryTest("arqunnamed-") {}
};

TEST_F(Win32UnnamedFiles, AppearOnlyWhenNamedAndNeverOverAName) {
    std::ofstream(dir_ / "taken.txt", std::ios::binary) << "someone's file";
    PlatDir* dir = PlatDirOpen(Lib(dir_).c_str());
    ASSERT_NE(dir, nullptr);
    PlatStream* made = PlatCreateUnnamedAt(dir);
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(PlatWrite(made, "new content", 11), 11u);
    EXPECT_EQ(FilesBelow(dir_).size(), 2u) << "the file waits beside, in a directory of its own";
    EXPECT_TRUE(fs::exists(dir_ / "taken.txt"));
    for (const char* name : {"taken.txt", "TAKEN.TXT", "taken.txt.", "taken.txt "}) {
        bool exists = false;
        EXPECT_EQ(PlatLinkAt(made, dir, name, &exists), -1) << name;
        EXPECT_TRUE(exists) << name;
    }
    EXPECT_EQ(Read(dir_ / "taken.txt"), "someone's file");
    bool exists = true;
    ASSERT_EQ(PlatLinkAt(made, dir, "Fresh.txt", &exists), 0);
    EXPECT_FALSE(exists);
    EXPECT_EQ(PlatLinkAt(made, dir, "again.txt", &exists), -1) << "named once only";
    EXPECT_EQ(PlatSetTimeStream(made, 1000000000u), 0);
    EXPECT_EQ(PlatClose(made), 0);
    EXPECT_EQ(Read(dir_ / "Fresh.txt"), "new content");
    StatRecord named{};
    ASSERT_EQ(PlatStatAt(dir, "fresh.txt", &named), 0);
    EXPECT_EQ(named.modTime, 1000000000u) << "the time set by handle stays with the named file";

    PlatStream* dropped = PlatCreateUnnamedAt(dir);
    ASSERT_NE(dropped, nullptr);
    ASSERT_EQ(PlatWrite(dropped, "gone", 4), 4u);
    EXPECT_EQ(PlatClose(dropped), 0);
    EXPECT_EQ(FilesBelow(dir_), (std::vector<std::string>{"Fresh.txt", "taken.txt"}));
    PlatDirClose(dir);
    EXPECT_EQ(Entries(dir_), (std::vector<std::string>{"Fresh.txt", "taken.txt"}))
        << "the side directory goes with the handle";
}

// The dying half (ARQ_UNNAMED_DIE names the directory): a file made without
// a name, half written, and the process ends without closing anything.
TEST(Win32UnnamedFilesHelper, Die) {
    const char* where = std::getenv("ARQ_UNNAMED_DIE");
    if (where == nullptr) GTEST_SKIP() << "run by Win32UnnamedFiles.NothingLeftWhenTheMakerDies";
    PlatDir* dir = PlatDirOpen(where);
    ASSERT_NE(dir, nullptr);
    PlatStream* made = PlatCreateUnnamedAt(dir);
    ASSERT_NE(made, nullptr);
    std::string half(1 << 20, 'x');
    ASSERT_EQ(PlatWrite(made, half.data(), half.size()), half.size());
    ASSERT_EQ(PlatSync(made), 0);
    TerminateProcess(GetCurrentProcess(), 7);
}

TEST_F(Win32UnnamedFiles, NothingLeftWhenTheMakerDies) {
    wchar_t program[MAX_PATH];
    ASSERT_NE(GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
    SetEnvironmentVariableW(L"ARQ_UNNAMED_DIE", dir_.wstring().c_str());
    std::wstring command =
        L"\"" + std::wstring(program) + L"\" --gtest_filter=Win32UnnamedFilesHelper.Die";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION helper{};
    ASSERT_NE(CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &helper),
              0);
    SetEnvironmentVariableW(L"ARQ_UNNAMED_DIE", nullptr);
    ASSERT_EQ(WaitForSingleObject(helper.hProcess, 60000), WAIT_OBJECT_0);
    DWORD status = 0;
    GetExitCodeProcess(helper.hProcess, &status);
    CloseHandle(helper.hThread);
    CloseHandle(helper.hProcess);
    ASSERT_EQ(status, 7u) << "the helper did not get as far as dying";
    EXPECT_EQ(FilesBelow(dir_), std::vector<std::string>{}) << "a half-written file was left";
}

}  // namespace
}  // namespace arq
