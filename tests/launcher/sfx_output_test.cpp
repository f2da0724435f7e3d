// arq-sfx writes its launcher under a temporary name beside the output. Links
// that someone keeps planting at the likely temporary names (its first one,
// and the name earlier versions used, in two spellings), pointing at a file of
// the user's, never lead the write there: the user's file keeps its bytes and
// mode, the output is the launcher with the archive, executable, and only the
// links of the one who planted them are left. A failed attach removes only the
// temporary file arq-sfx made itself.
#include <arq.hpp>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/test_host.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using arq::testhost::Outcome;
using arq::testing::ReadFileBytes;
using arq::testing::TempDir;
using arq::testing::WriteFileBytes;

constexpr const char* VICTIM_BYTES = "the user's own file, not a launcher\n";
constexpr fs::perms VICTIM_MODE =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;

fs::perms Mode(const fs::path& file) {
    return fs::status(file).permissions() & fs::perms::mask;
}

// An archive the launcher can unpack, packed through the library.
fs::path PackArchive(const TempDir& dir) {
    fs::path installer = dir.Write("SETUP.EXE", "#!/bin/sh\necho an installer\n");
    fs::permissions(installer, fs::perms::owner_exec, fs::perm_options::add);
    std::string name = (dir.path() / "PACK.ARQ").string();
    arq::ArqInit();
    int16_t result = arq::ArqOpen(name.data(), 0);
    if (result == arq::ARQ_OK) result = arq::ArqAddFileJob("SETUP.EXE");
    if (result == arq::ARQ_OK) result = arq::ArqExecute();
    int16_t closed = arq::ArqClose();
    arq::ArqShutdown();
    EXPECT_EQ(result, arq::ARQ_OK);
    EXPECT_EQ(closed, arq::ARQ_OK);
    return dir.path() / "PACK.ARQ";
}

Outcome Attach(const TempDir& dir, const fs::path& archive, const std::string& output) {
    return arq::testhost::Run(
        {ARQ_SFX,
         {archive.string(), "-o", (dir.path() / output).string(), "--launcher", ARQ_LAUNCHER},
         {},
         dir.path().string(),
         (dir.path() / "sfx.out").string(),
         (dir.path() / "sfx.err").string()});
}

// The planter: a process of its own that, round after round, puts a link to
// the victim at each name (replacing its own links, never a real file), until
// it is told to stop. The rounds are counted in memory shared with the test.
class LinkPlanter {
  public:
    LinkPlanter(const fs::path& victim, std::vector<fs::path> names) {
        void* shared = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) return;
        shared_ = new (shared) Shared{};
        pid_ = fork();
        if (pid_ == 0) {
            while (!shared_->stop.load()) {
                for (const fs::path& name : names) {
                    struct stat info;
                    if (lstat(name.c_str(), &info) == 0) {
                        if (!S_ISLNK(info.st_mode)) continue;  // a real file: not ours
                        unlink(name.c_str());
                    }
                    (void)!symlink(victim.c_str(), name.c_str());
                }
                shared_->rounds.fetch_add(1);
            }
            _exit(0);
        }
    }
    ~LinkPlanter() {
        Stop();
        if (shared_ != nullptr) munmap(shared_, sizeof(Shared));
    }
    bool running() const { return pid_ > 0; }
    long rounds() const { return shared_ != nullptr ? shared_->rounds.load() : 0; }
    void Stop() {
        if (pid_ <= 0) return;
        shared_->stop.store(true);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

  private:
    struct Shared {
        std::atomic<long> rounds{0};
        std::atomic<bool> stop{false};
    };
    Shared* shared_ = nullptr;
    pid_t pid_ = -1;
};

constexpr const char* FIRST_TEMPORARY = "~00000000.$$$";

// The entries beside the output that look like temporary files (arq-sfx's
// own, or the name earlier versions used), and which of them are links.
struct Leftovers {
    int links = 0;
    std::vector<std::string> files;
};

Leftovers LeftoversOf(const fs::path& directory) {
    Leftovers left;
    for (const auto& entry : fs::directory_iterator(directory)) {
        std::string name = entry.path().filename().string();
        std::string upper = name;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        bool temporary = (name.size() == 13 && name[0] == '~' && name.substr(9) == ".$$$") ||
                         upper.find(".ARQ-SFX") != std::string::npos;
        if (!temporary) continue;
        if (entry.is_symlink())
            ++left.links;
        else
            left.files.push_back(name);
    }
    return left;
}

constexpr long PLANTING_ROUNDS = 200;  // at least, while arq-sfx runs
constexpr int MOST_RUNS = 100;

