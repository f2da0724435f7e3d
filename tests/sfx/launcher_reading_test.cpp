// arq on a built launcher: list, test and extract read the payload it carries
// as they read an archive, under the launcher's name, and leave no copy of
// it in TMPDIR, not even when interrupted; add and delete refuse to change a launcher (status 2)
// and leave it byte for byte as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/payload_format.h"
#include "platform/testing/test_host.h"
#include "tests/support/archive_builder.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using arq::testhost::Outcome;
using arq::testing::BuilderEntry;
using arq::testing::ReadFileBytes;
using arq::testing::TempDir;

BuilderEntry Entry(const std::string& name, const std::string& content, uint16_t mode) {
    BuilderEntry entry = arq::testing::CompressedEntry(name, content);
    entry.fileMode = mode;
    return entry;
}

class LauncherReading : public ::testing::Test {
  protected:
    TempDir dir;
    fs::path tmp = dir.path() / "tmp";
    fs::path launcher = dir.path() / "my-setup";

    void SetUp() override { fs::create_directory(tmp); }

    Outcome Run(const char* program, const std::vector<std::string>& arguments) {
        return arq::testhost::Run({program,
                                   arguments,
                                   {{"TMPDIR", tmp.string()}, {"TZ", "UTC"}},
                                   dir.path().string(),
                                   (dir.path() / "run.out").string(),
                                   (dir.path() / "run.err").string()});
    }

    void Attach(const std::vector<BuilderEntry>& entries, bool check = true) {
        fs::path archive = dir.Write("pack.arq", arq::testing::BuildArchive(entries));
        std::vector<std::string> arguments = {archive.string(), "-o", launcher.string(),
                                              "--launcher", ARQ_LAUNCHER};
        if (!check) arguments.push_back("--no-check");
        Outcome attached = Run(ARQ_SFX, arguments);
        ASSERT_EQ(attached.exitStatus, 0) << attached.errors;
    }

    bool TmpIsEmpty() const { return fs::is_empty(tmp); }
};

TEST_F(LauncherReading, ReadingCommandsSeeThePayload) {
    Attach({Entry("SETUP.EXE", "#!/bin/sh\necho installing\n", 0x81ED),
            Entry("DOCS/README.TXT", "read me\n", 0x81A4)});
    const std::string before = ReadFileBytes(launcher);
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> shown;
    };
    const std::vector<Case> cases = {
        {{"list", "my-setup"}, {"  SETUP.EXE\n", "  DOCS/README.TXT\n", "2 entries\n"}},
        {{"list", "--json", "my-setup"}, {"\"archive\": \"my-setup\"", "\"complete\": true"}},
        {{"list", "my-setup", "docs/"}, {"  DOCS/README.TXT\n", "1 entry\n"}},
        {{"test", "my-setup"}, {"my-setup: 2 entries OK\n"}},
        {{"extract", "my-setup", "-d", "out"}, {"my-setup: extracted 2 entries into out\n"}},
    };
    for (const Case& c : cases) {
        Outcome run = Run(ARQ_TOOL, c.arguments);
        EXPECT_EQ(run.exitStatus, 0) << c.arguments[0] << ": " << run.errors;
        for (const std::string& words : c.shown)
            EXPECT_NE(run.output.find(words), std::string::npos) << words << " in " << run.output;
        EXPECT_TRUE(TmpIsEmpty()) << c.arguments[0] << " left its copy of the payload";
    }
    EXPECT_EQ(ReadFileBytes(dir.path() / "out/SETUP.EXE"), "#!/bin/sh\necho installing\n");
    EXPECT_EQ(ReadFileBytes(dir.path() / "out/DOCS/README.TXT"), "read me\n");
    EXPECT_NE(fs::status(dir.path() / "out/SETUP.EXE").permissions() & fs::perms::owner_exec,
              fs::perms::none);
    EXPECT_EQ(ReadFileBytes(launcher), before);
}

TEST_F(LauncherReading, ChangingCommandsRefuseALauncher) {
    Attach({Entry("SETUP.EXE", "#!/bin/sh\n", 0x81ED), Entry("README.TXT", "read me\n", 0x81A4)});
    const std::string before = ReadFileBytes(launcher);
    dir.Write("notes.txt", "notes\n");
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"add", "my-setup", "notes.txt"},
                                               {"create", "--force", "my-setup", "notes.txt"},
                                               {"delete", "my-setup", "README.TXT"}}) {
        Outcome refused = Run(ARQ_TOOL, arguments);
        EXPECT_EQ(refused.exitStatus, 2) << arguments[0];
        EXPECT_NE(refused.errors.find("cannot change my-setup: it is a setup launcher"),
                  std::string::npos)
            << refused.errors;
        EXPECT_EQ(ReadFileBytes(launcher), before) << arguments[0];
        EXPECT_TRUE(TmpIsEmpty()) << arguments[0];
    }
}

