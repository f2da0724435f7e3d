// The built launcher on real files: payloads packed through the library's
// session interface and attached with arq-sfx, runs with a chosen TEMP, and
// what a user sees afterwards: the messages, the exit status, the files left
// in TEMP, and the installer running on after the launcher has gone.
#include <arq.hpp>
#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "launcher/resource_ids.h"
#include "launcher/resource_texts.h"
#include "platform/payload_format.h"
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

// Another user at work in a directory others may write without the sticky
// bit: a helper process that watches it for the launcher's new private
// directory and exchanges each one it sees with a link to a decoy, and back,
// again and again, until StopSwapper ends it and answers how many exchanges
// it made.
volatile sig_atomic_t swapperStopped = 0;

void StopSwapping(int) {
    swapperStopped = 1;
}

void Linger() {
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(30);
    while (std::chrono::steady_clock::now() < until) {
    }
}

arq::testhost::Race StartSwapper(const fs::path& shared, const fs::path& decoy) {
    int report[2];
    if (pipe(report) != 0) return {-1, -1};
    pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        signal(SIGTERM, StopSwapping);
        int fd = open(shared.c_str(), O_RDONLY | O_DIRECTORY);
        long rounds = 0;
        while (swapperStopped == 0 && fd >= 0) {
            DIR* listing = fdopendir(dup(fd));
            if (listing == nullptr) break;
            rewinddir(listing);
            while (const dirent* entry = readdir(listing)) {
                if (std::strncmp(entry->d_name, "meridox-", 8) != 0 || entry->d_type != DT_DIR)
                    continue;
                // A directory left under the bait's name by an earlier run moves aside.
                if (unlinkat(fd, "bait", 0) != 0 && errno != ENOENT)
                    renameat(fd, "bait", fd, ("left-" + std::to_string(rounds)).c_str());
                if (symlinkat(decoy.c_str(), fd, "bait") != 0) continue;
                if (renameat2(fd, "bait", fd, entry->d_name, RENAME_EXCHANGE) != 0) continue;
                ++rounds;
                Linger();
                renameat2(fd, "bait", fd, entry->d_name, RENAME_EXCHANGE);
                Linger();
            }
            closedir(listing);
        }
        ssize_t ignored = write(report[1], &rounds, sizeof rounds);
        (void)ignored;
        _exit(0);
    }
    close(report[1]);
    if (child < 0) {
        close(report[0]);
        return {-1, -1};
    }
    return {child, report[0]};
}

long StopSwapper(arq::testhost::Race race) {
    kill(race.pid, SIGTERM);
    long rounds = -1;
    ssize_t got = read(race.report, &rounds, sizeof rounds);
    close(race.report);
    waitpid(race.pid, nullptr, 0);
    return got == sizeof rounds ? rounds : -1;
}

class LauncherEndToEnd : public ::testing::Test {
  protected:
    TempDir dir;
    fs::path run = dir.path() / "run";
    fs::path marks = dir.path() / "marks";
    fs::path temp = dir.path() / "my temp;$(x)";
    // TMPDIR of every run: shared like /tmp, where a launcher without TEMP
    // makes its private directory.
    fs::path tmpdir = dir.path() / "shared tmp";