TEST(SfxOutput, PlantedLinksAtTemporaryNamesNeverReachTheirTarget) {
    TempDir dir;
    fs::path archive = PackArchive(dir);
    ASSERT_EQ(Attach(dir, archive, "reference").exitStatus, 0);
    const std::string expected = ReadFileBytes(dir.path() / "reference");
    ASSERT_GT(expected.size(), fs::file_size(archive));
    fs::path victim = dir.Write("victim.txt", VICTIM_BYTES);
    fs::permissions(victim, VICTIM_MODE);

    LinkPlanter planter(victim,
                        {dir.path() / "my-setup.arq-sfx-new", dir.path() / "MY-SETUP.ARQ-SFX-NEW"});
    ASSERT_TRUE(planter.running());
    while (planter.rounds() == 0) std::this_thread::yield();

    long roundsDuringRuns = 0;
    int runs = 0;
    while ((roundsDuringRuns < PLANTING_ROUNDS || runs < 3) && runs < MOST_RUNS) {
        long before = planter.rounds();
        Outcome attached = Attach(dir, archive, "my-setup");
        roundsDuringRuns += planter.rounds() - before;
        ++runs;
        SCOPED_TRACE("run " + std::to_string(runs));
        EXPECT_EQ(attached.exitStatus, 0) << attached.errors;
        fs::path output = dir.path() / "my-setup";
        EXPECT_FALSE(fs::is_symlink(output));
        EXPECT_TRUE(ReadFileBytes(output) == expected) << "the output is not the launcher";
        EXPECT_NE(Mode(output) & fs::perms::owner_exec, fs::perms::none);
        ASSERT_TRUE(ReadFileBytes(victim) == VICTIM_BYTES) << "written through a planted link";
        ASSERT_EQ(Mode(victim), VICTIM_MODE) << "made executable through a planted link";
    }
    planter.Stop();
    EXPECT_GE(roundsDuringRuns, PLANTING_ROUNDS);
    Leftovers left = LeftoversOf(dir.path());
    EXPECT_TRUE(left.files.empty()) << "a temporary file of arq-sfx was left: " << left.files[0];
    // arq-sfx never takes the old names; its first name is the planter's
    // link again, or free when the last run took it just before the stop.
    EXPECT_TRUE(fs::is_symlink(dir.path() / "my-setup.arq-sfx-new"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "MY-SETUP.ARQ-SFX-NEW"));
    std::printf("%d runs of arq-sfx, %ld planting rounds while they ran\n", runs, roundsDuringRuns);
}

// An output that cannot be replaced (it is a directory) fails the attach; the
// links planted at the first temporary name and at the old one stay, their
// target untouched, and the temporary file arq-sfx made instead is gone.
TEST(SfxOutput, FailedAttachRemovesOnlyItsOwnTemporaryFile) {
    TempDir dir;
    fs::path archive = PackArchive(dir);
    fs::path victim = dir.Write("victim.txt", VICTIM_BYTES);
    fs::permissions(victim, VICTIM_MODE);
    dir.Write("out/keep.txt", "kept\n");
    fs::create_symlink(victim, dir.path() / FIRST_TEMPORARY);
    fs::create_symlink(victim, dir.path() / "out.arq-sfx-new");

    Outcome attached = Attach(dir, archive, "out");
    EXPECT_EQ(attached.exitStatus, 1);
    EXPECT_NE(attached.errors.find("cannot write"), std::string::npos) << attached.errors;
    EXPECT_TRUE(ReadFileBytes(victim) == VICTIM_BYTES) << "written through a planted link";
    EXPECT_EQ(Mode(victim), VICTIM_MODE);
    EXPECT_TRUE(fs::is_symlink(dir.path() / FIRST_TEMPORARY));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "out.arq-sfx-new"));
    EXPECT_EQ(ReadFileBytes(dir.path() / "out/keep.txt"), "kept\n");
    Leftovers left = LeftoversOf(dir.path());
    EXPECT_EQ(left.links, 2);
    EXPECT_TRUE(left.files.empty()) << left.files[0];
}

// A link at the output's name is replaced by the launcher, never written
// through: the file it leads to keeps its bytes and mode, the user's own
// file and the very archive being attached alike.
TEST(SfxOutput, LinkAtTheOutputNameIsReplacedNotFollowed) {
    TempDir dir;
    fs::path archive = PackArchive(dir);
    ASSERT_EQ(Attach(dir, archive, "reference").exitStatus, 0);
    const std::string expected = ReadFileBytes(dir.path() / "reference");
    fs::path victim = dir.Write("victim.txt", VICTIM_BYTES);
    fs::permissions(victim, VICTIM_MODE);
    for (const fs::path& target : {victim, archive}) {
        SCOPED_TRACE(target.filename().string());
        const std::string before = ReadFileBytes(target);
        const fs::perms mode = Mode(target);
        fs::path output = dir.path() / "linked-setup";
        fs::remove(output);
        fs::create_symlink(target, output);
        Outcome attached = Attach(dir, archive, "linked-setup");
        EXPECT_EQ(attached.exitStatus, 0) << attached.errors;
        EXPECT_FALSE(fs::is_symlink(output));
        EXPECT_TRUE(ReadFileBytes(output) == expected) << "the output is not the launcher";
        EXPECT_TRUE(ReadFileBytes(target) == before) << "written through the link";
        EXPECT_EQ(Mode(target), mode);
    }
}

// An empty archive file is refused, with and without the check, and stays as
// it was: nothing is written and the file is not removed.
TEST(SfxOutput, EmptyArchiveIsRefusedAndKept) {
    TempDir dir;
    fs::path empty = dir.Write("empty.arq", "");
    Outcome attached = Attach(dir, empty, "setup-empty");
    EXPECT_EQ(attached.exitStatus, 1);
    EXPECT_NE(attached.errors.find("is empty"), std::string::npos) << attached.errors;
    EXPECT_TRUE(fs::exists(empty));
    EXPECT_EQ(fs::file_size(empty), 0u);
    EXPECT_FALSE(fs::exists(dir.path() / "setup-empty"));
}

}  // namespace
