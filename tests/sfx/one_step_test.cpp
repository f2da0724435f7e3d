// arq-sfx DIR: a setup made from a directory in one step. The payload is the
// archive arq create makes of the tree (same names, same excludes), nothing
// of the packing stays behind whatever happens, and with SOURCE_DATE_EPOCH
// or --mtime two builds of one tree whose files differ only in their times
// on disk give the same bytes, for the Linux and both Windows launchers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/test_host.h"
#include "tests/support/archive_builder.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using arq::testhost::Outcome;
using arq::testing::ReadFileBytes;
using arq::testing::TempDir;

const std::string SCRIPT = "#!/bin/sh\nexit 0\n";

class OneStep : public ::testing::Test {
  protected:
    TempDir dir;
    fs::path tmp = dir.path() / "tmp";

    void SetUp() override { fs::create_directory(tmp); }

    Outcome Run(const char* program, const std::vector<std::string>& arguments,
                const std::vector<std::pair<std::string, std::optional<std::string>>>& env = {}) {
        std::vector<std::pair<std::string, std::optional<std::string>>> environment = {
            {"TMPDIR", tmp.string()}, {"SOURCE_DATE_EPOCH", std::nullopt}};
        environment.insert(environment.end(), env.begin(), env.end());
        return arq::testhost::Run({program, arguments, environment, dir.path().string(),
                                   (dir.path() / "run.out").string(),
                                   (dir.path() / "run.err").string()});
    }

