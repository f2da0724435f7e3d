// The Windows backend's name index under Wine: a stat through a directory
// handle says "no such name" without asking the system only for names no
// entry has had, so names in any case, short names, names the system trims
// and names made by others after the index was built are all still found,
// also while another process plants and swaps names in a loop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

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

void Make(const fs::path& file) {
    std::ofstream(file, std::ios::binary) << "x";
}

bool Found(PlatDir* dir, const char* name) {
    StatRecord record{};
    return PlatStatAt(dir, name, &record) == 0;
}

class Win32NameIndex : public win32test::ScratchDirectoryTest {
  protected:
    Win32NameIndex() : ScratchDirectoryTest("arqindex-") {}
};

// What the system finds, the index never hides: every spelling the system
// takes for an entry, and for a name that is not there, "no such name".
TEST_F(Win32NameIndex, FindsWhatTheSystemFinds) {
    Make(dir_ / "Alpha.txt");
    Make(dir_ / "A long name of a file.text");
    Make(dir_ / fs::u8path("\xC3\x9Cnic\xC3\xB6"
                           "de.txt"));  // Ünicöde.txt
    fs::create_directory(dir_ / "Sub");
    wchar_t shortName[MAX_PATH] = {};
    ASSERT_NE(GetShortPathNameW((dir_ / "A long name of a file.text").wstring().c_str(), shortName,
                                MAX_PATH),
              0u);
    std::string shortLeaf = fs::path(shortName).filename().string();
    ASSERT_NE(shortLeaf.find('~'), std::string::npos) << shortLeaf;

    PlatDir* dir = PlatDirOpen(Lib(dir_).c_str());
    ASSERT_NE(dir, nullptr);
    struct Case {
        std::string name;
        bool found;
    } cases[] = {
        {"MISSING.TXT", false},
        {"Alpha.txt", true},
        {"ALPHA.TXT", true},
        {"alpha.TXT", true},
        {"Alpha.txt.", true},  // the system trims the dot
        {"SUB", true},
        {shortLeaf, true},
        {"A LONG NAME OF A FILE.TEXT", true},
        {"\xC3\x9CNIC\xC3\x96"
         "DE.TXT",
         true},
        {"ALPHA2.TXT", false},
        {"ALPH", false},
    };
    for (const Case& c : cases) EXPECT_EQ(Found(dir, c.name.c_str()), c.found) << c.name;
    PlatDirClose(dir);
}

// Names made after the index was built, by this process outside the backend
// or through another handle, in another case, by a rename or as a directory:
// each is found at the next stat, after that same stat said it was not there.
TEST_F(Win32NameIndex, FindsNamesMadeByOthersAfterItWasBuilt) {
    PlatDir* dir = PlatDirOpen(Lib(dir_).c_str());
    PlatDir* other = PlatDirOpen(Lib(dir_).c_str());
    ASSERT_NE(dir, nullptr);
    ASSERT_NE(other, nullptr);
    struct Change {
        const char* name;  // as stat is asked
        void (*make)(const fs::path& dir, PlatDir* other);
    } changes[] = {
        {"LATE.TXT", [](const fs::path& d, PlatDir*) { Make(d / "late.txt"); }},
        {"MOVED.TXT",
         [](const fs::path& d, PlatDir*) {
             Make(d / "before.txt");
             MoveFileW((d / "before.txt").wstring().c_str(), (d / "Moved.Txt").wstring().c_str());
         }},
        {"NEWDIR", [](const fs::path& d, PlatDir*) { fs::create_directory(d / "NewDir"); }},
        {"HANDLE.TXT",
         [](const fs::path&, PlatDir* o) {
             bool exists = false;
             PlatClose(PlatCreateExclusiveAt(o, "handle.txt", &exists));
         }},
        {"AGAIN.TXT",
         [](const fs::path& d, PlatDir*) {
             Make(d / "again.txt");
             fs::remove(d / "again.txt");
             Make(d / "AGAIN.txt");
         }},
    };
    for (const Change& change : changes) {
        EXPECT_FALSE(Found(dir, change.name)) << change.name << " before it is made";
        change.make(dir_, other);
        EXPECT_TRUE(Found(dir, change.name)) << change.name << " once it is made";
    }
    PlatDirClose(other);
    PlatDirClose(dir);
}

constexpr int RACE_ROUNDS = 250;
constexpr DWORD RACE_WAIT_MS = 10000;

std::wstring EventName(const char* what, DWORD pid) {
    return L"Local\\arq-index-" + std::wstring(what, what + std::strlen(what)) + L"-" +
           std::to_wstring(pid);
}