    void SetUp() override {
        fs::create_directories(run);
        fs::create_directories(marks);
        fs::create_directories(temp);
        fs::create_directories(tmpdir);
        for (const fs::path& d : {run, temp}) fs::permissions(d, fs::perms::owner_all);
        fs::permissions(tmpdir, fs::perms::all | fs::perms::sticky_bit);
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

    // Runs the launcher with arguments; TEMP is tempValue (nullopt: unset),
    // TMPDIR the shared directory, and more variables as given.
    Outcome Launch(const fs::path& launcher, std::optional<std::string> tempValue,
                   const std::vector<std::string>& arguments = {},
                   std::vector<std::pair<std::string, std::optional<std::string>>> more = {}) {
        // Later changes win: the caller's come last.
        more.insert(more.begin(), {{"TEMP", tempValue},
                                   {"TMPDIR", tmpdir.string()},
                                   {"WAIT_INSTALLER_MARKS", marks.string()}});
        return arq::testhost::Run({launcher.string(), arguments, more, dir.path().string(),
                                   (dir.path() / "setup.out").string(),
                                   (dir.path() / "setup.err").string()});
    }

    Outcome Start(const fs::path& launcher, std::optional<std::string> tempValue) {
        return Launch(launcher, tempValue);
    }

    Outcome Start(const fs::path& launcher) { return Start(launcher, temp.string()); }

    // The lines the test installer noted: its file, its working directory,
    // its parent's process id, then its arguments.
    std::vector<std::string> StartedLines() {
        std::vector<std::string> lines;
        std::string text = ReadFileBytes(marks / "STARTED");
        for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(text.substr(at, end - at));
        return lines;
    }

    // Lets a started installer run to its end before the directory goes away.
    void AwaitInstaller() { EXPECT_TRUE(WaitForFile(marks / "FINISHED")); }
};

// The whole job: the archive is written and unpacked into TEMP (a name with a
// blank, ';' and "$(x)"), every file keeps its bytes, time and mode, the
// archive is deleted, and SETUP.EXE from TEMP is started in TEMP and waited
// for; the files stay in the TEMP the user set.
TEST_F(LauncherEndToEnd, GoodRunUnpacksAndStartsTheInstaller) {
    std::vector<SourceFile> product = Product();
    fs::path launcher = Attach(Pack("PRODUCT.ARQ", product));

    Outcome outcome = Start(launcher);
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(outcome.errors, DIALOG_LINE);
    EXPECT_TRUE(fs::exists(marks / "FINISHED")) << "the launcher waits for the installer";
    std::vector<std::string> started = StartedLines();
    ASSERT_EQ(started.size(), 3u) << "no arguments";
    EXPECT_EQ(started[0], (temp / "SETUP.EXE").string());
    EXPECT_EQ(fs::path(started[1]), temp);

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
    EXPECT_TRUE(Names(tmpdir).empty());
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

// A TEMP that is set but not a directory, or one that others could plant
// files in, shows text 1 and writes nothing, not even into TMPDIR.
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
    EXPECT_TRUE(Names(tmpdir).empty());
    EXPECT_FALSE(fs::exists(marks / "STARTED"));
}

// The longest TEMP the archive path allows (241 characters) works whole; an
// existing private directory one character longer is refused with text 1.
// Characters, not bytes: a TEMP of accented letters may be as long (in
// components of at most 100 characters, which the file system's 255 bytes
// take).
TEST_F(LauncherEndToEnd, TempLengthLimit) {
    fs::path launcher = Attach(Pack("PRODUCT.ARQ", Product()));
    const std::string base = dir.path().string();
    // base, then components of letter up to characters in all.
    auto directory = [&base](const std::string& letter, size_t characters) {
        std::string path = base;
        size_t length = base.size();
        while (length < characters) {
            size_t part = std::min<size_t>(100, characters - length - 1);
            path += "/";
            for (size_t i = 0; i < part; ++i) path += letter;
            length += part + 1;
        }
        return fs::path(path);
    };
    for (const std::string letter : {"D", "\u00e9"}) {
        SCOPED_TRACE(letter);
        fs::path longest = directory(letter, 241);
        fs::path tooLong = directory(letter, 242);
        for (const fs::path& d : {longest, tooLong}) {
            fs::create_directories(d);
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

// A launcher that carries no payload shows its window and ends silently,
// with TEMP or without; the options that read a payload say there is none.
TEST_F(LauncherEndToEnd, LauncherWithoutPayloadDoesNothing) {
    for (std::optional<std::string> value :
         {std::optional<std::string>(temp.string()), std::optional<std::string>(std::nullopt)}) {
        Outcome outcome = Start(ARQ_LAUNCHER, value);
        EXPECT_EQ(outcome.errors, DIALOG_LINE);
        EXPECT_EQ(outcome.exitStatus, 0);
    }
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"--list"}, {"--check"}, {"--info"}, {"--extract", (dir.path() / "out").string()}}) {
        Outcome outcome = Launch(ARQ_LAUNCHER, std::nullopt, arguments);
        EXPECT_EQ(outcome.errors, "Setup Error: This setup file carries no files.\n")
            << arguments[0];
        EXPECT_EQ(outcome.exitStatus, 1) << arguments[0];
    }
    EXPECT_TRUE(Names(temp).empty());
    EXPECT_TRUE(Names(tmpdir).empty());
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
        fs::path launcher = Attach(Pack("CASE" + std::to_string(n++) + ".ARQ", c.files), "setup",
                                   ARQ_LAUNCHER, false);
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
        fs::path launcher = Attach(Pack("STALE" + std::to_string(n++) + ".ARQ", c.files), "setup",
                                   ARQ_LAUNCHER, false);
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

// SETUP.EXE as a compiled program and as a "#!/bin/sh" script: each gets
// the arguments after "--" (and those that are not the launcher's options)
// unchanged, starts in the directory it was unpacked into, and its exit
// status is the launcher's.
TEST_F(LauncherEndToEnd, InstallerGetsTheArgumentsAndGivesItsStatus) {
    using P = fs::perms;
    std::string script =
        "#!/bin/sh\n"
        "{ printf '%s\\n' \"$0\" \"$(pwd)\" \"$PPID\"; for a in \"$@\"; do printf '%s\\n' \"$a\";"
        " done; } > \"$WAIT_INSTALLER_MARKS/STARTED\"\n"
        "exit 3\n";
    struct Case {
        const char* what;
        std::string installer;
        std::vector<std::string> arguments;
        std::vector<std::string> expected;
        std::string errors;
    };
    std::vector<Case> cases = {
        {"compiled", Installer(), {"--", "a", "b c"}, {"a", "b c"}, DIALOG_LINE},
        {"script", script, {"--", "a", "b c"}, {"a", "b c"}, DIALOG_LINE},
        {"script, options mixed in",
         script,
         {"--quiet", "--prefix=/opt/x", "--", "--help", ""},
         {"--prefix=/opt/x", "--help", ""},
         ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        fs::remove(marks / "STARTED");
        fs::path launcher = Attach(Pack("ARGS" + std::to_string(n) + ".ARQ",
                                        {{"SETUP.EXE", c.installer, P::owner_all, 0}}),
                                   "setup-args" + std::to_string(n));
        ++n;
        Outcome outcome =
            Launch(launcher, temp.string(), c.arguments, {{"WAIT_INSTALLER_STATUS", "3"}});
        EXPECT_EQ(outcome.exitStatus, 3) << c.what;
        EXPECT_EQ(outcome.errors, c.errors) << c.what;
        std::vector<std::string> lines = StartedLines();
        ASSERT_GE(lines.size(), 3u) << c.what;
        EXPECT_EQ(fs::path(lines[1]), temp) << c.what;
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()), c.expected) << c.what;
    }
}

// Without TEMP (unset or empty) the files go to a new private directory in
// TMPDIR, or in /tmp without TMPDIR; it is the installer's working directory
// and is gone when the launcher ends, unless --keep keeps it (0700, every
// file in it, named on the terminal).
TEST_F(LauncherEndToEnd, WithoutTempAPrivateDirectoryIsMadeAndRemoved) {
    fs::path launcher = Attach(Pack("PRODUCT.ARQ", Product()));
    struct Case {
        const char* what;
        std::optional<std::string> temp;
        std::optional<std::string> tmpdir;
        bool keep;
    };
    std::vector<Case> cases = {
        {"TEMP unset", std::nullopt, tmpdir.string(), false},
        {"TEMP empty", "", tmpdir.string(), false},
        {"TEMP and TMPDIR unset", std::nullopt, std::nullopt, false},
        {"--keep", std::nullopt, tmpdir.string(), true},
    };
    for (const auto& c : cases) {
        fs::remove(marks / "STARTED");
        std::vector<std::string> arguments;
        if (c.keep) arguments.push_back("--keep");
        Outcome outcome = Launch(launcher, c.temp, arguments, {{"TMPDIR", c.tmpdir}});
        EXPECT_EQ(outcome.exitStatus, 0) << c.what << ": " << outcome.errors;
        std::vector<std::string> lines = StartedLines();
        ASSERT_GE(lines.size(), 2u) << c.what;
        fs::path used = lines[1];
        EXPECT_EQ(used.parent_path(), fs::path(c.tmpdir.value_or("/tmp"))) << c.what;
        EXPECT_EQ(fs::path(lines[0]), used / "SETUP.EXE") << c.what;
        EXPECT_TRUE(Names(temp).empty()) << c.what;
        if (c.keep) {
            EXPECT_EQ(outcome.errors, DIALOG_LINE + "Setup files kept in " + used.string() + "\n");
            EXPECT_EQ(Mode(used), fs::perms::owner_all);
            EXPECT_EQ(Names(used).size(), 14u);
            fs::remove_all(used);
        } else {
            EXPECT_EQ(outcome.errors, DIALOG_LINE) << c.what;
            EXPECT_FALSE(fs::exists(used)) << c.what << ": " << used;
        }
        EXPECT_TRUE(Names(tmpdir).empty()) << c.what;
    }
}

// A signal another process sends the waiting launcher reaches the installer;
// the installer's end by that signal is the launcher's status, 128 + 15, and
// the private directory is removed all the same.
TEST_F(LauncherEndToEnd, SignalToTheLauncherReachesTheInstaller) {
    std::string script =
        "#!/bin/sh\n"
        "pwd > \"$WAIT_INSTALLER_MARKS/STARTED\"\n"
        "kill -TERM $PPID\n"
        "sleep 5\n"
        "exit 0\n";
    fs::path launcher =
        Attach(Pack("SIGNAL.ARQ", {{"SETUP.EXE", script, fs::perms::owner_all, 0}}));
    Outcome outcome = Launch(launcher, std::nullopt);
    EXPECT_EQ(outcome.exitStatus, 128 + 15) << outcome.errors;
    EXPECT_EQ(outcome.errors, DIALOG_LINE);
    std::vector<std::string> lines = StartedLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_FALSE(fs::exists(lines[0]));
    EXPECT_TRUE(Names(tmpdir).empty());
}

// --help, --info, --list and --check answer on the terminal, start nothing
// and leave nothing behind; usage errors end with status 2.
TEST_F(LauncherEndToEnd, OptionsThatOnlyLook) {
    std::vector<SourceFile> product = Product();
    fs::path launcher = Attach(Pack("PRODUCT.ARQ", product));
    uint64_t unpacked = 0;
    for (const auto& file : product) unpacked += file.bytes.size();
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::vector<std::string> shown;  // pieces of the output, in order
        std::string errors;
    };
    std::vector<Case> cases = {
        {{"--help"},
         0,
         {"Usage: ", "--info", "--list", "--check", "--extract DIR", "--quiet", "--keep", "--  "},
         ""},
        {{"--info"},
         0,
         {"Launcher: " TEXT_PROGRESS_CAPTION " " ARQ_VERSION_STRING, "Entries: 14\n",
          "Unpacked size: " + std::to_string(unpacked) + " bytes\n"},
         ""},
        {{"--list"}, 0, {"Size", "Name\n", "SETUP.EXE\n", "UNINST.INF\n", " 14 entries\n"}, ""},
        {{"--check", "ignored-argument"}, 0, {"All 14 entries are intact.\n"}, ""},
        {{"--extract"}, 2, {}, "--extract needs a directory"},
        {{"--list", "--check"}, 2, {}, "choose one of"},
    };
    for (const auto& c : cases) {
        std::string what = c.arguments[0] + (c.arguments.size() > 1 ? " " + c.arguments[1] : "");
        Outcome outcome = Launch(launcher, std::nullopt, c.arguments);
        EXPECT_EQ(outcome.exitStatus, c.status) << what << ": " << outcome.errors;
        size_t at = 0;
        for (const std::string& piece : c.shown) {
            at = outcome.output.find(piece, at);
            EXPECT_NE(at, std::string::npos) << what << ": " << piece << " in\n" << outcome.output;
            if (at == std::string::npos) break;
        }
        if (c.errors.empty())
            EXPECT_EQ(outcome.errors, "") << what;
        else
            EXPECT_NE(outcome.errors.find(c.errors), std::string::npos) << what << outcome.errors;
        EXPECT_TRUE(Names(tmpdir).empty()) << what;
        EXPECT_TRUE(Names(temp).empty()) << what;
    }
    // Every entry is listed with its size.
    Outcome listed = Launch(launcher, std::nullopt, {"--list"});
    for (const auto& file : product) {
        std::string size = std::to_string(file.bytes.size());
        EXPECT_NE(listed.output.find(" " + size + " "), std::string::npos) << file.name;
        EXPECT_NE(listed.output.find("  " + file.name + "\n"), std::string::npos) << file.name;
    }
    EXPECT_FALSE(fs::exists(marks / "STARTED"));
}