// A damaged payload is described like a damaged archive, under the
// launcher's name; an empty one is no archive.
TEST_F(LauncherReading, DamagedAndEmptyPayloadsAreNamed) {
    BuilderEntry broken = Entry("README.TXT", "read me\n", 0x81A4);
    broken.entryCrc = 0x12345678;
    Attach({Entry("SETUP.EXE", "#!/bin/sh\n", 0x81ED), broken}, false);
    Outcome tested = Run(ARQ_TOOL, {"test", "my-setup"});
    EXPECT_EQ(tested.exitStatus, 1);
    EXPECT_NE(tested.errors.find("CRC error in README.TXT"), std::string::npos) << tested.errors;
    EXPECT_NE(tested.output.find("my-setup: 1 entry OK, 1 failed"), std::string::npos)
        << tested.output;

    std::string bare = ReadFileBytes(ARQ_LAUNCHER);
    unsigned char trailer[arq::win16::PAYLOAD_TRAILER_SIZE];
    arq::win16::EncodePayloadTrailer({0, PAYLOAD_RESOURCE_TYPE, PAYLOAD_RESOURCE_ID}, trailer);
    dir.Write("empty-setup", bare + std::string(reinterpret_cast<char*>(trailer), sizeof trailer));
    Outcome listed = Run(ARQ_TOOL, {"list", "empty-setup"});
    EXPECT_EQ(listed.exitStatus, 1);
    EXPECT_NE(listed.errors.find("empty-setup carries an empty payload"), std::string::npos)
        << listed.errors;
    EXPECT_TRUE(TmpIsEmpty());
}

// Waits until the process sleeps in a pipe read (the kernel names the wait),
// so that a signal sent next breaks off the read. Where the kernel does not
// say, a process that keeps sleeping for a while is taken to be there.
void WaitUntilBlockedInRead(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int sleepingPolls = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        std::string wait = ReadFileBytes(proc + "/wchan");
        if (wait.find("pipe") != std::string::npos) return;
        std::string stat = ReadFileBytes(proc + "/stat");
        size_t end = stat.rfind(')');
        bool sleeping = end != std::string::npos && stat.compare(end, 4, ") S ") == 0;
        bool named = !wait.empty() && wait != "0";
        sleepingPolls = sleeping ? sleepingPolls + 1 : 0;
        if (!named && sleepingPolls >= 40) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "arq never waited in its read of the password file";
}

// An arq interrupted while it reads a launcher ends with 128 + the signal,
// having made no copy of the payload at any time: the library reads it in the
// launcher. It is held up on a password file that is a FIFO, which it opens
// only after the payload was found and opened for the library: the test
// opens the FIFO's other end once arq waits on it, writes nothing and signals
// only once arq sleeps in its read, never between two steps.
TEST_F(LauncherReading, InterruptedReaderLeavesNoCopy) {
    Attach({Entry("SETUP.EXE", "#!/bin/sh\n", 0x81ED)});
    fs::path fifo = dir.path() / "password";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (int signal : {SIGTERM, SIGINT}) {
        pid_t pid = fork();
        if (pid == 0) {
            setenv("TMPDIR", tmp.c_str(), 1);
            if (chdir(dir.path().c_str()) != 0) _exit(127);
            execl(ARQ_TOOL, ARQ_TOOL, "test", "--password-file", fifo.c_str(), "my-setup",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        // A non-blocking open for writing succeeds only once a reader waits.
        int writer = -1;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (writer < 0 && std::chrono::steady_clock::now() < deadline) {
            writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_GE(writer, 0) << "arq never opened its password file";
        WaitUntilBlockedInRead(pid);
        EXPECT_TRUE(TmpIsEmpty()) << "a copy was made";
        kill(pid, signal);
        int status = 0;
        pid_t ended = 0;
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((ended = waitpid(pid, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (ended == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "arq did not end after signal " << signal;
        }
        if (writer >= 0) close(writer);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + signal) << status;
        EXPECT_TRUE(TmpIsEmpty()) << "signal " << signal << " left a copy";
    }
}

}  // namespace
