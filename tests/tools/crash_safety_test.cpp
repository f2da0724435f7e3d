// Crash safety: a real arq is killed with SIGKILL at random moments while it
// adds to, deletes from and extracts a few megabytes of mixed data in many
// entries. Whenever it dies, the archive is byte for byte the old one or the
// complete new one (archives are reproducible, so an uninterrupted run makes
// the new one), every extracted file is its old content or its complete new
// content, and what a killed run leaves behind is only temporary files, which
// the next run names in a warning and never takes for files of the user's.
// An extraction of new files leaves nothing but complete files where the file
// system holds unnamed files. The moments come from a seed that is printed;
// ARQ_CRASH_SEED repeats a run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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
#include "tests/support/temp_dir.h"

namespace arq::testing {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;  // path below a root ('/') -> bytes

constexpr int ADD_KILLS = 100;
constexpr int DELETE_KILLS = 70;
constexpr int EXTRACT_KILLS = 100;
constexpr int NEW_EXTRACT_KILLS = 40;

uint64_t CrashSeed() {
    static const uint64_t seed = [] {
        const char* given = std::getenv("ARQ_CRASH_SEED");
        uint64_t value =
            given != nullptr ? std::strtoull(given, nullptr, 10) : std::random_device{}();
        std::printf("crash test seed %llu (ARQ_CRASH_SEED=%llu repeats it)\n",
                    static_cast<unsigned long long>(value), static_cast<unsigned long long>(value));
        return value;
    }();
    return seed;
}

// A whole file in one read: the checks read a few hundred times the data.
std::string Slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    std::string bytes(in ? static_cast<size_t>(in.tellg()) : 0, '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

bool IsTemporary(const std::string& path) {
    std::string leaf = fs::path(path).filename().string();
    return leaf.size() > 4 && leaf.substr(leaf.size() - 4) == ".$$$";
}

Files ReadTree(const fs::path& root) {
    Files files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), root).generic_string()] = Slurp(entry.path());
    return files;
}

void WriteTree(const fs::path& root, const Files& files) {
    for (const auto& [path, bytes] : files) {
        fs::create_directories((root / path).parent_path());
        WriteFileBytes(root / path, bytes);
    }
}

std::vector<std::string> Leftovers(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && IsTemporary(entry.path().string()))
            names.push_back(fs::relative(entry.path(), root).generic_string());
    return names;
}

// Text from a large vocabulary (it compresses, but makes the compressor
// work) and bytes that do not compress, in two directories.
Files Version(int version) {
    std::mt19937 random(1);
    std::vector<std::string> words;
    for (int i = 0; i < 3000; ++i) {
        std::string word;
        for (int n = 2 + static_cast<int>(random() % 8); n > 0; --n)
            word += static_cast<char>('a' + random() % 26);
        words.push_back(word);
    }
    Files files;
    for (int i = 0; i < 90; ++i) {
        // The second version changes every third text and adds ten more.
        if (i >= 80 && version == 1) break;
        std::mt19937 text(static_cast<unsigned>(i * 7 + (version == 2 && i % 3 == 0 ? 1000 : 0)));
        size_t size = 15000 + text() % 45000;
        std::string body;
        while (body.size() < size) body += words[text() % words.size()] + ' ';
        body.resize(size);
        char name[32];
        std::snprintf(name, sizeof name, "DATA/TEXT/T%03d.TXT", i);
        files[name] = body;
    }
    for (int i = 0; i < 30; ++i) {
        std::mt19937 bytes(static_cast<unsigned>(5000 + i + (version == 2 && i % 4 == 0 ? 77 : 0)));
        std::string body(8000 + bytes() % 40000, '\0');
        for (char& c : body) c = static_cast<char>(bytes());
        char name[32];
        std::snprintf(name, sizeof name, "DATA/BIN/R%03d.BIN", i);
        files[name] = body;
    }
    return files;
}

// Starts arq, kills it after the delay (unless it ended first) and waits.
void RunAndKill(const std::vector<std::string>& args, std::chrono::microseconds delay) {
    ArqProcess process = ArqProcess::Start(args);
    ASSERT_GT(process.pid, 0);
    std::this_thread::sleep_for(delay);
    kill(process.pid, SIGKILL);
    process.Finish();
}

// An uninterrupted run: its time, and what it printed.
ArqRun TimedRun(const std::vector<std::string>& args, std::chrono::microseconds* took) {
    auto start = std::chrono::steady_clock::now();
    ArqProcess process = ArqProcess::Start(args);
    ArqRun run = process.Finish();
    *took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                  start);
    return run;
}