// --check decodes every entry: a damaged one is named, the intact one is not,
// and the status is 1.
TEST_F(LauncherEndToEnd, CheckNamesTheDamagedEntry) {
    using P = fs::perms;
    std::string noise;
    uint32_t x = 12345;
    for (int i = 0; i < 4000; ++i) {
        x = x * 1103515245u + 12345u;
        noise += static_cast<char>('a' + (x >> 16) % 26);
    }
    std::string archive = ReadFileBytes(Pack(
        "TWO.ARQ", {{"A.TXT", "intact\n", P::owner_read, 0}, {"B.TXT", noise, P::owner_read, 0}}));
    // B.TXT's data ends the archive, in front of a short end marker.
    size_t at = archive.size() - 200;
    archive[at] = static_cast<char>(archive[at] ^ 0x55);
    fs::path launcher = AttachBytes(archive);
    Outcome outcome = Launch(launcher, std::nullopt, {"--check"});
    EXPECT_EQ(outcome.exitStatus, 1) << outcome.output << outcome.errors;
    EXPECT_NE(outcome.output.find("FAILED  B.TXT"), std::string::npos) << outcome.output;
    EXPECT_EQ(outcome.output.find("A.TXT"), std::string::npos) << outcome.output;
    EXPECT_TRUE(Names(tmpdir).empty());
}

