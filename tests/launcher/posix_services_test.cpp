// The POSIX window services on real files: file creation that never follows a
// planted name, deletion of files only, WinExec's codes and its exact,
// shell-free start of a program it does not wait for, the private-directory
// test behind the TEMP check, the launcher's own directory, string loading and
// the table of open handles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>  // setenv
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/test_host.h"
#include "platform/windows_services.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace arq::win16;
using arq::testhost::WaitForFile;
using arq::testing::ReadFileBytes;
using arq::testing::TempDir;

arq::win16::OfStruct FreshRecord() {
    OfStruct record = {};
    record.cBytes = sizeof record;
    return record;
}

fs::perms Permissions(const fs::path& file) {
    return fs::symlink_status(file).permissions() & fs::perms::mask;
}

// OF_CREATE makes a new file readable and writable by its owner only, in
// place of an old one (a hard link to another file included, which keeps its
// bytes), and writes reach it in order; no other name is left beside it.
TEST(PosixServices, CreateMakesOrTruncatesAPrivateFile) {
    TempDir dir;
    dir.Write("OLD.ARQ", "old contents");
    dir.Write("victim", "precious");
    fs::create_hard_link(dir.path() / "victim", dir.path() / "HARD.ARQ");
    for (const char* name : {"NEW.ARQ", "OLD.ARQ", "HARD.ARQ"}) {
        std::string path = (dir.path() / name).string();
        OfStruct record = FreshRecord();
        FileHandle file = OpenFile(path.c_str(), &record, WIN_OF_CREATE);
        ASSERT_GE(file, 0) << name;
        EXPECT_EQ(std::string(record.szPathName), path);
        EXPECT_EQ(_lwrite(file, "abc", 3), 3);
        EXPECT_EQ(_lwrite(file, "de", 2), 2);
        EXPECT_EQ(_lclose(file), 0);
        EXPECT_EQ(_lwrite(file, "x", 1), WIN_LFILE_ERROR) << "a closed handle takes no more";
        EXPECT_EQ(dir.Read(name), "abcde");
    }
    EXPECT_EQ(Permissions(dir.path() / "NEW.ARQ"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(dir.Read("victim"), "precious");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"HARD.ARQ", "NEW.ARQ", "OLD.ARQ", "victim"}));
}

size_t OpenDescriptors() {
    size_t count = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it)
        ++count;
    return count;
}

// The handle table holds sixteen open files: a seventeenth open is refused as
// "too many open files" and its descriptor closed, a closed slot is free for
// the next open, and a handle works only while it is open.
TEST(PosixServices, HandleTableHoldsSixteenAndRecyclesClosedSlots) {
    TempDir dir;
    size_t descriptorsBefore = OpenDescriptors();
    auto create = [&](int n, OfStruct* record) {
        std::string path = (dir.path() / ("F" + std::to_string(n) + ".ARQ")).string();
        return OpenFile(path.c_str(), record, WIN_OF_CREATE);
    };
    std::vector<FileHandle> open;
    for (int n = 0; n < 16; ++n) {
        OfStruct record = FreshRecord();
        FileHandle file = create(n, &record);
        ASSERT_GE(file, 0) << n;
        open.push_back(file);
    }
    std::vector<FileHandle> distinct = open;
    std::sort(distinct.begin(), distinct.end());
    EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());
    OfStruct refused = FreshRecord();
    EXPECT_EQ(create(16, &refused), WIN_HFILE_ERROR);
    EXPECT_EQ(refused.nErrCode, 4);
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore + 16) << "the refused file is closed";

    ASSERT_EQ(_lclose(open[5]), 0);
    EXPECT_EQ(_lclose(open[5]), WIN_HFILE_ERROR) << "closed twice";
    char byte = 0;
    EXPECT_EQ(_lread(open[5], &byte, 1), WIN_LFILE_ERROR);
    OfStruct record = FreshRecord();
    FileHandle reused = create(17, &record);
    EXPECT_EQ(reused, open[5]);
    EXPECT_EQ(_lwrite(reused, "xyz", 3), 3);
    EXPECT_EQ(_lread(reused, &byte, 1), 0) << "at the end of what was written";
    for (FileHandle file : open) EXPECT_EQ(_lclose(file), 0);
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
    EXPECT_EQ(dir.Read("F17.ARQ"), "xyz");
}

