// Stop signals during the commands that work on an archive: arq is sent
// SIGINT, SIGTERM or SIGHUP at many points of a run long enough to be caught
// in the middle, and afterwards the exit status is 128 + the signal (or 0 when
// the command had finished), no temporary file or directory is left, the
// archive is the old one byte for byte (or absent, for a new one) unless the
// run completed, and every extracted file is either the old one or complete.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "arq_runner.h"
#include "tests/support/archive_lock.h"
#include "tests/support/temp_dir.h"

namespace arq::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int POINTS = 21;  // per command, the three signals in turn
constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int FILES = 16;

// True once arq has its stop-signal handlers in place, or has ended: a
// signal sent before that would end it by the default action, which is not
// what is under test.
bool WaitForHandlers(int pid) {
    const uint64_t wanted = 1ull << (SIGINT - 1) | 1ull << (SIGTERM - 1) | 1ull << (SIGHUP - 1);
    for (auto end = Clock::now() + std::chrono::seconds(20); Clock::now() < end;) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        uint64_t caught = 0;
        bool ended = false;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("State:", 0) == 0) ended = line.find('Z') != std::string::npos;
            if (line.rfind("SigCgt:", 0) == 0) caught = std::stoull(line.substr(7), nullptr, 16);
        }
        if (ended || (caught & wanted) == wanted) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

struct Stopped {
    int status;
    std::string err;
    Clock::duration ran;  // from the handlers' installation to the end
};

// Runs arq and, unless signal is 0, sends it signal delay after its handlers
// are in place.
Stopped RunAndSignal(const std::vector<std::string>& args, int signal, Clock::duration delay) {
    ArqProcess process = ArqProcess::Start(args);
    EXPECT_GT(process.pid, 0);
    EXPECT_TRUE(WaitForHandlers(process.pid));
    Clock::time_point start = Clock::now();
    if (signal != 0) {
        std::this_thread::sleep_for(delay);
        kill(process.pid, signal);
    }
    ArqRun run = process.Finish();
    return {run.status, run.err, Clock::now() - start};
}

// Every file and directory below root, relative, directories ending in '/'.
std::set<std::string> Tree(const fs::path& root) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        names.insert(fs::relative(entry.path(), root).generic_string() +
                     (entry.is_directory() ? "/" : ""));
    return names;
}

// Text of many words, so it compresses to about half: the codec has work.
std::string Words(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::string> words;
    for (int i = 0; i < 3000; ++i) {
        std::string word;
        for (size_t n = 2 + random() % 7; n > 0; --n)
            word += static_cast<char>('a' + random() % 10);
        words.push_back(word);
    }
    std::string text;
    while (text.size() < size) text += words[random() % words.size()] + ' ';
    text.resize(size);
    return text;
}