// --extract DIR unpacks into DIR, made with its missing parents, and starts
// nothing; no archive file is left anywhere.
TEST_F(LauncherEndToEnd, ExtractOnlyUnpacksAndStartsNothing) {
    fs::path launcher = Attach(Pack("PRODUCT.ARQ", Product()));
    fs::path target = dir.path() / "out" / "product files";
    Outcome outcome = Launch(launcher, std::nullopt, {"--extract", target.string()});
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.errors;
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(Names(target).size(), 14u);
    EXPECT_EQ(ReadFileBytes(target / "README.TXT"), Product()[1].bytes);
    EXPECT_FALSE(fs::exists(target / "MERIDOX.ARQ"));
    EXPECT_FALSE(fs::exists(marks / "STARTED"));
    EXPECT_TRUE(Names(tmpdir).empty());
    EXPECT_TRUE(Names(temp).empty());
}

// The options that read the payload read it where it lies in the launcher:
// they need no place to write one, so a TEMP and a TMPDIR that are no
// directory at all (the install run refuses them) do not stop them.
TEST_F(LauncherEndToEnd, ReadingOptionsWriteNoArchiveAnywhere) {
    fs::path launcher = Attach(Pack("PRODUCT.ARQ", Product()));
    fs::path notADirectory = dir.path() / "plain-file";
    WriteFileBytes(notADirectory, "");
    fs::path target = dir.path() / "out";
    struct Case {
        std::vector<std::string> arguments;
        std::string shown;
    };
    std::vector<Case> cases = {
        {{"--info"}, "Entries: 14\n"},
        {{"--list"}, " 14 entries\n"},
        {{"--check"}, "All 14 entries are intact.\n"},
        {{"--extract", target.string()}, "nothing was started.\n"},
    };
    for (const auto& c : cases) {
        Outcome outcome = Launch(launcher, notADirectory.string(), c.arguments,
                                 {{"TMPDIR", notADirectory.string()}});
        EXPECT_EQ(outcome.exitStatus, 0) << c.arguments[0] << ": " << outcome.errors;
        EXPECT_EQ(outcome.errors, "") << c.arguments[0];
        EXPECT_NE(outcome.output.find(c.shown), std::string::npos)
            << c.arguments[0] << ": " << outcome.output;
    }
    EXPECT_EQ(Names(target).size(), 14u);
    EXPECT_EQ(ReadFileBytes(target / "SETUP.EXE"), Installer());
    EXPECT_FALSE(fs::exists(marks / "STARTED"));
}