// A moment between the start and a little past the end of a run that takes `took`.
std::chrono::microseconds Moment(std::mt19937_64& random, std::chrono::microseconds took) {
    return std::chrono::microseconds(random() % (took.count() * 6 / 5 + 1));
}

// The next run that writes where a killed run left temporary files names
// them (the first ten of a directory, then how many more), and they stay.
void ExpectNamedAndKept(const ArqRun& run, const fs::path& root,
                        const std::vector<std::string>& left, const std::string& prefix) {
    std::map<std::string, std::vector<std::string>> byDirectory;
    for (const std::string& name : left) {
        byDirectory[fs::path(prefix + name).parent_path().string()].push_back(prefix + name);
        EXPECT_TRUE(fs::exists(root / name)) << name << " was removed";
    }
    for (auto& [directory, names] : byDirectory) {
        std::sort(names.begin(), names.end());
        for (size_t i = 0; i < names.size() && i < 10; ++i)
            EXPECT_NE(run.err.find("warning: " + names[i] + " was left by an interrupted run"),
                      std::string::npos)
                << names[i] << " not named in:\n"
                << run.err;
        if (names.size() > 10) {
            std::string more = "warning: " + std::to_string(names.size() - 10) +
                               " more such files were left in " +
                               (directory.empty() ? std::string(".") : directory) + "\n";
            EXPECT_NE(run.err.find(more), std::string::npos) << more << " not in:\n" << run.err;
        }
    }
}

class CrashSafety : public ::testing::Test {
  protected:
    void SetUp() override {
        random_.seed(CrashSeed());
        old_ = Version(1);
        new_ = Version(2);
    }

    // Kills `arq args` at `kills` random moments, restoring the archive to
    // `before` first, and checks that the archive is `before` or `after`.
    void KillWriter(const std::vector<std::string>& args, const std::string& before,
                    const std::string& after, int kills) {
        std::chrono::microseconds took{};
        WriteFileBytes("PACK.ARQ", before);
        ASSERT_EQ(TimedRun(args, &took).status, 0);
        ASSERT_EQ(Slurp("PACK.ARQ"), after) << "arq is not reproducible";
        int oldSeen = 0;
        for (int kill = 0; kill < kills; ++kill) {
            WriteFileBytes("PACK.ARQ", before);
            std::chrono::microseconds at = Moment(random_, took);
            RunAndKill(args, at);
            std::string now = Slurp("PACK.ARQ");
            bool old = now == before;
            oldSeen += old ? 1 : 0;
            ASSERT_TRUE(old || now == after)
                << "killed after " << at.count() << " us: the archive is neither the old one "
                << "nor the complete new one";
        }
        std::printf("%s: %d kills over %lld us, %d left the old archive, %d the new one\n",
                    args[0].c_str(), kills, static_cast<long long>(took.count()), oldSeen,
                    kills - oldSeen);
    }

    std::mt19937_64 random_;
    Files old_;
    Files new_;
    TempDir dir_;
};

