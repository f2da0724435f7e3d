// arq with a TMPDIR that another user controls: writable by everyone (with
// and without the sticky bit) or a link into that user's own directory. A
// helper process running as that user (nobody) renames whatever arq makes
// there, plants its own archive under every name arq could reopen and swaps
// files in, again and again, while arq reads standard input, reads a
// launcher's payload and writes a new archive to standard output. Every
// round must read exactly the archive the user gave, and nothing of the
// user's may appear where the other user can read it.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/payload_format.h"
#include "tests/support/archive_builder.h"
#include "tests/support/temp_dir.h"

namespace arq::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t ATTACKER = 65534;  // nobody
constexpr int ROUNDS = 200;
constexpr auto TIME_LIMIT = std::chrono::seconds(240);

// ARQ_RACE_TOOL runs the race against another arq (to see it fail).
const char* Tool() {
    const char* other = std::getenv("ARQ_RACE_TOOL");
    return other != nullptr && other[0] != '\0' ? other : ARQ_TOOL_PATH;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
    if (fd < 0) return;
    ssize_t ignored = write(fd, bytes.data(), bytes.size());
    (void)ignored;
    close(fd);
}

// Names arq's copies have gone under, in a directory of arq's or in TMPDIR;
// one spelling each (two would make arq refuse the name as ambiguous).
const char* const PLANTED[] = {"archive.arq", "stdin.arq", "~00000000.$$$"};

// The other user's loop: every directory arq makes in TMPDIR is moved aside
// and a directory of the attacker's, holding its archive under every name,
// takes its name; every file of arq's there is replaced by the attacker's
// archive; the attacker's archive waits under the first temporary name.
[[noreturn]] void Attack(const fs::path& hostile, const std::string& evil) {
    if (setgid(ATTACKER) != 0 || setuid(ATTACKER) != 0) _exit(3);
    const fs::path source = hostile / "evil-source";
    long moved = 0;
    for (;;) {
        struct stat info;
        if (lstat((hostile / PLANTED[2]).c_str(), &info) != 0)
            WriteFile(hostile / PLANTED[2], evil);
        DIR* dir = opendir(hostile.c_str());
        if (dir == nullptr) continue;
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name == "." || name == ".." || name.rfind("evil-", 0) == 0) continue;
            fs::path path = hostile / name;
            if (lstat(path.c_str(), &info) != 0 || info.st_uid == ATTACKER) continue;
            if (S_ISDIR(info.st_mode)) {
                fs::path aside = hostile / ("evil-moved-" + std::to_string(moved++));
                if (rename(path.c_str(), aside.c_str()) != 0) continue;
                if (mkdir(path.c_str(), 0777) != 0) continue;
                for (const char* leaf : PLANTED) WriteFile(path / leaf, evil);
            } else if (S_ISREG(info.st_mode)) {
                WriteFile(source, evil);
                rename(source.c_str(), path.c_str());
            }
        }
        closedir(dir);
    }
}