// A hard link planted under the archive's name in TEMP is replaced, never
// written through: the file it shares keeps its bytes.
TEST_F(LauncherEndToEnd, PlantedHardLinkKeepsItsTargetsBytes) {
    fs::path launcher = Attach(Pack("PRODUCT.ARQ", Product()));
    WriteFileBytes(dir.path() / "victim", "precious");
    fs::create_hard_link(dir.path() / "victim", temp / "MERIDOX.ARQ");
    Outcome outcome = Start(launcher);
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.errors;
    EXPECT_EQ(ReadFileBytes(dir.path() / "victim"), "precious");
    EXPECT_FALSE(fs::exists(temp / "MERIDOX.ARQ"));
    EXPECT_EQ(Names(temp).size(), 14u) << "no new file is left beside the archive's name";
}

// A setup file cut short in a copy (its trailer names more bytes than the
// file holds) says so and ends with status 1, writing nothing; so do the
// options that read it.
TEST_F(LauncherEndToEnd, CutPayloadIsReported) {
    std::string bytes = ReadFileBytes(ARQ_LAUNCHER);
    unsigned char trailer[arq::win16::PAYLOAD_TRAILER_SIZE];
    arq::win16::EncodePayloadTrailer(
        {static_cast<uint32_t>(bytes.size() + 1000), PAYLOAD_RESOURCE_TYPE, PAYLOAD_RESOURCE_ID},
        trailer);
    fs::path cut = dir.path() / "setup-cut";
    WriteFileBytes(cut, bytes + std::string(reinterpret_cast<char*>(trailer), sizeof trailer));
    fs::permissions(cut, fs::perms::owner_all);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"--list"}, {"--extract", (dir.path() / "out").string()}}) {
        std::string what = arguments.empty() ? "run" : arguments[0];
        Outcome outcome = Launch(cut, std::nullopt, arguments);
        EXPECT_EQ(outcome.exitStatus, 1) << what;
        EXPECT_NE(outcome.errors.find("Setup Error: This setup file is incomplete"),
                  std::string::npos)
            << what << ": " << outcome.errors;
        EXPECT_TRUE(Names(tmpdir).empty()) << what;
    }
    EXPECT_FALSE(fs::exists(marks / "STARTED"));
}