// Add and delete: the archive is the old or the complete new one whenever the
// writer dies; the temporary archives it leaves are named by the next writer
// in that directory and never become entries of an add of the directory.
TEST_F(CrashSafety, KilledWriterLeavesOldOrNewArchive) {
    WriteTree(".", old_);
    ASSERT_EQ(RunArq({"create", "PACK.ARQ", "DATA"}).status, 0);
    std::string original = Slurp("PACK.ARQ");
    WriteTree(".", new_);
    std::chrono::microseconds took{};
    ASSERT_EQ(TimedRun({"add", "PACK.ARQ", "DATA"}, &took).status, 0);
    std::string added = Slurp("PACK.ARQ");
    ASSERT_EQ(RunArq({"delete", "PACK.ARQ", "DATA/BIN/*"}).status, 0);
    std::string deleted = Slurp("PACK.ARQ");

    KillWriter({"add", "PACK.ARQ", "DATA"}, original, added, ADD_KILLS);
    KillWriter({"delete", "PACK.ARQ", "DATA/BIN/*"}, added, deleted, DELETE_KILLS);

    std::vector<std::string> left = Leftovers(".");
    std::printf("temporary files left by the kills: %zu\n", left.size());
    WriteFileBytes("PACK.ARQ", original);
    ArqRun next = RunArq({"add", "PACK.ARQ", "DATA"});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(Slurp("PACK.ARQ"), added);
    ExpectNamedAndKept(next, ".", left, "");

    // An add of the directory that holds them takes everything else.
    ArqRun all = RunArq({"-v", "add", "ALL.ARQ", "."});
    EXPECT_EQ(all.status, 0) << all.err;
    ArqRun listed = RunArq({"list", "ALL.ARQ"});
    EXPECT_EQ(listed.out.find(".$$$"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("PACK.ARQ"), std::string::npos) << listed.out;
}

// Extraction: every file is its old content or its complete new content
// whenever arq dies, whichever of two archives it was unpacking.
TEST_F(CrashSafety, KilledExtractionLeavesOldOrNewFiles) {
    WriteTree(".", old_);
    ASSERT_EQ(RunArq({"create", "OLD.ARQ", "DATA"}).status, 0);
    WriteTree(".", new_);
    ASSERT_EQ(RunArq({"create", "NEW.ARQ", "DATA"}).status, 0);
    fs::remove_all("DATA");
    ASSERT_EQ(RunArq({"extract", "-d", "OUT", "OLD.ARQ"}).status, 0);
    ASSERT_EQ(ReadTree("OUT"), old_);
    std::chrono::microseconds took{};
    ASSERT_EQ(TimedRun({"extract", "-d", "OUT", "NEW.ARQ"}, &took).status, 0);
    ASSERT_EQ(ReadTree("OUT"), new_);

    for (int kill = 0; kill < EXTRACT_KILLS; ++kill) {
        std::chrono::microseconds at = Moment(random_, took);
        RunAndKill({"extract", "-d", "OUT", kill % 2 == 0 ? "OLD.ARQ" : "NEW.ARQ"}, at);
        for (const auto& [path, bytes] : ReadTree("OUT")) {
            if (IsTemporary(path)) continue;
            auto was = old_.find(path);
            auto becomes = new_.find(path);
            bool whole = (was != old_.end() && bytes == was->second) ||
                         (becomes != new_.end() && bytes == becomes->second);
            ASSERT_TRUE(whole) << "killed after " << at.count() << " us: OUT/" << path
                               << " is neither its old nor its new content";
        }
        for (const auto& [path, bytes] : old_)
            ASSERT_TRUE(fs::exists("OUT/" + path)) << "OUT/" << path << " was lost";
    }
    std::vector<std::string> left = Leftovers("OUT");
    std::printf("extract: %d kills over %lld us, %zu temporary files left\n", EXTRACT_KILLS,
                static_cast<long long>(took.count()), left.size());

    ArqRun next = RunArq({"extract", "-d", "OUT", "NEW.ARQ"});
    EXPECT_EQ(next.status, 0) << next.err;
    ExpectNamedAndKept(next, "OUT", left, "OUT/");
    Files now = ReadTree("OUT");
    for (const auto& [path, bytes] : new_) EXPECT_TRUE(now[path] == bytes) << path;
}

// Whether dir can hold a file without a name (O_TMPFILE) and the build makes
// them (Linux's calls): where it can, an extraction of new files leaves
// nothing at all behind when killed; elsewhere temporary files may stay.
bool HoldsUnnamedFiles(const fs::path& dir) {
    if (!ARQ_LINUX_EXTRAS) return false;
    int fd = open(dir.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// Extraction into an empty directory: whenever arq dies, every file there is
// complete, and where the file system holds unnamed files nothing else is.
TEST_F(CrashSafety, KilledExtractionOfNewFilesLeavesOnlyCompleteOnes) {
    WriteTree(".", new_);
    ASSERT_EQ(RunArq({"create", "NEW.ARQ", "DATA"}).status, 0);
    fs::remove_all("DATA");
    std::chrono::microseconds took{};
    ASSERT_EQ(TimedRun({"extract", "-d", "OUT", "NEW.ARQ"}, &took).status, 0);
    ASSERT_EQ(ReadTree("OUT"), new_);
    const bool unnamed = HoldsUnnamedFiles("OUT");
    for (int kill = 0; kill < NEW_EXTRACT_KILLS; ++kill) {
        fs::remove_all("OUT");
        std::chrono::microseconds at = Moment(random_, took);
        RunAndKill({"extract", "-d", "OUT", "NEW.ARQ"}, at);
        if (!fs::exists("OUT")) continue;
        for (const auto& [path, bytes] : ReadTree("OUT")) {
            if (!unnamed && IsTemporary(path)) continue;
            auto becomes = new_.find(path);
            ASSERT_TRUE(becomes != new_.end() && bytes == becomes->second)
                << "killed after " << at.count() << " us: OUT/" << path << " is not complete";
        }
    }
}

}  // namespace
}  // namespace arq::testing
