// Hostile archives damaged at any byte: each gives a result code, none writes
// outside the destination or leaves a temporary file behind. The hostile
// cases with an exact outcome each (names, sizes, truncation, links, ...)
// are the table of tests/hostile/hostile_cases_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/session_runner.h"
#include "tests/support/temp_dir.h"

namespace arq {
namespace {

using testing::BuildArchive;
using testing::BuilderEntry;
using testing::CompressedEntry;
using testing::FilesBelow;
using testing::StoredEntry;
using testing::TempDir;
using Files = std::vector<std::string>;
namespace fs = std::filesystem;

constexpr uint16_t KEEP_PATHS = ARQ_OPEN_READ_ONLY | ARQ_OPEN_RECURSE;

// Every file of the test directory outside OUT except the archive itself.
Files Escaped() {
    Files escaped;
    for (const std::string& file : FilesBelow("."))
        if (file != "PACK.ARQ" && file.rfind("OUT/", 0) != 0) escaped.push_back(file);
    return escaped;
}

// Temporary files left in the destination.
Files LeftoverTemps() {
    Files temps;
    for (const std::string& file : FilesBelow("OUT"))
        if (fs::path(file).filename().string().rfind("CX", 0) == 0) temps.push_back(file);
    return temps;
}

// Any single damaged byte of a small archive, header or data, gives a result
// code and leaves nothing outside the destination and no temporary file.
TEST(HostileArchive, DamagedByteAnywhere) {
    TempDir dir;
    BuilderEntry secret = CompressedEntry("S/SECRET.BIN", "scrambled data here");
    testing::Scramble(secret, "pw");
    std::string whole = BuildArchive({StoredEntry("A/A.TXT", "alpha"),
                                      CompressedEntry("B/B.TXT", std::string(300, 'b')), secret});
    for (size_t i = 0; i < whole.size(); ++i) {
        for (int mask : {0x01, 0x80, 0xFF}) {
            std::string damaged = whole;
            damaged[i] = static_cast<char>(damaged[i] ^ mask);
            fs::remove_all(dir.path() / "OUT");
            // Half the damage goes through a test job, which reads on after a failure.
            testing::Job job = mask == 0x01 ? testing::Job{testing::Job::test, "*", ""}
                                            : testing::Job{testing::Job::extract, "*", "OUT"};
            testing::SessionRun run = testing::RunSession(damaged, KEEP_PATHS, {job}, "pw");
            EXPECT_LE(run.execute, ARQ_OK);
            EXPECT_EQ(Escaped(), Files{}) << i << " mask " << mask;
            EXPECT_EQ(LeftoverTemps(), Files{}) << i << " mask " << mask;
        }
    }
}

}  // namespace
}  // namespace arq