// A symbolic link (to a file or dangling), a directory or a FIFO planted under
// the archive's name is refused and left as it was; no link is followed.
TEST(PosixServices, CreateRefusesWhatIsNotAPlainFile) {
    TempDir dir;
    dir.Write("victim", "precious");
    fs::create_symlink(dir.path() / "victim", dir.path() / "LINK.ARQ");
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "DANGLING.ARQ");
    fs::create_directory(dir.path() / "DIR.ARQ");
    ASSERT_TRUE(arq::testhost::MakeFifo((dir.path() / "FIFO.ARQ").string()));
    for (const char* name : {"LINK.ARQ", "DANGLING.ARQ", "DIR.ARQ", "FIFO.ARQ"}) {
        OfStruct record = FreshRecord();
        EXPECT_EQ(OpenFile((dir.path() / name).c_str(), &record, WIN_OF_CREATE), WIN_HFILE_ERROR)
            << name;
        EXPECT_NE(record.nErrCode, 0) << name;
    }
    EXPECT_EQ(dir.Read("victim"), "precious");
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
}

// OF_CREATE refuses a file marked read-only and any file in a directory
// marked read-only, whoever runs it (root included), and changes neither.
TEST(PosixServices, CreateRespectsReadOnlyMarks) {
    TempDir dir;
    dir.Write("KEPT.ARQ", "kept");
    fs::permissions(dir.path() / "KEPT.ARQ", fs::perms::owner_read);
    fs::create_directory(dir.path() / "locked");
    fs::permissions(dir.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    for (const char* name : {"KEPT.ARQ", "locked/NEW.ARQ"}) {
        OfStruct record = FreshRecord();
        EXPECT_EQ(OpenFile((dir.path() / name).c_str(), &record, WIN_OF_CREATE), WIN_HFILE_ERROR)
            << name;
        EXPECT_EQ(record.nErrCode, 5) << name;
    }
    EXPECT_EQ(dir.Read("KEPT.ARQ"), "kept");
    EXPECT_FALSE(fs::exists(dir.path() / "locked" / "NEW.ARQ"));
    fs::permissions(dir.path() / "locked", fs::perms::owner_all);
}

// OF_DELETE removes a file however its name is cased (the library hands back
// upper-cased paths), removes a link but not its target, and never a directory.
TEST(PosixServices, DeleteRemovesFilesOnly) {
    TempDir dir;
    fs::create_directory(dir.path() / "sub");
    dir.Write("sub/meridox.arq", "x");
    dir.Write("victim", "precious");
    fs::create_symlink(dir.path() / "victim", dir.path() / "LINK");
    fs::create_directory(dir.path() / "KEEP");

    OfStruct record = FreshRecord();
    std::string upper = dir.path().string() + "\\SUB\\MERIDOX.ARQ";
    EXPECT_GE(OpenFile(upper.c_str(), &record, WIN_OF_DELETE), 0);
    EXPECT_FALSE(fs::exists(dir.path() / "sub" / "meridox.arq"));

    EXPECT_GE(OpenFile((dir.path() / "LINK").c_str(), &record, WIN_OF_DELETE), 0);
    EXPECT_FALSE(fs::is_symlink(dir.path() / "LINK"));
    EXPECT_EQ(dir.Read("victim"), "precious");

    EXPECT_EQ(OpenFile((dir.path() / "KEEP").c_str(), &record, WIN_OF_DELETE), WIN_HFILE_ERROR);
    EXPECT_TRUE(fs::is_directory(dir.path() / "KEEP"));
    EXPECT_EQ(OpenFile((dir.path() / "MISSING").c_str(), &record, WIN_OF_DELETE), WIN_HFILE_ERROR);
    EXPECT_EQ(record.nErrCode, 2);
}

// WinExec's failures carry the Windows meanings a caller tests for.
TEST(PosixServices, WinExecFailuresHaveWindowsCodes) {
    TempDir dir;
    dir.Write("PLAIN.EXE", "#!/bin/sh\nexit 0\n");  // not executable
    dir.Write("JUNK.EXE", "\x01\x02\x03\x04 not a program");
    fs::permissions(dir.path() / "JUNK.EXE", fs::perms::owner_all);
    fs::create_directory(dir.path() / "DIR.EXE");
    struct Case {
        std::string path;
        uint16_t code;
    };
    for (const auto& c : std::vector<Case>{{(dir.path() / "MISSING.EXE").string(), 2},
                                           {(dir.path() / "PLAIN.EXE").string(), 5},
                                           {(dir.path() / "DIR.EXE").string(), 5},
                                           {(dir.path() / "JUNK.EXE").string(), 11}}) {
        EXPECT_EQ(WinExec(c.path.c_str(), WIN_SW_SHOWNORMAL), c.code) << c.path;
    }
}

// WinExec runs the whole path as one program name (blanks, ';' and "$(x)"
// included, no shell), and returns while the program still runs.
TEST(PosixServices, WinExecStartsTheExactPathAndDoesNotWait) {
    TempDir dir;
    fs::path home = dir.path() / "a b;$(x)";
    fs::path marks = dir.path() / "marks";
    fs::create_directories(home);
    fs::create_directories(marks);
    fs::copy_file(ARQ_WAIT_INSTALLER, home / "SETUP.EXE");
    ASSERT_EQ(setenv("WAIT_INSTALLER_MARKS", marks.c_str(), 1), 0);

    std::string command = home.string() + "\\SETUP.EXE";
    EXPECT_GE(WinExec(command.c_str(), WIN_SW_SHOWNORMAL), 32);
    ASSERT_TRUE(WaitForFile(marks / "STARTED"));
    EXPECT_FALSE(fs::exists(marks / "FINISHED")) << "the program waits for the test";
    std::string started = ReadFileBytes(marks / "STARTED");
    EXPECT_EQ(started.substr(0, started.find('\n')), (home / "SETUP.EXE").string());
    // Its file, its working directory, its parent; no arguments after them.
    EXPECT_EQ(std::count(started.begin(), started.end(), '\n'), 3) << started;
    arq::testing::WriteFileBytes(marks / "RELEASE", "");
    EXPECT_TRUE(WaitForFile(marks / "FINISHED"));
    unsetenv("WAIT_INSTALLER_MARKS");
}

// Only a directory of the user that neither group nor others may write is
// private; a shared /tmp-like directory, a file or a missing name is not.
TEST(PosixServices, PrivateDirectoryTable) {
    TempDir dir;
    struct Case {
        const char* name;
        fs::perms perms;
        bool isPrivate;
    };
    using P = fs::perms;
    std::vector<Case> cases = {
        {"owner only", P::owner_all, true},
        {"group reads", P::owner_all | P::group_read | P::group_exec, true},
        {"read only", P::owner_read | P::owner_exec, true},
        {"group writes", P::owner_all | P::group_all, false},
        {"others write", P::owner_all | P::others_write | P::others_exec, false},
        {"shared sticky", P::all | P::sticky_bit, false},
    };
    for (const auto& c : cases) {
        fs::path path = dir.path() / c.name;
        fs::create_directory(path);
        fs::permissions(path, c.perms);
        EXPECT_EQ(UsePrivateTempDirectory(path.c_str()), c.isPrivate) << c.name;
    }
    dir.Write("file", "");
    EXPECT_FALSE(UsePrivateTempDirectory((dir.path() / "file").c_str()));
    EXPECT_FALSE(UsePrivateTempDirectory((dir.path() / "missing").c_str()));
    EXPECT_FALSE(UsePrivateTempDirectory(""));
    fs::create_directory_symlink(dir.path() / "owner only", dir.path() / "link");
    EXPECT_TRUE(UsePrivateTempDirectory((dir.path() / "link").c_str())) << "the user's own link";
    // Another user's link to a private directory of ours: /proc/self (root's)
    // for a plain user, a link handed to another user when we are root.
    std::string foreignLink = "/proc/self";
    if (arq::testhost::CurrentUser() == 0) {
        fs::create_directory_symlink(dir.path() / "owner only", dir.path() / "given");
        ASSERT_TRUE(arq::testhost::ChangeLinkOwner((dir.path() / "given").string(), 65534, 65534));
        foreignLink = (dir.path() / "given").string();
    }
    EXPECT_FALSE(UsePrivateTempDirectory(foreignLink.c_str())) << "another user's link";

    fs::path foreign = dir.path() / "foreign";
    if (arq::testhost::CurrentUser() == 0) {
        fs::create_directory(foreign);
        fs::permissions(foreign, P::owner_all);
        ASSERT_TRUE(arq::testhost::ChangeOwner(foreign.string(), 65534, 65534));
    } else {
        foreign = "/";
    }
    EXPECT_FALSE(UsePrivateTempDirectory(foreign.c_str())) << "a directory of another user";
}

// The launcher's own directory: made in a shared base (0700, the user's,
// empty), and removed with everything in it, a read-only subdirectory
// included; a link in it is removed itself, never followed. One at a time.
TEST(PosixServices, PrivateDirectoryIsMadeAndRemovedByHandle) {
    TempDir dir;
    fs::path base = dir.path() / "shared";
    fs::create_directory(base);
    fs::permissions(base, fs::perms::all | fs::perms::sticky_bit);
    dir.Write("outside/kept.txt", "outside");
    char path[256];
    ASSERT_TRUE(MakePrivateDirectory(base.c_str(), path, sizeof path));
    fs::path made = path;
    EXPECT_EQ(made.parent_path(), base);
    EXPECT_EQ(Permissions(made), fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(made));
    char second[256];
    EXPECT_FALSE(MakePrivateDirectory(base.c_str(), second, sizeof second)) << "one at a time";

    arq::testing::WriteFileBytes(made / "SETUP.EXE", "x");
    fs::create_directories(made / "sub" / "deeper");
    arq::testing::WriteFileBytes(made / "sub" / "deeper" / "file", "y");
    fs::create_directory_symlink(dir.path() / "outside", made / "sub" / "link");
    fs::permissions(made / "sub", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_TRUE(RemovePrivateDirectory());
    EXPECT_FALSE(fs::exists(made));
    EXPECT_TRUE(fs::is_empty(base));
    EXPECT_EQ(ReadFileBytes(dir.path() / "outside" / "kept.txt"), "outside");
    EXPECT_FALSE(RemovePrivateDirectory()) << "nothing left to remove";

    EXPECT_FALSE(MakePrivateDirectory((dir.path() / "missing").c_str(), path, sizeof path));
    char tiny[8];
    EXPECT_FALSE(MakePrivateDirectory(base.c_str(), tiny, sizeof tiny)) << "path does not fit";
    EXPECT_TRUE(fs::is_empty(base));
}

// The dialog stand-in is sized from its template's dialog units on a 640 x 480
// screen, keeps its size when moved, prints its caption and text once however
// often it is shown, and a stop box prints "Setup Error: " and its text and
// makes the exit status 1.
TEST(PosixServices, DialogAndMessageBoxStandIns) {
    TempDir dir;
    static const DialogItemTemplate items[] = {{1000, 0x50020001, 5, 8, 114, 12, "Working..."}};
    static const DialogTemplate dialogs[] = {
        {101, 0x80C000C0, 0, 0, 122, 27, "Caption", 8, "MS Sans Serif", items, 1}};
    static const ProgramResources resources = {"TESTPROG", dialogs, 1, nullptr, 0};
    ProgramStart start = {};
    StartProgram(&resources, &start);
    EXPECT_EQ(GetSystemMetrics(WIN_SM_CXSCREEN), 640);
    EXPECT_EQ(GetSystemMetrics(WIN_SM_CYSCREEN), 480);
    EXPECT_EQ(CreateModelessDialog(start.instance, 999, nullptr, nullptr), nullptr);
    WindowHandle window = CreateModelessDialog(start.instance, 101, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    WinRect rect;
    GetWindowRect(window, &rect);
    // 122 x 27 units at 6 x 13 pixels per 4 x 8 units, a 4-pixel frame, an 18-pixel caption.
    EXPECT_EQ((std::vector<int>{rect.left, rect.top, rect.right, rect.bottom}),
              (std::vector<int>{0, 0, 191, 69}));
    SetWindowPos(window, nullptr, 224, 205, 0, 0, WIN_SWP_NOSIZE | WIN_SWP_NOZORDER);
    GetWindowRect(window, &rect);
    EXPECT_EQ((std::vector<int>{rect.left, rect.top, rect.right, rect.bottom}),
              (std::vector<int>{224, 205, 415, 274}));

    ::testing::internal::CaptureStderr();
    ShowWindow(window, WIN_SW_SHOWNORMAL);
    ShowWindow(window, WIN_SW_SHOWNORMAL);
    EXPECT_EQ(FinishProgram(0), 0) << "no stop box yet";
    ShowMessageBox(nullptr, "It failed.", "Setup Error", WIN_MB_ICONHAND);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Caption: Working...\nSetup Error: It failed.\n");
    EXPECT_EQ(FinishProgram(0), 1);
    EXPECT_EQ(DestroyWindow(window), WIN_TRUE);
    EXPECT_EQ(DestroyWindow(window), WIN_FALSE) << "a destroyed window is gone";
}

// LoadString copies a string whole, cuts one longer than the buffer, and
// answers 0 for an id the table does not hold.
TEST(PosixServices, LoadStringCutsToTheBuffer) {
    TempDir dir;
    static const StringResource strings[] = {{1, "Setup"}, {2, "0123456789"}};
    static const ProgramResources resources = {"TESTPROG", nullptr, 0, strings, 2};
    ProgramStart start = {};
    StartProgram(&resources, &start);
    EXPECT_EQ(start.previous, nullptr);
    char buffer[8];
    EXPECT_EQ(LoadStringResource(start.instance, 1, buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "Setup");
    EXPECT_EQ(LoadStringResource(start.instance, 2, buffer, sizeof buffer), 7);
    EXPECT_STREQ(buffer, "0123456");
    EXPECT_EQ(LoadStringResource(start.instance, 3, buffer, sizeof buffer), 0);
}

}  // namespace
