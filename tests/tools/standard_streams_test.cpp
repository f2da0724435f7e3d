// "-" as the archive, through real pipes: add and create write the archive to
// standard output, list, test and extract read it from standard input, and
// the private temporary file behind it is gone afterwards, also after a
// failure and after a stop signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "arq_runner.h"
#include "tests/support/temp_dir.h"

namespace arq::testing {
namespace {

namespace fs = std::filesystem;

class StandardStreams : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.Write("docs/readme.txt", std::string(5000, 'r') + "\n");
        dir_.Write("docs/notes.txt", "notes\n");
        fs::create_directory("tmp");
    }
    // arq's temporary files go into tmp/, where the test can see them.
    RunSettings Settings() const {
        RunSettings settings;
        settings.environment = {"TMPDIR=" + (dir_.path() / "tmp").string()};
        return settings;
    }
    bool TmpIsEmpty() const { return fs::is_empty(dir_.path() / "tmp"); }

    TempDir dir_;
};

// The archive on standard output is byte for byte the one written to a file,
// and it reads back from standard input with list, test and extract.
TEST_F(StandardStreams, ArchiveGoesOutAndComesBackThroughPipes) {
    ASSERT_EQ(RunArq({"-q", "create", "pack.arq", "docs"}).status, 0);
    const std::string file = ReadFileBytes("pack.arq");
    for (const char* command : {"create", "add"}) {
        SCOPED_TRACE(command);
        ArqRun made = RunArq({"-q", command, "-", "docs"}, Settings());
        EXPECT_EQ(made.status, 0) << made.err;
        EXPECT_EQ(made.out, file);
        EXPECT_TRUE(TmpIsEmpty());
    }

    ArqRun listed = RunArqWithInput({"list", "-"}, Settings(), file);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("docs/readme.txt"), std::string::npos);
    ArqRun tested = RunArqWithInput({"test", "-"}, Settings(), file);
    EXPECT_EQ(tested.status, 0) << tested.err;
    EXPECT_EQ(tested.out, "standard input: 2 entries OK\n");
    ArqRun extracted = RunArqWithInput({"-q", "extract", "-", "-d", "out"}, Settings(), file);
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(dir_.Read("out/docs/readme.txt"), dir_.Read("docs/readme.txt"));
    EXPECT_EQ(dir_.Read("out/docs/notes.txt"), "notes\n");
    EXPECT_TRUE(TmpIsEmpty());
    // Messages of a command writing the archive go to standard error.
    ArqRun verbose = RunArq({"-v", "create", "-", "docs"}, Settings());
    EXPECT_EQ(verbose.out, file);
    EXPECT_NE(verbose.err.find("standard output: added 2 files"), std::string::npos);
}

// What "-" cannot do is refused with a clear message, and a bad archive on
// standard input is named as such; nothing is left in the temporary directory.
TEST_F(StandardStreams, RefusalsAndBadInputLeaveNothing) {
    struct Case {
        std::vector<std::string> args;
        bool terminal;
        std::string input;
        int status;
        std::string message;
    } cases[] = {
        {{"delete", "-", "docs/notes.txt"}, false, "", 2, "delete cannot work on standard input"},
        {{"create", "-", "docs"}, true, "", 2, "refusing to write an archive to a terminal"},
        {{"list", "-"}, false, "not an archive at all", 1, "not an archive: standard input"},
        {{"test", "-"}, false, "", 1, "not an archive: standard input (the file is empty)"},
        {{"extract", "-"}, false, std::string(100, '\x67'), 1, "not an archive: standard input"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        RunSettings settings = Settings();
        settings.terminal = c.terminal;
        ArqRun run =
            c.terminal ? RunArq(c.args, settings) : RunArqWithInput(c.args, settings, c.input);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE((run.err + run.out).find(c.message), std::string::npos) << run.err << run.out;
        EXPECT_TRUE(TmpIsEmpty());
        EXPECT_FALSE(fs::exists("-"));
        EXPECT_FALSE(fs::exists("-.arq"));
    }
}

// A stop signal while standard input is still being read ends arq with
// 128 + the signal, and the partial copy is removed.
TEST_F(StandardStreams, SignalDuringTheInputCopyRemovesIt) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        setenv("TMPDIR", (dir_.path() / "tmp").c_str(), 1);
        ArqProcess process = ArqProcess::Start({"test", "-"}, nullptr, fds[0]);
        unsetenv("TMPDIR");
        close(fds[0]);
        ASSERT_EQ(write(fds[1], "partial", 7), 7);
        // The copy has begun once the private file exists.
        for (int i = 0; i < 5000 && TmpIsEmpty(); ++i) usleep(1000);
        ASSERT_FALSE(TmpIsEmpty());
        usleep(50000);  // and arq waits in its read
        kill(process.pid, signal);
        ArqRun run = process.Finish();
        close(fds[1]);
        EXPECT_EQ(run.status, 128 + signal) << run.err;
        EXPECT_NE(run.err.find("arq: interrupted"), std::string::npos) << run.err;
        EXPECT_TRUE(TmpIsEmpty());
    }
}

}  // namespace
}  // namespace arq::testing