    // A file of the tree, with a time on disk and, for SETUP.EXE, mode 0755.
    void Put(const fs::path& tree, const std::string& name, const std::string& bytes, time_t time) {
        fs::path file = tree / name;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
        fs::permissions(file, name == "SETUP.EXE" ? fs::perms(0755) : fs::perms(0644));
        struct timespec times[2] = {{time, 0}, {time, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }

    // A tree whose names the walk and the byte order put apart ("a0" is
    // listed before the directory "a", and "a/x" sorts before it), its
    // files made in the order given and timed from base on.
    fs::path Tree(const std::string& name, const std::string& installer, time_t base,
                  bool reversed = false) {
        fs::path tree = dir.path() / name;
        std::vector<std::pair<std::string, std::string>> files = {
            {"SETUP.EXE", installer},
            {"a0", "beside the directory\n"},
            {"a/x", std::string(3000, 'x') + "compressible\n"},
            {"notes.tmp", "left out\n"},
            {"B/Readme.txt", "case kept\n"}};
        if (reversed) std::reverse(files.begin(), files.end());
        time_t time = base;
        for (const auto& [file, bytes] : files) Put(tree, file, bytes, time += 7919);
        return tree;
    }

    std::vector<std::string> Strays() {
        std::vector<std::string> strays;
        for (const auto& entry : fs::directory_iterator(tmp)) strays.push_back(entry.path());
        return strays;
    }
};

// The payload is byte for byte the archive 'arq create -C DIR ... .' makes
// (with one fixed time both are reproducible), excludes included; the
// listing shows the names relative to the directory, case kept.
TEST_F(OneStep, PayloadIsWhatArqCreateMakesOfTheTree) {
    fs::path tree = Tree("pkg", SCRIPT, 1600000000);
    const std::vector<std::pair<std::string, std::optional<std::string>>> epoch = {
        {"SOURCE_DATE_EPOCH", "1700000000"}};
    Outcome made =
        Run(ARQ_TOOL, {"create", "-C", "pkg", "--exclude", "*.tmp", "pack.arq", "."}, epoch);
    ASSERT_EQ(made.exitStatus, 0) << made.errors;
    Outcome fromArchive = Run(ARQ_SFX, {"pack.arq", "-o", "two-step", "--launcher", ARQ_LAUNCHER});
    ASSERT_EQ(fromArchive.exitStatus, 0) << fromArchive.errors;
    Outcome oneStep =
        Run(ARQ_SFX, {"pkg", "-o", "one-step", "--exclude", "*.tmp", "--launcher", ARQ_LAUNCHER},
            epoch);
    ASSERT_EQ(oneStep.exitStatus, 0) << oneStep.errors;
    EXPECT_NE(oneStep.output.find("carrying the files of pkg as its payload"), std::string::npos)
        << oneStep.output;
    EXPECT_EQ(ReadFileBytes(dir.path() / "one-step"), ReadFileBytes(dir.path() / "two-step"));
    Outcome listed = Run(ARQ_SFX, {"--list", "one-step"});
    EXPECT_EQ(listed.exitStatus, 0) << listed.errors;
    // In the order of the names' bytes, not the walk's ("a0" before "a/").
    size_t last = 0;
    for (const char* name : {"  B/Readme.txt\n", "  SETUP.EXE\n", "  a/x\n", "  a0\n"}) {
        size_t at = listed.output.find(name);
        EXPECT_TRUE(at != std::string::npos && at > last) << name << listed.output;
        last = at == std::string::npos ? last : at;
    }
    EXPECT_EQ(listed.output.find("notes.tmp"), std::string::npos) << listed.output;
    EXPECT_EQ(Strays(), std::vector<std::string>{});
}

// Whatever stops the one step, no setup is written (an old one at the
// output's name stays as it was), no temporary file is left beside it and
// the private directory of the packing is gone from TMPDIR.
TEST_F(OneStep, RefusalsLeaveTheOutputAndTmpdirAsTheyWere) {
    Tree("pkg", SCRIPT, 1600000000);
    fs::create_directory(dir.path() / "empty");
    Put(dir.path(), "no-setup/README", "no installer\n", 1600000000);
    Put(dir.path(), "plain.arq", "not a directory\n", 1600000000);
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::pair<std::string, std::optional<std::string>>> env;
        int status;
        std::string said;
    };
    const std::vector<Case> cases = {
        {{"empty"}, {}, 1, "nothing to add"},
        {{"no-setup"}, {}, 1, "holds no SETUP.EXE"},
        {{"pkg", "--exclude", "SETUP.EXE"}, {}, 1, "holds no SETUP.EXE"},
        {{"pkg"}, {{"SOURCE_DATE_EPOCH", "soon"}}, 2, "SOURCE_DATE_EPOCH is 'soon'"},
        {{"pkg"}, {{"SOURCE_DATE_EPOCH", ""}}, 2, "SOURCE_DATE_EPOCH is ''"},
        {{"pkg", "--mtime", "2024-13-01"}, {}, 2, "option --mtime: '2024-13-01' is neither"},
        {{"plain.arq", "--exclude", "*.tmp"}, {}, 2, "--exclude applies to a directory"},
        {{"plain.arq", "--mtime", "0"}, {}, 2, "--mtime applies to a directory"},
    };
    const std::string old = "the setup of yesterday\n";
    for (const Case& c : cases) {
        Put(dir.path(), "setup", old, 1600000000);
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"-o", "setup", "--launcher", ARQ_LAUNCHER});
        Outcome outcome = Run(ARQ_SFX, arguments, c.env);
        EXPECT_EQ(outcome.exitStatus, c.status) << c.arguments[0] << ": " << outcome.errors;
        EXPECT_NE(outcome.errors.find(c.said), std::string::npos) << outcome.errors;
        EXPECT_EQ(outcome.errors.find("arq: "), std::string::npos) << outcome.errors;
        EXPECT_EQ(ReadFileBytes(dir.path() / "setup"), old) << c.said;
        EXPECT_EQ(Strays(), std::vector<std::string>{}) << c.said;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            EXPECT_EQ(entry.path().filename().string().find(".$$$"), std::string::npos)
                << entry.path();
    }
}