// The planting half of the race, run by the race test in a process of its
// own (ARQ_INDEX_PLANT names the directory): in every round, when told to go,
// a new name in one case and the last one's name swapped to the other case.
TEST(Win32NameIndexHelper, Plant) {
    const char* where = std::getenv("ARQ_INDEX_PLANT");
    if (where == nullptr) GTEST_SKIP() << "run by Win32NameIndex.SeesPlantsOfAnotherProcess";
    DWORD parent = static_cast<DWORD>(std::strtoul(std::getenv("ARQ_INDEX_PARENT"), nullptr, 10));
    HANDLE go =
        OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, EventName("go", parent).c_str());
    HANDLE planted =
        OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, EventName("planted", parent).c_str());
    ASSERT_NE(go, nullptr);
    ASSERT_NE(planted, nullptr);
    fs::path dir = fs::u8path(where);
    for (int round = 0; round < RACE_ROUNDS; ++round) {
        ASSERT_EQ(WaitForSingleObject(go, RACE_WAIT_MS), WAIT_OBJECT_0) << round;
        char name[32];
        std::snprintf(name, sizeof name, round % 2 == 0 ? "p%04d.txt" : "P%04d.TXT", round);
        Make(dir / name);
        if (round > 0) {
            char last[32];
            std::snprintf(last, sizeof last, round % 2 == 0 ? "P%04d.TXT" : "p%04d.txt", round - 1);
            char swapped[32];
            std::snprintf(swapped, sizeof swapped, round % 2 == 0 ? "p%04d.txt" : "P%04d.TXT",
                          round - 1);
            fs::remove(dir / last);
            Make(dir / swapped);
        }
        SetEvent(planted);
    }
}

// Another process plants a name just after the index said it was not there,
// and swaps the last one's case, round after round, while this one makes and
// renames files of its own through the same handle: every planted name, and
// every swapped one, is found as soon as the planter says it is there.
TEST_F(Win32NameIndex, SeesPlantsOfAnotherProcess) {
    DWORD self = GetCurrentProcessId();
    HANDLE go = CreateEventW(nullptr, FALSE, FALSE, EventName("go", self).c_str());
    HANDLE planted = CreateEventW(nullptr, FALSE, FALSE, EventName("planted", self).c_str());
    ASSERT_NE(go, nullptr);
    ASSERT_NE(planted, nullptr);
    wchar_t program[MAX_PATH];
    ASSERT_NE(GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
    SetEnvironmentVariableW(L"ARQ_INDEX_PLANT", dir_.wstring().c_str());
    SetEnvironmentVariableW(L"ARQ_INDEX_PARENT", std::to_wstring(self).c_str());
    std::wstring command =
        L"\"" + std::wstring(program) + L"\" --gtest_filter=Win32NameIndexHelper.Plant";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION helper{};
    ASSERT_NE(CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &helper),
              0);
    SetEnvironmentVariableW(L"ARQ_INDEX_PLANT", nullptr);

    PlatDir* dir = PlatDirOpen(Lib(dir_).c_str());
    ASSERT_NE(dir, nullptr);
    int missed = 0;
    for (int round = 0; round < RACE_ROUNDS; ++round) {
        char name[32];
        std::snprintf(name, sizeof name, "P%04d.TXT", round);
        EXPECT_FALSE(Found(dir, name)) << name << " before it is planted";
        bool exists = false;
        char own[32];
        std::snprintf(own, sizeof own, "CX%05d.$$$", round);
        PlatStream* made = PlatCreateExclusiveAt(dir, own, &exists);
        ASSERT_NE(made, nullptr);
        PlatClose(made);
        SetEvent(go);
        ASSERT_EQ(WaitForSingleObject(planted, RACE_WAIT_MS), WAIT_OBJECT_0) << round;
        char ownFinal[32];
        std::snprintf(ownFinal, sizeof ownFinal, "OWN%04d.TXT", round);
        EXPECT_EQ(PlatRenameAt(dir, own, ownFinal), 0);
        if (!Found(dir, name)) ++missed;
        if (round > 0) {
            std::snprintf(name, sizeof name, "p%04d.TXT", round - 1);
            if (!Found(dir, name)) ++missed;
        }
        EXPECT_TRUE(Found(dir, ownFinal));
    }
    EXPECT_EQ(missed, 0) << "planted names the stat did not find";
    PlatDirClose(dir);
    EXPECT_EQ(WaitForSingleObject(helper.hProcess, RACE_WAIT_MS), WAIT_OBJECT_0);
    DWORD status = 1;
    GetExitCodeProcess(helper.hProcess, &status);
    EXPECT_EQ(status, 0u) << "the planter failed";
    CloseHandle(helper.hThread);
    CloseHandle(helper.hProcess);
    CloseHandle(go);
    CloseHandle(planted);
}

}  // namespace
}  // namespace arq