struct Attacker {
    pid_t pid = -1;
    Attacker(const fs::path& hostile, const std::string& evil) {
        pid = fork();
        if (pid == 0) Attack(hostile, evil);
    }
    ~Attacker() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Files below directory holding the user's bytes that the other user can
// read: readable by others, in directories they may pass through.
int Readable(const fs::path& directory, const std::string& secret) {
    int found = 0;
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return 0;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        fs::path path = directory / name;
        struct stat info;
        if (lstat(path.c_str(), &info) != 0) continue;
        bool passable = info.st_uid == ATTACKER || (info.st_mode & 0001) != 0;
        bool readable = info.st_uid == ATTACKER || (info.st_mode & 0004) != 0;
        if (S_ISDIR(info.st_mode) && passable) found += Readable(path, secret);
        if (S_ISREG(info.st_mode) && readable &&
            ReadFileBytes(path).find(secret) != std::string::npos)
            ++found;
    }
    closedir(dir);
    return found;
}

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// arq with TMPDIR set, standard input from input (or /dev/null), standard
// output into a file, in directory work.
ToolRun RunTool(const std::vector<std::string>& args, const fs::path& tmpdir, const fs::path& work,
                const fs::path& input) {
    fs::path out = work / "run.out";
    fs::path err = work / "run.err";
    pid_t pid = fork();
    if (pid == 0) {
        setenv("TMPDIR", tmpdir.c_str(), 1);
        if (chdir(work.c_str()) != 0) _exit(127);
        int in = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
        int to = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int errors = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || to < 0 || errors < 0) _exit(127);
        dup2(in, 0);
        dup2(to, 1);
        dup2(errors, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(Tool()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(Tool(), argv.data());
        _exit(127);
    }
    ToolRun run;
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadFileBytes(out);
    run.err = ReadFileBytes(err);
    return run;
}

// A launcher as far as arq can tell: program bytes, the archive, a trailer.
std::string Launcher(const std::string& archive) {
    win16::PayloadTrailer trailer{static_cast<uint32_t>(archive.size()), 10, 1};
    unsigned char tail[win16::PAYLOAD_TRAILER_SIZE];
    win16::EncodePayloadTrailer(trailer, tail);
    return std::string(4096, '\x7f') + archive +
           std::string(reinterpret_cast<const char*>(tail), sizeof tail);
}

enum class Command { ListInput, ExtractInput, ListLauncher, CreateOutput };

struct Hostile {
    const char* what;
    mode_t mode;  // of the shared directory; 0: TMPDIR links to the attacker's own
};

class TempDirectoryRace : public ::testing::TestWithParam<Command> {};

const char* CommandName(Command command) {
    switch (command) {
        case Command::ListInput:
            return "list -";
        case Command::ExtractInput:
            return "extract -";
        case Command::ListLauncher:
            return "list LAUNCHER";
        case Command::CreateOutput:
            return "create -";
    }
    return "?";
}

TEST_P(TempDirectoryRace, TheRightArchiveEveryRound) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the other user as nobody";
    const Command command = GetParam();
    TempDir dir;
    // The other user must reach TMPDIR; nothing else here is theirs.
    fs::permissions(dir.path(), fs::perms(0711));
    const std::string right = BuildArchive(
        {StoredEntry("RIGHT.TXT", "the user's own bytes"), StoredEntry("R2.TXT", "2")});
    const std::string evil = BuildArchive({StoredEntry("WRONG.TXT", "the attacker's bytes")});
    fs::path work = dir.path() / "work";
    fs::create_directory(work);
    WriteFileBytes(work / "right.arq", right);
    WriteFileBytes(work / "setup-launcher", Launcher(right));
    WriteFileBytes(work / "RIGHT.TXT", "the user's own bytes");
    WriteFileBytes(work / "R2.TXT", "2");

    const Hostile cases[] = {
        {"TMPDIR 0777", 0777}, {"TMPDIR 1777", 01777}, {"TMPDIR a link to the other's", 0}};
    for (const Hostile& c : cases) {
        SCOPED_TRACE(std::string(CommandName(command)) + ", " + c.what);
        fs::path hostile = dir.path() / "shared";
        fs::path tmpdir = hostile;
        fs::remove_all(hostile);
        fs::remove_all(dir.path() / "link");
        fs::create_directory(hostile);
        if (c.mode != 0) {
            ASSERT_EQ(chmod(hostile.c_str(), c.mode), 0);
        } else {
            ASSERT_EQ(chown(hostile.c_str(), ATTACKER, ATTACKER), 0);
            ASSERT_EQ(chmod(hostile.c_str(), 0755), 0);
            tmpdir = dir.path() / "link";
            fs::create_directory_symlink(hostile, tmpdir);
        }
        int rounds = 0;
        int wrong = 0;
        int failed = 0;
        int leaked = 0;
        auto deadline = std::chrono::steady_clock::now() + TIME_LIMIT;
        {
            Attacker attacker(hostile, evil);
            ASSERT_GT(attacker.pid, 0);
            for (; rounds < ROUNDS && std::chrono::steady_clock::now() < deadline; ++rounds) {
                fs::path out = work / "out";
                fs::remove_all(out);
                ToolRun run;
                std::string listing;
                switch (command) {
                    case Command::ListInput:
                        run = RunTool({"list", "-"}, tmpdir, work, work / "right.arq");
                        listing = run.out;
                        break;
                    case Command::ListLauncher:
                        run = RunTool({"list", "setup-launcher"}, tmpdir, work, {});
                        listing = run.out;
                        break;
                    case Command::ExtractInput:
                        run = RunTool({"-q", "extract", "-d", "out", "-"}, tmpdir, work,
                                      work / "right.arq");
                        for (const char* name : {"RIGHT.TXT", "WRONG.TXT"})
                            if (fs::exists(out / name)) listing += name + std::string(" ");
                        if (fs::exists(out / "RIGHT.TXT") &&
                            ReadFileBytes(out / "RIGHT.TXT") != "the user's own bytes")
                            listing += "WRONG bytes";
                        break;
                    case Command::CreateOutput: {
                        run = RunTool({"-q", "create", "--dos-names", "-", "RIGHT.TXT", "R2.TXT"},
                                      tmpdir, work, {});
                        WriteFileBytes(work / "made.arq", run.out);
                        ToolRun listed = RunTool({"list", "made.arq"}, work, work, {});
                        listing = listed.out;
                        break;
                    }
                }
                bool right_listed = listing.find("RIGHT.TXT") != std::string::npos;
                bool wrong_listed = listing.find("WRONG") != std::string::npos;
                wrong += wrong_listed ? 1 : 0;
                bool failure = run.status != 0 || !right_listed;
                if (failure && failed == 0) ADD_FAILURE() << "round " << rounds << ": " << run.err;
                failed += failure ? 1 : 0;
                // The user's bytes never lie where the other user may read them.
                leaked += Readable(hostile, "the user's own bytes");
            }
        }
        // What the other user moved aside (arq's own directories) goes.
        int moved = 0;
        for (const auto& entry : fs::directory_iterator(hostile)) {
            if (entry.path().filename().string().rfind("evil-moved-", 0) == 0) {
                fs::remove_all(entry.path());
                ++moved;
            }
        }
        std::printf(
            "[ race     ] %s, %s: %d rounds, %d directories of arq's moved aside, %d read "
            "the other's archive, %d failed, %d leaked\n",
            CommandName(command), c.what, rounds, moved, wrong, failed, leaked);
        EXPECT_EQ(rounds, ROUNDS) << "the time limit ended the race early";
        EXPECT_EQ(wrong, 0) << "rounds that read the other user's archive";
        EXPECT_EQ(failed, 0) << "rounds that did not read the user's archive";
        EXPECT_EQ(leaked, 0) << "files of the user's left readable in TMPDIR";
    }
}

std::string ParamName(const ::testing::TestParamInfo<Command>& info) {
    switch (info.param) {
        case Command::ListInput:
            return "ListStandardInput";
        case Command::ExtractInput:
            return "ExtractStandardInput";
        case Command::ListLauncher:
            return "ListLauncher";
        case Command::CreateOutput:
            return "CreateStandardOutput";
    }
    return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Commands, TempDirectoryRace,
                         ::testing::Values(Command::ListInput, Command::ExtractInput,
                                           Command::ListLauncher, Command::CreateOutput),
                         ParamName);

}  // namespace
}  // namespace arq::testing