// The launcher needs no library of the machine it runs on: no program
// interpreter, no NEEDED entry (what readelf -l and -d would show).
TEST_F(LauncherEndToEnd, LauncherNeedsNoSharedLibrary) {
    if (!ARQ_LAUNCHER_STATIC) GTEST_SKIP() << "this build links the launcher dynamically";
    std::string elf = ReadFileBytes(ARQ_LAUNCHER);
    ASSERT_GE(elf.size(), sizeof(Elf64_Ehdr));
    Elf64_Ehdr header;
    std::memcpy(&header, elf.data(), sizeof header);
    ASSERT_EQ(std::memcmp(header.e_ident, ELFMAG, SELFMAG), 0);
    ASSERT_EQ(header.e_ident[EI_CLASS], ELFCLASS64);
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        ASSERT_LE(header.e_phoff + (i + 1) * sizeof segment, elf.size());
        std::memcpy(&segment, elf.data() + header.e_phoff + i * sizeof segment, sizeof segment);
        EXPECT_NE(segment.p_type, static_cast<uint32_t>(PT_INTERP));
        if (segment.p_type != PT_DYNAMIC) continue;
        for (uint64_t at = segment.p_offset;
             at + sizeof(Elf64_Dyn) <= segment.p_offset + segment.p_filesz;
             at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            std::memcpy(&entry, elf.data() + at, sizeof entry);
            EXPECT_NE(entry.d_tag, static_cast<Elf64_Sxword>(DT_NEEDED));
        }
    }
}