class Interruption : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int i = 0; i < FILES; ++i) {
            std::string name = "in/f" + std::to_string(10 + i) + ".txt";
            inputs_[name] = Words(1 << 20, static_cast<unsigned>(i + 1));
            dir_.Write(name, inputs_[name]);
        }
        dir_.Write("old.txt", "an entry of the old archive");
        fs::create_directory("tmp");
        // arq's private temporary files go here, where the check sees them.
        const char* previous = std::getenv("TMPDIR");
        if (previous != nullptr) previousTmp_ = previous;
        setenv("TMPDIR", (dir_.path() / "tmp").c_str(), 1);
        ASSERT_EQ(RunArq({"-q", "create", "pack.arq", "in", "old.txt"}).status, 0);
        packed_ = ReadFileBytes("pack.arq");
    }
    void TearDown() override {
        if (previousTmp_.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", previousTmp_.c_str(), 1);
    }

    // What a run leaves: checked after every run, then put back as it was.
    struct Expectation {
        std::string archive;      // the archive the command works on
        std::string before;       // its bytes before ("" when absent)
        std::string after;        // its bytes after a completed run ("" when absent)
        std::string destination;  // extract: the directory unpacked into
    };

    // Sends each stop signal in turn at POINTS points spread by a seeded
    // delay over the command's own running time, and checks every run.
    void StopAtManyPoints(const std::vector<std::string>& args, Expectation expected,
                          unsigned seed) {
        Restore(expected);
        const std::set<std::string> tree = Tree(dir_.path());
        // Two complete runs: how long the command takes, and what it leaves.
        Clock::duration shortest = Clock::duration::max();
        for (int i = 0; i < 2; ++i) {
            Stopped full = RunAndSignal(args, 0, {});
            ASSERT_EQ(full.status, 0) << full.err;
            shortest = std::min(shortest, full.ran);
            if (!expected.archive.empty()) {
                std::error_code missing;
                expected.after = fs::exists(expected.archive, missing)
                                     ? ReadFileBytes(expected.archive)
                                     : std::string();
            }
            Restore(expected);
        }
        std::mt19937 random(seed);
        std::uniform_int_distribution<Clock::rep> spread(0, shortest.count() * 9 / 10);
        int interrupted = 0;
        for (int point = 0; point < POINTS; ++point) {
            int signal = SIGNALS[point % 3];
            Clock::duration delay(spread(random));
            SCOPED_TRACE("signal " + std::to_string(signal) + " after " +
                         std::to_string(
                             std::chrono::duration_cast<std::chrono::microseconds>(delay).count()) +
                         " us");
            Stopped run = RunAndSignal(args, signal, delay);
            ASSERT_TRUE(run.status == 0 || run.status == 128 + signal)
                << "status " << run.status << ": " << run.err;
            bool stopped = run.status != 0;
            if (stopped) {
                ++interrupted;
                EXPECT_NE(run.err.find("arq: interrupted"), std::string::npos) << run.err;
            }
            // Nothing left over and nothing missing, whatever the point.
            std::set<std::string> now = Tree(dir_.path());
            std::set<std::string> wanted = tree;
            if (!expected.archive.empty()) {
                bool present = !(stopped ? expected.before : expected.after).empty();
                if (present)
                    wanted.insert(expected.archive);
                else
                    wanted.erase(expected.archive);
            }
            EXPECT_EQ(now, wanted);
            if (!expected.archive.empty()) {
                std::string archive =
                    fs::exists(expected.archive) ? ReadFileBytes(expected.archive) : std::string();
                EXPECT_TRUE(archive == (stopped ? expected.before : expected.after))
                    << "the archive is neither the old one nor the complete new one";
            }
            if (!expected.destination.empty()) CheckExtracted(expected.destination);
            Restore(expected);
        }
        // The points must really fall inside the runs, or nothing was tested.
        EXPECT_GE(interrupted, POINTS / 3);
    }

    // Every file extracted into destination holds its old bytes or the
    // whole of its entry.
    void CheckExtracted(const std::string& destination) {
        for (const auto& [name, bytes] : inputs_) {
            std::string now = ReadFileBytes(fs::path(destination) / name);
            EXPECT_TRUE(now == OldBytes(name) || now == bytes) << name << " is half-written";
        }
    }

    static std::string OldBytes(const std::string& name) { return "the old " + name + "\n"; }

    void Restore(const Expectation& expected) {
        if (!expected.archive.empty()) {
            if (expected.before.empty())
                fs::remove(expected.archive);
            else if (!fs::exists(expected.archive) ||
                     ReadFileBytes(expected.archive) != expected.before)
                WriteFileBytes(expected.archive, expected.before);
        }
        if (!expected.destination.empty()) {
            fs::create_directories(fs::path(expected.destination) / "in");
            for (const auto& [name, bytes] : inputs_)
                WriteFileBytes(fs::path(expected.destination) / name, OldBytes(name));
        }
    }

    TempDir dir_;
    std::map<std::string, std::string> inputs_;
    std::string packed_;
    std::string previousTmp_;
};

// A new archive made on several threads is complete or not there at all.
TEST_F(Interruption, CreateLeavesNoArchiveOrAComplete) {
    StopAtManyPoints({"-q", "-j", "4", "create", "new.arq", "in"}, {"new.arq", "", "", ""}, 1);
}

// An add on one thread (every entry replaced, one copied) keeps the old archive.
TEST_F(Interruption, AddKeepsTheOldArchive) {
    StopAtManyPoints({"-q", "-j", "1", "add", "pack.arq", "in"}, {"pack.arq", packed_, "", ""}, 2);
}

TEST_F(Interruption, DeleteKeepsTheOldArchive) {
    StopAtManyPoints({"-q", "delete", "pack.arq", "in/f13.txt"}, {"pack.arq", packed_, "", ""}, 3);
}

// Extraction over existing files: each is old or complete, never cut short.
TEST_F(Interruption, ExtractLeavesFilesOldOrComplete) {
    fs::create_directory("out");
    WriteFileBytes("out/old.txt", "an entry of the old archive");
    StopAtManyPoints({"-q", "extract", "-d", "out", "pack.arq"}, {"", "", "", "out"}, 4);
}

TEST_F(Interruption, TestLeavesNothingBehind) {
    StopAtManyPoints({"-q", "test", "pack.arq"}, {"pack.arq", packed_, "", ""}, 5);
}

// A writer waiting (--wait) for another one's lock is not stuck there: the
// signal ends the wait, and nothing was touched.
TEST_F(Interruption, WaitForTheLockEnds) {
    const std::set<std::string> tree = Tree(dir_.path());
    for (int signal : SIGNALS) {
        SCOPED_TRACE(signal);
        HeldLock lock("pack.arq");
        ASSERT_TRUE(lock.held());
        ArqProcess process = ArqProcess::Start({"-q", "add", "--wait", "pack.arq", "old.txt"});
        ASSERT_TRUE(WaitUntilBlockedOnLock(process.pid, lock.inode()));
        kill(process.pid, signal);
        ArqRun run = process.Finish();
        EXPECT_EQ(run.status, 128 + signal) << run.err;
        lock.Release();
        EXPECT_EQ(ReadFileBytes("pack.arq"), packed_);
        EXPECT_EQ(Tree(dir_.path()), tree);
    }
}

}  // namespace
}  // namespace arq::testing
