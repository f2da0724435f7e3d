// The built launcher on real files: payloads packed through the library's
// session interface and attached with arq-sfx, runs with a chosen TEMP, and
// what a user sees afterwards: the messages, the exit status, the files left
// in TEMP, and the installer running on after the launcher has gone.
#include <arq.hpp>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "launcher/resource_texts.h"
#include "platform/testing/test_host.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using arq::testhost::Outcome;
using arq::testhost::WaitForFile;
using arq::testing::ReadFileBytes;
using arq::testing::TempDir;
using arq::testing::WriteFileBytes;

const std::string DIALOG_LINE = TEXT_PROGRESS_CAPTION ": " TEXT_PROGRESS_MESSAGE "\n";

std::string ErrorLine(const char* text) {
    return std::string("Setup Error: ") + text + "\n";
}

struct SourceFile {
    std::string name;  // stored name; '/' for directories
    std::string bytes;
    fs::perms mode;
    int64_t time;  // seconds since 1970
};

int64_t ModTime(const fs::path& file) {
    auto system = std::chrono::file_clock::to_sys(fs::last_write_time(file));
    return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

void SetModTime(const fs::path& file, int64_t seconds) {
    std::chrono::sys_seconds system{std::chrono::seconds{seconds}};
    fs::last_write_time(file, std::chrono::file_clock::from_sys(system));
}

fs::perms Mode(const fs::path& file) {
    return fs::status(file).permissions() & fs::perms::mask;
}

// Where the launcher keeps its instance lock: the user's runtime directory
// when it is theirs alone, else a private directory of theirs under /tmp.
fs::path InstanceLockPath() {
    std::string uid = std::to_string(arq::testhost::CurrentUser());
    fs::path runtime = "/run/user/" + uid;
    struct stat info;
    bool own = lstat(runtime.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
               info.st_uid == arq::testhost::CurrentUser() && (info.st_mode & 077) == 0;
    return (own ? runtime : fs::path("/tmp/meridox-setup-" + uid)) / "RIREVIVO.lock";
}

std::set<std::string> Names(const fs::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

std::string Installer() {
    return ReadFileBytes(ARQ_WAIT_INSTALLER);
}

// The sample-sized product: the test installer and 13 files with assorted
// modes and times.
std::vector<SourceFile> Product() {
    using P = fs::perms;
    const P normal = P::owner_read | P::owner_write | P::group_read | P::others_read;
    const P executable = normal | P::owner_exec | P::group_exec | P::others_exec;
    std::vector<SourceFile> files = {{"SETUP.EXE", Installer(), executable, 760000000}};
    const char* names[] = {"README.TXT",  "LICENSE.TXT",  "CHANGES.TXT", "FILES.LST", "FONTS.LST",
                           "KEYS.CFG",    "MERIDOX.HLP",  "MERIDOX.INI", "ORDER.TXT", "SAMPLE1.CRD",
                           "SAMPLE2.CAL", "TUTORIAL.TXT", "UNINST.INF"};
    const P modes[] = {normal, P::owner_read | P::owner_write, P::owner_read | P::group_read,
                       executable};
    int i = 0;
    for (const char* name : names) {
        std::string bytes;
        for (int line = 0; line <= i * 7; ++line)
            bytes += std::string(name) + " line " + std::to_string(line) + "\n";
        files.push_back({name, bytes, modes[i % 4], 700000000 + i * 86400});
        ++i;
    }
    return files;
}

class LauncherEndToEnd : public ::testing::Test {
  protected:
    TempDir dir;
    fs::path run = dir.path() / "run";
    fs::path marks = dir.path() / "marks";
    fs::path temp = dir.path() / "my temp;$(x)";

    void SetUp() override {
        fs::create_directories(run);
        fs::create_directories(marks);
        fs::create_directories(temp);
        for (const fs::path& d : {run, temp}) fs::permissions(d, fs::perms::owner_all);
        // Installers started by a test end at once unless the test wants one waiting.
        WriteFileBytes(marks / "RELEASE", "");
    }

    // Packs the files into a new archive through the library, as a packager's
    // tool does; names with a directory part are stored with it.
    fs::path Pack(const std::string& archiveName, const std::vector<SourceFile>& files) {
        fs::path source = dir.path() / ("source-" + archiveName);
        std::set<std::string> directories;
        for (const auto& file : files) {
            fs::path path = source / file.name;
            fs::create_directories(path.parent_path());
            WriteFileBytes(path, file.bytes);
            fs::permissions(path, file.mode);
            SetModTime(path, file.time);
            directories.insert(fs::path(file.name).parent_path().string());
        }
        fs::path archive = dir.path() / archiveName;
        std::string name = archive.string();
        fs::path previous = fs::current_path();
        fs::current_path(source);
        bool keepDirectories = directories.size() > 1 || !directories.begin()->empty();
        arq::ArqInit();
        int16_t result = arq::ArqOpen(name.data(), keepDirectories ? arq::ARQ_OPEN_RECURSE : 0);
        for (const auto& directory : directories) {
            std::string pattern = directory.empty() ? "*.*" : directory + "\\*.*";
            if (result == arq::ARQ_OK) result = arq::ArqAddFileJob(pattern.c_str());
        }
        if (result == arq::ARQ_OK) result = arq::ArqExecute();
        int16_t closed = arq::ArqClose();
        arq::ArqShutdown();
        fs::current_path(previous);
        EXPECT_EQ(result, arq::ARQ_OK);
        EXPECT_EQ(closed, arq::ARQ_OK);
        EXPECT_TRUE(fs::exists(archive)) << archive;
        return archive;
    }

    Outcome Tool(const std::vector<std::string>& arguments) {
        return arq::testhost::Run({ARQ_SFX,
                                   arguments,
                                   {},
                                   "",
                                   (dir.path() / "sfx.out").string(),
                                   (dir.path() / "sfx.err").string()});
    }

    fs::path Attach(const fs::path& archive, const std::string& output = "setup",
                    const std::string& launcher = ARQ_LAUNCHER, bool check = true) {
        fs::path result = dir.path() / output;
        std::vector<std::string> arguments = {archive.string(), "-o", result.string(), "--launcher",
                                              launcher};
        if (!check) arguments.push_back("--no-check");
        Outcome attached = Tool(arguments);
        EXPECT_EQ(attached.exitStatus, 0) << attached.errors;
        return result;
    }

    fs::path AttachBytes(const std::string& bytes) {
        fs::path payload = dir.path() / "RAW.ARQ";
        WriteFileBytes(payload, bytes);
        return Attach(payload, "setup", ARQ_LAUNCHER, false);
    }

    // TMPDIR names the usable TEMP of the test on every run: the launcher must
    // never fall back to it.
    Outcome Start(const fs::path& launcher, std::optional<std::string> tempValue) {
        return arq::testhost::Run({launcher.string(),
                                   {},
                                   {{"TEMP", tempValue},
                                    {"TMPDIR", temp.string()},
                                    {"WAIT_INSTALLER_MARKS", marks.string()}},
                                   dir.path().string(),
                                   (dir.path() / "setup.out").string(),
                                   (dir.path() / "setup.err").string()});
    }

    Outcome Start(const fs::path& launcher) { return Start(launcher, temp.string()); }

    // Lets a started installer run to its end before the directory goes away.
    void AwaitInstaller() { EXPECT_TRUE(WaitForFile(marks / "FINISHED")); }
};

// The whole job: the archive is written and unpacked into TEMP (a name with a
// blank, ';' and "$(x)"), every file keeps its bytes, time and mode, the
// archive is deleted, and SETUP.EXE from TEMP is started and still runs after
// the launcher has ended, without the launcher's instance lock.
TEST_F(LauncherEndToEnd, GoodRunUnpacksAndStartsTheInstaller) {
    std::vector<SourceFile> product = Product();
    fs::path launcher = Attach(Pack("PRODUCT.ARQ", product));
    fs::remove(marks / "RELEASE");

    Outcome outcome = Start(launcher);
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(outcome.errors, DIALOG_LINE);

    ASSERT_TRUE(WaitForFile(marks / "STARTED"));
    EXPECT_FALSE(fs::exists(marks / "FINISHED")) << "the installer waits for the test";
    int lock = arq::testhost::HoldLock(InstanceLockPath().string());
    EXPECT_GE(lock, 0) << "the running installer must not hold the launcher's lock";
    arq::testhost::ReleaseLock(lock);
    std::string started = ReadFileBytes(marks / "STARTED");
    EXPECT_EQ(started.substr(0, started.find('\n')), (temp / "SETUP.EXE").string());

    std::set<std::string> expected;
    unsigned mask = arq::testhost::CurrentUmask();
    for (const auto& file : product) {
        expected.insert(file.name);
        fs::path extracted = temp / file.name;
        EXPECT_EQ(ReadFileBytes(extracted), file.bytes) << file.name;
        EXPECT_EQ(ModTime(extracted), file.time) << file.name;
        EXPECT_EQ(Mode(extracted), file.mode & ~static_cast<fs::perms>(mask)) << file.name;
    }
    EXPECT_EQ(Names(temp), expected) << "MERIDOX.ARQ is gone, nothing else is left";

    WriteFileBytes(marks / "RELEASE", "");
    AwaitInstaller();
}

// While another copy holds the instance lock the launcher ends at once: no
// window, no message, nothing written; once the lock is free it runs.
TEST_F(LauncherEndToEnd, SecondInstanceEndsSilently) {
    fs::path launcher =
        Attach(Pack("PRODUCT.ARQ", {{"SETUP.EXE", Installer(), fs::perms::owner_all, 0}}));
    int lock = arq::testhost::HoldLock(InstanceLockPath().string());
    ASSERT_GE(lock, 0);
    Outcome second = Start(launcher);
    arq::testhost::ReleaseLock(lock);
    EXPECT_EQ(second.exitStatus, 0);
    EXPECT_EQ(second.errors, "");
    EXPECT_TRUE(Names(temp).empty());

    Outcome first = Start(launcher);
    EXPECT_EQ(first.exitStatus, 0);
    EXPECT_EQ(first.errors, DIALOG_LINE);
    AwaitInstaller();
}

// The lock is the user's, wherever the environment points: a second copy
// with another XDG_RUNTIME_DIR (or none) ends at once too, and the lock lives
// in a directory only the user may enter.
TEST_F(LauncherEndToEnd, InstanceLockIsKeyedByTheUserAlone) {
    fs::path launcher =
        Attach(Pack("PRODUCT.ARQ", {{"SETUP.EXE", Installer(), fs::perms::owner_all, 0}}));
    fs::path place = InstanceLockPath().parent_path();
    int lock = arq::testhost::HoldLock(InstanceLockPath().string());
    ASSERT_GE(lock, 0);
    for (std::optional<std::string> runtime :
         {std::optional<std::string>(run.string()), std::optional<std::string>(std::nullopt)}) {
        Outcome second = arq::testhost::Run({launcher.string(),
                                             {},
                                             {{"TEMP", temp.string()},
                                              {"XDG_RUNTIME_DIR", runtime},
                                              {"WAIT_INSTALLER_MARKS", marks.string()}},
                                             dir.path().string(),
                                             (dir.path() / "setup.out").string(),
                                             (dir.path() / "setup.err").string()});
        EXPECT_EQ(second.errors, "");
        EXPECT_TRUE(Names(temp).empty());
    }
    arq::testhost::ReleaseLock(lock);
    EXPECT_EQ(Mode(place) & fs::perms::all, fs::perms::owner_all);
}

// A TEMP that is missing, not a directory, or one that others could plant
// files in shows text 1 and writes nothing, not even into TMPDIR; an empty one
// ends silently.
TEST_F(LauncherEndToEnd, UnusableTempIsRefusedBeforeAnyWrite) {
    fs::path launcher = Attach(Pack("PRODUCT.ARQ", Product()));
    auto makeDirectory = [&](const char* name, fs::perms perms) {
        fs::path path = dir.path() / name;
        fs::create_directory(path);
        fs::permissions(path, perms);
        return path.string();
    };
    using P = fs::perms;
    std::string foreign = makeDirectory("foreign", P::owner_all);
    if (arq::testhost::CurrentUser() == 0)
        ASSERT_TRUE(arq::testhost::ChangeOwner(foreign, 65534, 65534));
    else
        foreign = "/";
    WriteFileBytes(dir.path() / "plain-file", "");
    struct Case {
        const char* what;
        std::optional<std::string> value;
        std::string errors;
        int status;
    };
    std::vector<Case> cases = {
        {"missing", std::nullopt, DIALOG_LINE + ErrorLine(TEXT_TEMP_NOT_SET), 1},
        {"empty", "", DIALOG_LINE, 0},
        {"group-writable", makeDirectory("group", P::owner_all | P::group_all),
         DIALOG_LINE + ErrorLine(TEXT_TEMP_NOT_SET), 1},
        {"shared like /tmp", makeDirectory("shared", P::all | P::sticky_bit),
         DIALOG_LINE + ErrorLine(TEXT_TEMP_NOT_SET), 1},
        {"another user's", foreign, DIALOG_LINE + ErrorLine(TEXT_TEMP_NOT_SET), 1},
        {"a file", (dir.path() / "plain-file").string(), DIALOG_LINE + ErrorLine(TEXT_TEMP_NOT_SET),
         1},
        {"missing directory", (dir.path() / "no-such-dir").string(),
         DIALOG_LINE + ErrorLine(TEXT_TEMP_NOT_SET), 1},
    };
    for (const auto& c : cases) {
        Outcome outcome = Start(launcher, c.value);
        EXPECT_EQ(outcome.errors, c.errors) << c.what;
        EXPECT_EQ(outcome.exitStatus, c.status) << c.what;
        if (c.value && fs::is_directory(*c.value) && *c.value != "/") {
            EXPECT_TRUE(Names(*c.value).empty()) << c.what;
        }
    }
    EXPECT_TRUE(Names(temp).empty());
    EXPECT_FALSE(fs::exists(marks / "STARTED"));
}

// The longest TEMP the archive path allows (241 characters) works whole; an
// existing private directory one character longer is refused with text 1.
TEST_F(LauncherEndToEnd, TempLengthLimit) {
    fs::path launcher = Attach(Pack("PRODUCT.ARQ", Product()));
    size_t room = 241 - dir.path().string().size() - 1;
    fs::path longest = dir.path() / std::string(room, 'D');
    fs::path tooLong = dir.path() / std::string(room + 1, 'D');
    ASSERT_EQ(longest.string().size(), 241u);
    for (const fs::path& d : {longest, tooLong}) {
        fs::create_directory(d);
        fs::permissions(d, fs::perms::owner_all);
    }
    Outcome refused = Start(launcher, tooLong.string());
    EXPECT_EQ(refused.errors, DIALOG_LINE + ErrorLine(TEXT_TEMP_NOT_SET));
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_TRUE(Names(tooLong).empty());

    Outcome outcome = Start(launcher, longest.string());
    EXPECT_EQ(outcome.errors, DIALOG_LINE);
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(Names(longest).size(), 14u);
    EXPECT_FALSE(fs::exists(longest / "MERIDOX.ARQ"));
    AwaitInstaller();
}

// A TEMP marked read-only cannot take the archive, also for root: text 4.
TEST_F(LauncherEndToEnd, ReadOnlyTempShowsText4) {
    fs::path launcher = Attach(Pack("PRODUCT.ARQ", Product()));
    fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_exec);
    Outcome outcome = Start(launcher);
    fs::permissions(temp, fs::perms::owner_all);
    EXPECT_EQ(outcome.errors, DIALOG_LINE + ErrorLine(TEXT_CREATE_FAILED));
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_TRUE(Names(temp).empty());
}

// A link or a directory already standing under the archive's name is never
// written through: text 4, and the link's target keeps its bytes.
TEST_F(LauncherEndToEnd, PlantedArchiveNameIsNotFollowed) {
    fs::path launcher = Attach(Pack("PRODUCT.ARQ", Product()));
    WriteFileBytes(dir.path() / "victim", "precious");
    fs::create_symlink(dir.path() / "victim", temp / "MERIDOX.ARQ");
    Outcome linked = Start(launcher);
    EXPECT_EQ(linked.errors, DIALOG_LINE + ErrorLine(TEXT_CREATE_FAILED));
    EXPECT_EQ(linked.exitStatus, 1);
    EXPECT_EQ(ReadFileBytes(dir.path() / "victim"), "precious");
    EXPECT_EQ(Names(temp), std::set<std::string>{"MERIDOX.ARQ"});

    fs::remove(temp / "MERIDOX.ARQ");
    fs::create_directory(temp / "MERIDOX.ARQ");
    Outcome directory = Start(launcher);
    EXPECT_EQ(directory.errors, DIALOG_LINE + ErrorLine(TEXT_CREATE_FAILED));
    EXPECT_EQ(directory.exitStatus, 1);
}

// A launcher that carries no payload shows its window and ends silently.
TEST_F(LauncherEndToEnd, LauncherWithoutPayloadDoesNothing) {
    Outcome outcome = Start(ARQ_LAUNCHER);
    EXPECT_EQ(outcome.errors, DIALOG_LINE);
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_TRUE(Names(temp).empty());
}

// A payload the library cannot unpack shows text 7 once and leaves the archive
// file in TEMP: the payload's bytes and the zeros that fill its last 256-byte unit.
TEST_F(LauncherEndToEnd, DamagedPayloadShowsText7AndKeepsTheArchive) {
    std::string junk(300, '\x7F');
    fs::path launcher = AttachBytes(junk);
    Outcome outcome = Start(launcher);
    EXPECT_EQ(outcome.errors, DIALOG_LINE + ErrorLine(TEXT_INSTALL_FAILED));
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(ReadFileBytes(temp / "MERIDOX.ARQ"), junk + std::string(212, '\0'));

    // A real archive with one damaged byte in its middle fails the same way.
    std::string archive = ReadFileBytes(Pack("PRODUCT.ARQ", Product()));
    archive[archive.size() / 2] = static_cast<char>(archive[archive.size() / 2] ^ 0x55);
    fs::remove(temp / "MERIDOX.ARQ");
    outcome = Start(AttachBytes(archive));
    EXPECT_EQ(outcome.errors, DIALOG_LINE + ErrorLine(TEXT_INSTALL_FAILED));
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_TRUE(fs::exists(temp / "MERIDOX.ARQ"));
    EXPECT_FALSE(fs::exists(marks / "STARTED"));
}

// When SETUP.EXE is missing, not executable or not a program, the files stay
// unpacked, the archive is deleted and text 8 is shown.
TEST_F(LauncherEndToEnd, InstallerThatCannotStartShowsText8) {
    using P = fs::perms;
    SourceFile readme = {"README.TXT", "read me\n", P::owner_read | P::owner_write, 800000000};
    struct Case {
        const char* what;
        std::vector<SourceFile> files;
    };
    std::vector<Case> cases = {
        {"missing", {readme}},
        {"not executable",
         {readme, {"SETUP.EXE", "#!/bin/sh\n", P::owner_read | P::owner_write, 0}}},
        {"not a program", {readme, {"SETUP.EXE", "MZ not for this system", P::owner_all, 0}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        fs::remove_all(temp);
        fs::create_directory(temp);
        fs::permissions(temp, P::owner_all);
        // arq-sfx refuses such payloads; the launcher must cope with them anyway.
        fs::path launcher =
            Attach(Pack("CASE" + std::to_string(n++) + ".ARQ", c.files), "setup", ARQ_LAUNCHER,
                   false);
        Outcome outcome = Start(launcher);
        EXPECT_EQ(outcome.errors, DIALOG_LINE + ErrorLine(TEXT_LAUNCH_FAILED)) << c.what;
        EXPECT_EQ(outcome.exitStatus, 1) << c.what;
        EXPECT_EQ(ReadFileBytes(temp / "README.TXT"), "read me\n") << c.what;
        EXPECT_FALSE(fs::exists(temp / "MERIDOX.ARQ")) << c.what;
    }
}

// An installer left in TEMP by an earlier setup is never started in place of
// this payload's: read-only, it is passed over and the run fails with text 7;
// with a payload that brings none, text 8 and nothing is started.
TEST_F(LauncherEndToEnd, StaleInstallerInTempIsNeverStarted) {
    using P = fs::perms;
    SourceFile readme = {"README.TXT", "read me\n", P::owner_read | P::owner_write, 0};
    std::string stale = "#!/bin/sh\necho stale > '" + (marks / "STALE").string() + "'\n";
    struct Case {
        const char* what;
        std::vector<SourceFile> files;
        P staleMode;
        std::string errors;
    };
    std::vector<Case> cases = {
        {"read-only, payload brings one",
         {readme, {"SETUP.EXE", Installer(), P::owner_all, 0}},
         P::owner_read | P::owner_exec,
         DIALOG_LINE + ErrorLine(TEXT_INSTALL_FAILED)},
        {"payload brings none",
         {readme},
         P::owner_all,
         DIALOG_LINE + ErrorLine(TEXT_LAUNCH_FAILED)},
    };
    int n = 0;
    for (const auto& c : cases) {
        fs::remove_all(temp);
        fs::create_directory(temp);
        fs::permissions(temp, P::owner_all);
        WriteFileBytes(temp / "setup.exe", stale);
        fs::permissions(temp / "setup.exe", c.staleMode);
        fs::path launcher = Attach(Pack("STALE" + std::to_string(n++) + ".ARQ", c.files),
                                   "setup", ARQ_LAUNCHER, false);
        Outcome outcome = Start(launcher);
        EXPECT_EQ(outcome.errors, c.errors) << c.what;
        EXPECT_EQ(outcome.exitStatus, 1) << c.what;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(fs::exists(marks / "STALE")) << c.what;
        EXPECT_FALSE(fs::exists(marks / "STARTED")) << c.what;
    }
}

// TEMP raced: a process exchanges TEMP with another directory again and
// again while the launcher runs. Each run writes its archive, unpacks it and
// starts the installer in the one directory it checked, so the SETUP.EXE
// planted in the other is never started. Where another user could rename
// TEMP's parent, TEMP is refused before anything is written (root only: the
// test hands the parent to another user).
TEST_F(LauncherEndToEnd, RacedTempNeverStartsAPlantedProgram) {
    if (arq::testhost::CurrentUser() != 0) GTEST_SKIP() << "needs root to hand out directories";
    using P = fs::perms;
    fs::path launcher = Attach(Pack("PRODUCT.ARQ", {{"SETUP.EXE", Installer(), P::owner_all, 0},
                                                    {"README.TXT", "ours\n", P::owner_read, 0}}));
    fs::path shared = dir.path() / "shared";
    fs::path ours = shared / "t";
    fs::path decoy = shared / "d";
    std::string planted = "#!/bin/sh\necho planted > '" + (marks / "PLANTED").string() + "'\n";
    long rounds = 0;
    int started = 0;
    for (int run = 0; run < 40; ++run) {
        fs::remove_all(shared);
        for (const fs::path& d : {shared, ours, decoy}) fs::create_directory(d);
        fs::permissions(ours, P::owner_all);
        fs::permissions(decoy, P::owner_all);
        WriteFileBytes(decoy / "SETUP.EXE", planted);
        fs::permissions(decoy / "SETUP.EXE", P::owner_all);
        fs::remove(marks / "STARTED");
        fs::remove(marks / "FINISHED");
        arq::testhost::Race race = arq::testhost::StartExchange(ours.string(), decoy.string());
        ASSERT_GE(race.pid, 0);
        Outcome outcome = Start(launcher, ours.string());
        rounds += arq::testhost::StopRace(race);
        if (outcome.errors == DIALOG_LINE) {
            ++started;
            AwaitInstaller();
        }
        EXPECT_FALSE(fs::exists(marks / "PLANTED")) << "run " << run << ": " << outcome.errors;
    }
    EXPECT_GE(rounds, 200);
    EXPECT_GT(started, 0) << "some runs must have gone through";

    fs::remove_all(shared);
    fs::create_directories(ours);
    fs::permissions(ours, P::owner_all);
    ASSERT_TRUE(arq::testhost::ChangeOwner(shared.string(), 65534, 65534));
    Outcome refused = Start(launcher, ours.string());
    EXPECT_EQ(refused.errors, DIALOG_LINE + ErrorLine(TEXT_TEMP_NOT_SET));
    EXPECT_TRUE(Names(ours).empty());
}

// Entries stored with directory names land directly in TEMP under their file
// names; no directory is made.
TEST_F(LauncherEndToEnd, StoredDirectoriesLandFlat) {
    using P = fs::perms;
    fs::path launcher = Attach(Pack("TREE.ARQ", {{"BIN/SETUP.EXE", Installer(), P::owner_all, 0},
                                                 {"DOCS/README.TXT", "docs\n", P::owner_read, 0},
                                                 {"DOCS/FAQ/FAQ.TXT", "faq\n", P::owner_read, 0}}));
    Outcome outcome = Start(launcher);
    EXPECT_EQ(outcome.errors, DIALOG_LINE);
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(Names(temp), (std::set<std::string>{"FAQ.TXT", "README.TXT", "SETUP.EXE"}));
    EXPECT_EQ(ReadFileBytes(temp / "FAQ.TXT"), "faq\n");
    AwaitInstaller();
}

// Attaching to a launcher that carries a payload replaces it: the result
// carries only the second archive.
TEST_F(LauncherEndToEnd, SecondAttachReplacesThePayload) {
    using P = fs::perms;
    fs::path first = Pack("FIRST.ARQ", {{"SETUP.EXE", Installer(), P::owner_all, 0},
                                        {"FIRST.TXT", "first\n", P::owner_read, 0}});
    fs::path second = Pack("SECOND.ARQ", {{"SETUP.EXE", Installer(), P::owner_all, 0},
                                          {"SECOND.TXT", "second\n", P::owner_read, 0}});
    fs::path once = Attach(first, "setup-once");
    fs::path twice = Attach(second, "setup-twice", once.string());
    EXPECT_EQ(fs::file_size(twice), fs::file_size(ARQ_LAUNCHER) + fs::file_size(second) + 16);
    Attach(second, "setup-twice", twice.string());  // in place, onto itself
    EXPECT_EQ(fs::file_size(twice), fs::file_size(ARQ_LAUNCHER) + fs::file_size(second) + 16);

    Outcome outcome = Start(twice);
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(Names(temp), (std::set<std::string>{"SECOND.TXT", "SETUP.EXE"}));
    AwaitInstaller();
}

// An archive file without an extension is attached under its own name; a
// name that finds no file still means the .arq beside it.
TEST_F(LauncherEndToEnd, AttachTakesAnArchiveWithoutExtension) {
    fs::path packed = Pack("PRODUCT.ARQ", {{"SETUP.EXE", Installer(), fs::perms::owner_all, 0},
                                           {"BARE.TXT", "bare\n", fs::perms::owner_read, 0}});
    fs::path bare = dir.path() / "mypack";
    fs::rename(packed, bare);
    fs::path launcher = Attach(bare, "setup-bare");
    EXPECT_EQ(fs::file_size(launcher), fs::file_size(ARQ_LAUNCHER) + fs::file_size(bare) + 16);
    fs::path other = dir.path() / "other.arq";
    fs::copy_file(bare, other);
    fs::path byDefault = Attach(dir.path() / "other", "setup-default");
    EXPECT_EQ(fs::file_size(byDefault), fs::file_size(launcher));
    Outcome outcome = Start(launcher);
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.errors;
    EXPECT_EQ(Names(temp), (std::set<std::string>{"BARE.TXT", "SETUP.EXE"}));
    AwaitInstaller();
}

// arq-sfx refuses what the library cannot read and writes no launcher then.
TEST_F(LauncherEndToEnd, AttachRefusesANonArchive) {
    WriteFileBytes(dir.path() / "NOTES.TXT", "not an archive at all");
    Outcome refused =
        Tool({(dir.path() / "NOTES.TXT").string(), "-o", (dir.path() / "setup").string()});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_NE(refused.errors.find("not an archive"), std::string::npos) << refused.errors;
    EXPECT_FALSE(fs::exists(dir.path() / "setup"));
    EXPECT_EQ(Tool({(dir.path() / "NOTES.TXT").string()}).exitStatus, 2) << "no -o";
}

// The demo launcher unpacks the sample product's 14 files, and its SETUP.EXE
// reports them from TEMP.
TEST_F(LauncherEndToEnd, DemoLauncherRunsTheSampleProduct) {
    Outcome outcome = Start(ARQ_DEMO_LAUNCHER);
    EXPECT_EQ(outcome.errors, DIALOG_LINE);
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(Names(temp).size(), 14u);
    EXPECT_TRUE(fs::exists(temp / "SETUP.EXE"));
    EXPECT_FALSE(fs::exists(temp / "MERIDOX.ARQ"));
    // The stub writes its report after the launcher has ended.
    std::string report;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (report.find("would copy") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        report = ReadFileBytes(dir.path() / "setup.out");
    }
    EXPECT_NE(report.find("started as " + (temp / "SETUP.EXE").string()), std::string::npos)
        << report;
    EXPECT_NE(report.find("14 files beside me"), std::string::npos) << report;
}

}  // namespace