// In an empty root that holds only the setup file and a static shell (no
// /proc, no /dev, no library), a script installer is unpacked into a private
// directory under /tmp, gets its arguments, gives its status and is removed.
TEST_F(LauncherEndToEnd, RunsInAnEmptyRootWithOnlyAShell) {
    if (arq::testhost::CurrentUser() != 0) GTEST_SKIP() << "needs root for chroot";
    if (!ARQ_LAUNCHER_STATIC) GTEST_SKIP() << "this build links the launcher dynamically";
    if (!fs::exists("/bin/busybox")) GTEST_SKIP() << "needs busybox-static for the root's shell";
    std::string script =
        "#!/bin/sh\n"
        "{ pwd; for a in \"$@\"; do echo \"$a\"; done; } > /ARGS\n"
        "exit 3\n";
    fs::path setup = Attach(Pack("ROOT.ARQ", {{"SETUP.EXE", script, fs::perms::owner_all, 0},
                                              {"README.TXT", "hi\n", fs::perms::owner_read, 0}}));
    fs::path root = dir.path() / "root";
    fs::create_directories(root / "bin");
    fs::create_directory(root / "tmp");
    fs::permissions(root / "tmp", fs::perms::all | fs::perms::sticky_bit);
    fs::copy_file("/bin/busybox", root / "bin" / "sh");
    fs::copy_file(setup, root / "setup");
    fs::permissions(root / "setup", fs::perms::owner_all);
    Outcome outcome = arq::testhost::Run({"/usr/sbin/chroot",
                                          {root.string(), "/setup", "--", "a", "b c"},
                                          {{"TEMP", std::nullopt}, {"TMPDIR", std::nullopt}},
                                          "",
                                          (dir.path() / "root.out").string(),
                                          (dir.path() / "root.err").string()});
    EXPECT_EQ(outcome.exitStatus, 3) << outcome.errors;
    EXPECT_EQ(outcome.errors, DIALOG_LINE);
    std::string args = ReadFileBytes(root / "ARGS");
    ASSERT_EQ(args.rfind("/tmp/meridox-", 0), 0u) << args;
    EXPECT_EQ(args.substr(args.find('\n') + 1), "a\nb c\n");
    std::set<std::string> left = Names(root / "tmp");
    left.erase("meridox-setup-0");  // the user's instance lock
    EXPECT_TRUE(left.empty()) << *left.begin();
}

// TMPDIR is a directory others may write, without the sticky bit: another
// user exchanges the launcher's new private directory with a link to a decoy
// again and again. Each run unpacks into, starts the installer in and removes
// only the directory it made and checked, or refuses with text 1; nothing
// ever lands in the decoy.
TEST_F(LauncherEndToEnd, SwappedPrivateDirectoryNeverSendsFilesElsewhere) {
    using P = fs::perms;
    std::string script =
        "#!/bin/sh\n"
        "pwd >> \"$WAIT_INSTALLER_MARKS/RUNS\"\n";
    fs::path launcher = Attach(Pack("SWAP.ARQ", {{"SETUP.EXE", script, P::owner_all, 0},
                                                 {"README.TXT", "ours\n", P::owner_read, 0}}));
    fs::path open = dir.path() / "open";
    fs::path decoy = dir.path() / "decoy";
    fs::create_directory(open);
    fs::create_directory(decoy);
    fs::permissions(open, P::all);
    fs::permissions(decoy, P::owner_all);
    arq::testhost::Race race = StartSwapper(open, decoy);
    ASSERT_GE(race.pid, 0);
    int unpacked = 0;
    int refused = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int run = 0; run < 300 && std::chrono::steady_clock::now() < deadline; ++run) {
        Outcome outcome = Launch(launcher, std::nullopt, {"--quiet"}, {{"TMPDIR", open.string()}});
        if (outcome.exitStatus == 0) ++unpacked;
        if (outcome.errors == ErrorLine(TEXT_TEMP_NOT_SET)) ++refused;
        EXPECT_TRUE(Names(decoy).empty()) << "run " << run << ": " << outcome.errors;
        if (!Names(decoy).empty()) break;
    }
    long rounds = StopSwapper(race);
    EXPECT_GE(rounds, 200);
    EXPECT_GT(unpacked, 0) << "some runs must have gone through";
    std::string runs = ReadFileBytes(marks / "RUNS");
    EXPECT_EQ(runs.find(decoy.string()), std::string::npos) << runs;
    std::cout << "[ swapper  ] " << rounds << " exchanges, " << unpacked << " runs unpacked, "
              << refused << " refused\n";
}

}  // namespace
