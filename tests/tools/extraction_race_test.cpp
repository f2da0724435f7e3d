// Extraction into a directory others can write, raced by a process that
// swaps a directory of the destination for a link to somewhere else again and
// again while thousands of entries go into it: nothing may land outside.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/testing/test_host.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/arq_runner.h"

namespace arq::testing {
namespace {

namespace fs = std::filesystem;

size_t FilesIn(const fs::path& directory) {
    size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(directory))
        count += entry.is_regular_file() ? 1 : 0;
    return count;
}

TEST(ExtractionRace, SwappedDirectoryNeverLeadsOutside) {
    TempDir dir;
    constexpr int ENTRIES = 3000;
    for (int i = 0; i < ENTRIES; ++i)
        dir.Write("src/SUB/F" + std::to_string(i) + ".TXT", "entry " + std::to_string(i));
    ArqRun packed = RunArq({"create", "--dos-names", "pack.arq", "-C", "src", "SUB"});
    ASSERT_EQ(packed.status, 0) << packed.err;
    fs::create_directory(dir.path() / "outside");

    long rounds = 0;
    for (int run = 0; run < 5; ++run) {
        fs::path dest = dir.path() / ("dest" + std::to_string(run));
        fs::create_directories(dest / "SUB");
        fs::create_directory_symlink(dir.path() / "outside", dest / "SWAP");
        testhost::Race race =
            testhost::StartExchange((dest / "SUB").string(), (dest / "SWAP").string());
        ASSERT_GE(race.pid, 0);
        ArqRun extracted = RunArq({"-q", "extract", "-d", dest.string(), "pack.arq"});
        rounds += testhost::StopRace(race);
        EXPECT_EQ(FilesIn(dir.path() / "outside"), 0u) << "run " << run << ": " << extracted.err;
        // Whatever the race did, every entry is in the destination's own
        // directory or its failure was reported.
        size_t inside = 0;
        for (const char* name : {"SUB", "SWAP"})
            if (fs::is_directory(fs::symlink_status(dest / name))) inside += FilesIn(dest / name);
        if (extracted.status == 0) {
            EXPECT_EQ(inside, static_cast<size_t>(ENTRIES)) << run;
        }
    }
    EXPECT_GE(rounds, 200) << "the swapping process must have raced the extraction";
}

}  // namespace
}  // namespace arq::testing