bool Catches(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

// A stop signal while a 24 MB tree is packed ends arq-sfx with 128 + the
// signal, no setup written and the packing's private directory removed.
TEST_F(OneStep, StopSignalWhilePackingLeavesNothingBehind) {
    fs::path tree = dir.path() / "big";
    Put(dir.path(), "big/SETUP.EXE", SCRIPT, 1600000000);
    std::string noise(1 << 20, '\0');
    uint32_t state = 12345;
    for (int i = 0; i < 24; ++i) {
        for (char& c : noise) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
        Put(dir.path(), "big/DATA" + std::to_string(i) + ".BIN", noise, 1600000000);
    }
    for (int signal : {SIGINT, SIGTERM}) {
        pid_t pid = fork();
        if (pid == 0) {
            setenv("TMPDIR", tmp.c_str(), 1);
            int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, 2);
            execl(ARQ_SFX, ARQ_SFX, tree.c_str(), "-o", (dir.path() / "setup").c_str(),
                  "--launcher", ARQ_LAUNCHER, static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        // The signal comes once the packing's private directory is there.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((!Catches(pid, signal) || Strays().empty()) &&
               std::chrono::steady_clock::now() < deadline) {
        }
        bool packing = !Strays().empty();
        kill(pid, signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(packing) << "the packing was not seen";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + signal) << status;
        EXPECT_FALSE(fs::exists(dir.path() / "setup"));
        EXPECT_EQ(Strays(), std::vector<std::string>{}) << "signal " << signal;
    }
}

// Two trees of the same names, bytes and modes, made in opposite orders and
// with other times on disk (all after the time given, as in a fresh
// checkout), give byte-identical setups for each launcher; SOURCE_DATE_EPOCH
// and --mtime of the same time give the same bytes, and without either the
// times on disk show.
TEST_F(OneStep, OneTreeGivesTheSameSetupWhateverItsTimesOnDisk) {
    struct Launcher {
        const char* what;
        std::string path;
        std::string installer;
    };
    std::vector<Launcher> launchers = {{"Linux", ARQ_LAUNCHER, SCRIPT}};
    for (const char* windows : {ARQ_WINDOWS_LAUNCHER, ARQ_WINDOWS_X86_LAUNCHER}) {
        if (fs::exists(windows))  // a Windows program: the launcher is one
            launchers.push_back({"Windows", windows, ReadFileBytes(windows)});
        else
            std::printf("skipping the Windows launcher %s: not built (mingw-w64)\n", windows);
    }
    const std::string epoch = "1700000000";
    int n = 0;
    for (const Launcher& launcher : launchers) {
        std::string base = "t" + std::to_string(n++);
        Tree(base + "-old", launcher.installer, 1750000000);
        Tree(base + "-new", launcher.installer, 1800000000, true);
        std::vector<std::string> setups;
        for (const char* tree : {"-old", "-new"}) {
            for (bool option : {false, true}) {
                std::string name = base + tree + (option ? "-option" : "-env");
                std::vector<std::string> arguments = {
                    base + tree, "-o", name, "--launcher", launcher.path, "--exclude", "*.tmp"};
                if (option) arguments.insert(arguments.end(), {"--mtime", epoch});
                Outcome made =
                    Run(ARQ_SFX, arguments,
                        {{"SOURCE_DATE_EPOCH", option ? std::nullopt : std::optional(epoch)}});
                ASSERT_EQ(made.exitStatus, 0) << launcher.path << ": " << made.errors;
                setups.push_back(ReadFileBytes(dir.path() / name));
            }
        }
        for (size_t k = 1; k < setups.size(); ++k)
            EXPECT_TRUE(setups[k] == setups[0]) << launcher.path << ", setup " << k;
        // The times on disk count without the variable: the two differ.
        for (const char* tree : {"-old", "-new"})
            ASSERT_EQ(Run(ARQ_SFX,
                          {base + tree, "-o", base + tree + "-plain", "--launcher", launcher.path})
                          .exitStatus,
                      0);
        EXPECT_NE(ReadFileBytes(dir.path() / (base + "-old-plain")),
                  ReadFileBytes(dir.path() / (base + "-new-plain")))
            << launcher.what;
    }
}

}  // namespace
