// arq create, run by a user who may read more than the tree's owner, on a
// tree another process keeps changing: a file of the tree is exchanged with
// a link to a secret file again and again while the archive is made. Whatever
// the walk saw, the secret never reaches the archive.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/test_host.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/arq_runner.h"

namespace arq::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* SECRET = "TOP SECRET: the root-only file's bytes";

// True when any file below directory holds the secret.
bool HoldsSecret(const fs::path& directory) {
    for (const auto& entry : fs::recursive_directory_iterator(directory))
        if (entry.is_regular_file() &&
            ReadFileBytes(entry.path()).find(SECRET) != std::string::npos)
            return true;
    return false;
}

TEST(AddRace, FileSwappedForALinkNeverBringsTheSecretIn) {
    TempDir dir;
    dir.Write("secret.txt", SECRET);
    fs::permissions(dir.path() / "secret.txt", fs::perms::owner_read | fs::perms::owner_write);
    for (int i = 0; i < 20; ++i) dir.Write("tree/f" + std::to_string(i) + ".txt", "plain");
    dir.Write("tree/file.txt", "the tree's own file");
    fs::create_symlink(dir.path() / "secret.txt", dir.path() / "tree/link.txt");
    // The tree belongs to someone else, who may change it at will.
    ASSERT_TRUE(testhost::ChangeOwner((dir.path() / "tree").string(), 65534, 65534));

    // Links left out, and links followed (where they stay inside the tree).
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"-L"}}) {
        SCOPED_TRACE(options.empty() ? "links left out" : "-L");
        std::vector<std::string> create = {"-q", "create", "--force"};
        create.insert(create.end(), options.begin(), options.end());
        create.insert(create.end(), {"pack.arq", "tree"});
        testhost::Race race = testhost::StartExchange((dir.path() / "tree/file.txt").string(),
                                                      (dir.path() / "tree/link.txt").string());
        ASSERT_GE(race.pid, 0);
        int runs = 0, archives = 0, caught = 0;
        std::string leaked;  // what the run that let the secret in said
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Every check inside the loop only ends it: the race is stopped below.
        for (; runs < 200 && leaked.empty() && std::chrono::steady_clock::now() < end; ++runs) {
            ArqRun made = RunArq(create);
            EXPECT_TRUE(made.status == 0 || made.status == 1) << made.err;
            // A file caught changing is named, left out, and fails the run.
            if (made.err.find("it changed after the walk") != std::string::npos) {
                ++caught;
                EXPECT_EQ(made.status, 1);
            }
            if (!fs::exists("pack.arq")) continue;
            ++archives;
            fs::path out = dir.path() / ("out" + std::to_string(runs));
            ArqRun extracted = RunArq({"-q", "extract", "-d", out.string(), "pack.arq"});
            EXPECT_EQ(extracted.status, 0) << extracted.err;
            if (HoldsSecret(out)) leaked = "round " + std::to_string(runs) + ": " + made.err;
            fs::remove_all(out);
        }
        long exchanges = testhost::StopRace(race);
        EXPECT_EQ(leaked, "") << "the secret reached the archive";
        EXPECT_GE(runs, 200);
        EXPECT_GT(archives, 0);
        EXPECT_GE(exchanges, 200) << "the swapping process must have raced the walk";
        std::printf("%d runs, %d archives, %d caught changing, %ld exchanges\n", runs, archives,
                    caught, exchanges);
    }
}

}  // namespace
}  // namespace arq::testing
